/*
 * Pins the outward form of results: their texts, the FerrinResult that each check, download or
 * install outcome maps to, and the layout of the messages posted to a window. Many mappings are
 * compared as plain numbers because a receiver sees just the number. The message tests put a
 * window and a message id into a request, post results for it, and read them back from a receiver
 * listening under that window number.
 */
#include "ombi/ferrin/results.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "ombi/ferrin/request.h"
#include "ombi/testing/test_root.h"
#include "support/request_options.h"
#include "support/result_receiver.h"

using namespace ferrin;

TEST(FerrinResultTexts, NamesAndNumbers) {
    EXPECT_EQ(to_text(DownloadResult::CopyFailed), "DownloadResult::CopyFailed(6)");
    EXPECT_EQ(to_text(AuthenticateResult::MissingKey), "AuthenticateResult::MissingKey(4)");
    EXPECT_EQ(to_text(CheckResult::Unknown), "CheckResult::Unknown(4)");
    EXPECT_EQ(to_text(DownloaderResult::GenericFailure), "DownloaderResult::GenericFailure(7)");
    EXPECT_EQ(to_text(InstallResult::ActiveSessionRequired),
              "InstallResult::ActiveSessionRequired(8)");
    // A value outside the enum still shows its number, negative ones included, so an unexpected
    // code remains readable.
    EXPECT_EQ(to_text(static_cast<InstallResult>(11)), "Unknown(11)");
    EXPECT_EQ(to_text(static_cast<CheckResult>(-1)), "Unknown(-1)");
}

TEST(FerrinResultMapping, CheckAndInstall) {
    const std::pair<CheckResult, FerrinResult> checks[] = {
        {CheckResult::Success, FerrinResult::UpdateAvailable},
        {CheckResult::NoInternetConnection, FerrinResult::NoInternetConnection},
        {CheckResult::NoPayloadAvailable, FerrinResult::NoUpdateAvailable},
        {CheckResult::CheckNotPermitted, FerrinResult::CheckNotPermitted},
        {CheckResult::Unknown, FerrinResult::CheckFailure},
    };
    for (const auto& [c, f] : checks)
        EXPECT_EQ(ferrin_result_of(c), f) << to_text(c);
    // Several outcomes share a number. Cancelled, a window in the way and a missing active session
    // all give 11, and 4 is also what a value outside the enum gives, such as 42.
    const std::pair<InstallResult, int> installs[] = {
        {InstallResult::Success, 3},
        {InstallResult::InProgress, 6},
        {InstallResult::FileNotFound, 4},
        {InstallResult::AuthenticationFailed, 4},
        {InstallResult::InstallRequiresElevation, 14},
        {InstallResult::InstallNotPermitted, 20},
        {InstallResult::Cancelled, 11},
        {InstallResult::UiWindowPresent, 11},
        {InstallResult::ActiveSessionRequired, 11},
        {InstallResult::Failure, 4},
        {InstallResult::Unknown, 4},
        {static_cast<InstallResult>(42), 4},
    };
    for (const auto& [i, f] : installs)
        EXPECT_EQ(static_cast<int>(ferrin_result_of(i)), f) << to_text(i);
}

TEST(FerrinResultMapping, DownloadFirstMatchWins) {
    struct row {
        DownloaderResult d;
        DownloadResult r;
        bool report_exists;
        int expected;
    };
    // The two results are judged together. NoUpdateAvailable gives 0 beside
    // DownloadSignatureFailed but 1 beside Success, and a Success of the downloader still gives 19
    // when the download was not permitted. The flag turns PayloadAlreadyExists from 2 into 21 and
    // leaves CopyFailed at 2.
    const row rows[] = {
        {DownloaderResult::ForcedAutomaticInstall, DownloadResult::Success, false, 13},
        {DownloaderResult::Success, DownloadResult::Success, false, 1},
        {DownloaderResult::NoInternetConnection, DownloadResult::NoInternetConnection, false, 7},
        {DownloaderResult::Success, DownloadResult::DownloadNotPermitted, false, 19},
        {DownloaderResult::NoUpdateAvailable, DownloadResult::DownloadSignatureFailed, false, 0},
        {DownloaderResult::NoUpdateAvailable, DownloadResult::Success, false, 1},
        {DownloaderResult::InProgress, DownloadResult::InProgress, false, 5},
        {DownloaderResult::GenericFailure, DownloadResult::AuthenticationFailed, false, 2},
        {DownloaderResult::Success, DownloadResult::PayloadAlreadyExists, false, 2},
        {DownloaderResult::Success, DownloadResult::PayloadAlreadyExists, true, 21},
        {DownloaderResult::GenericFailure, DownloadResult::CopyFailed, true, 2},
    };
    for (const row& r : rows)
        EXPECT_EQ(static_cast<int>(ferrin_result_of(r.d, r.r, r.report_exists)), r.expected)
            << to_text(r.d) << " " << to_text(r.r) << " " << r.report_exists;
}

TEST(FerrinResultMessages, LayoutOfEachForm) {
    ombi::testing::test_root root;
    // Set up before the first post, under the window number the request names below, so that no
    // message goes out with nobody to take it.
    ferrin_testing::result_receiver receiver(4242);
    ASSERT_TRUE(receiver.listening());
    RequestOptions o = ferrin_testing::example_options();
    o.window = 4242;
    o.messageId = 32771;
    o.contextId = 7;
    const FerrinRequest request(o);
    // 0x12345 loses its leading digit and arrives as 0x2345, the 9029 at the end of the first
    // transcript line.
    errno = 0x12345; // only its low 16 bits travel
    IPC::PostResult(request, DownloaderResult::Success, CheckResult::Success);
    // Cleared so that the value set above cannot reach the next message, whose last column is
    // expected to be 0.
    errno = 0;
    IPC::PostResult(request, DownloaderResult::InProgress, DownloadResult::InProgress, 66);
    // An exit code is cut to 16 bits as well: 0xffffffff arrives as 65535.
    IPC::PostResult(request, InstallResult::Failure, 0xffffffffu);
    IPC::PostResult(request, InstallResult::Success, 3010);
    ASSERT_TRUE(receiver.wait_for(4));
    // The columns are message id, context id, progress, result number and the 16-bit error or exit
    // code. Progress is 66 in the download message and 0 in the other three.
    EXPECT_EQ(receiver.transcript(), "32771 7 0 17 9029\n"
                                     "32771 7 66 5 0\n"
                                     "32771 7 0 4 65535\n"
                                     "32771 7 0 3 3010\n");
}

TEST(FerrinResultMessages, NothingWithoutAWindowOrAMessageId) {
    ombi::testing::test_root root;
    // There is a receiver for each window number used below, so a message posted in spite of a
    // zero would be seen by one of them.
    ferrin_testing::result_receiver receiver(0);
    ferrin_testing::result_receiver other(9);
    // Each pair lacks one half: first no window but an id, then a window but no id.
    for (const auto& [window, id] : {std::pair<std::uint64_t, std::uint32_t>{0, 32771},
                                     std::pair<std::uint64_t, std::uint32_t>{9, 0}}) {
        RequestOptions o = ferrin_testing::example_options();
        o.window = window;
        o.messageId = id;
        const FerrinRequest request(o);
        IPC::PostResult(request, InstallResult::Success, 0);
    }
    // A last message that does go out shows that the ones before it were not merely late.
    RequestOptions o = ferrin_testing::example_options();
    o.window = 9;
    o.messageId = 1;
    IPC::PostResult(FerrinRequest(o), InstallResult::Success, 0);
    ASSERT_TRUE(other.wait_for(1));
    // A single line shows that the earlier post to window 9 with id 0 was dropped. It reads id 1,
    // context 0, progress 0, result 3 for success, exit code 0.
    EXPECT_EQ(other.transcript(), "1 0 0 3 0\n");
    EXPECT_EQ(receiver.transcript(), "");
}
