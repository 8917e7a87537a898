/*
 * Turns the outcome of an update check, download or install into one FerrinResult and posts it as
 * a window message to the window given in the request's options. Each PostResult overload logs its
 * inputs through to_text, maps them with the matching ferrin_result_of and hands the code to
 * results_post, which packs it into two integers. Calls share no state beyond the constant name
 * tables. The check and download overloads also send errno, so they must be called while errno
 * still holds the value to report.
 */
#include "ombi/ferrin/results.h"

#include <cerrno>

#include <ombi/platform/message_window.h>
#include <ombi/platform/runtime_names.h>

#include "ombi/ferrin/log.h"
#include "ombi/ferrin/request.h"

namespace ferrin {

namespace {

// N is deduced from the table, so the range check follows the table's length. The position of a
// name must equal its enumerator's value: with the CheckResult table, 2 gives
// "CheckResult::NoPayloadAvailable(2)", while 7 or -1 gives "Unknown(7)" or "Unknown(-1)" instead
// of reading outside the array.
template <std::size_t N>
std::string results_text(const char* enum_name, const char* const (&names)[N], int value) {
    if (value < 0 || static_cast<std::size_t>(value) >= N)
        return "Unknown(" + std::to_string(value) + ")";
    return std::string(enum_name) + "::" + names[value] + "(" + std::to_string(value) + ")";
}

void results_post(const IFerrinRequest& request, FerrinResult result, std::uint8_t progress,
                  std::uint16_t high) {
    const RequestOptions& o = request.getOptions();
    // Without both a window and a message id there is nobody to notify, so the call ends quietly;
    // the callers have already logged the result by then.
    if (o.window == 0 || o.messageId == 0)
        return;
    // Progress sits directly above the low 16 bits: context 5 with progress 40 gives 0x00280005.
    const std::uint64_t wparam =
        static_cast<std::uint64_t>(o.contextId) | (static_cast<std::uint64_t>(progress) << 16);
    // The result takes bits 0 to 15 and the extra code bits 16 to 31. Both are cut to 16 unsigned
    // bits first, so a negative value cannot spread ones over the upper half.
    const std::uint64_t lparam = static_cast<std::uint64_t>(static_cast<std::uint16_t>(result)) |
                                 (static_cast<std::uint64_t>(high) << 16);
    // A post that fails is no reason to stop the run: the caller may simply be gone.
    (void)ombi::platform::post_window_message(window_name_for(o.window), o.messageId, wparam,
                                              lparam);
}

} // namespace

std::string to_text(AuthenticateResult r) {
    static const char* const names[] = {"Success", "BadHash", "Mismatch", "ApiFailure",
                                        "MissingKey"};
    return results_text("AuthenticateResult", names, static_cast<int>(r));
}

std::string to_text(CheckResult r) {
    static const char* const names[] = {"Success", "NoInternetConnection", "NoPayloadAvailable",
                                        "CheckNotPermitted", "Unknown"};
    return results_text("CheckResult", names, static_cast<int>(r));
}

std::string to_text(DownloadResult r) {
    static const char* const names[] = {"Success",
                                        "NoInternetConnection",
                                        "DownloadPayloadFailed",
                                        "DownloadSignatureFailed",
                                        "DownloadNotPermitted",
                                        "AuthenticationFailed",
                                        "CopyFailed",
                                        "MoveFailed",
                                        "PayloadAlreadyExists",
                                        "InProgress",
                                        "Unknown"};
    return results_text("DownloadResult", names, static_cast<int>(r));
}

std::string to_text(DownloaderResult r) {
    static const char* const names[] = {"Success",
                                        "ForcedAutomaticInstall",
                                        "NoUpdateAvailable",
                                        "NoInternetConnection",
                                        "InProgress",
                                        "InvalidUrl",
                                        "FailedToCreateTargetPath",
                                        "GenericFailure"};
    return results_text("DownloaderResult", names, static_cast<int>(r));
}

std::string to_text(InstallResult r) {
    static const char* const names[] = {"Success",
                                        "InProgress",
                                        "FileNotFound",
                                        "AuthenticationFailed",
                                        "InstallRequiresElevation",
                                        "InstallNotPermitted",
                                        "Cancelled",
                                        "UiWindowPresent",
                                        "ActiveSessionRequired",
                                        "Failure",
                                        "Unknown"};
    return results_text("InstallResult", names, static_cast<int>(r));
}

FerrinResult ferrin_result_of(CheckResult c) {
    // Unknown, and a value outside the enumeration, end in the default as CheckFailure.
    switch (c) {
    case CheckResult::Success: return FerrinResult::UpdateAvailable;
    case CheckResult::NoInternetConnection: return FerrinResult::NoInternetConnection;
    case CheckResult::NoPayloadAvailable: return FerrinResult::NoUpdateAvailable;
    case CheckResult::CheckNotPermitted: return FerrinResult::CheckNotPermitted;
    default: return FerrinResult::CheckFailure;
    }
}

FerrinResult ferrin_result_of(DownloaderResult d, DownloadResult r, bool report_payload_exists) {
    // The order of the tests is the priority. A forced install wins over what the download
    // reported, then come the named download results, and only then the downloader's own state:
    // InProgress with Success gives DownloadSuccess, but InProgress with CopyFailed gives
    // DownloadInProgress. Whatever matches nothing stays DownloadFailure.
    FerrinResult f = FerrinResult::DownloadFailure;
    if (d == DownloaderResult::ForcedAutomaticInstall)
        f = FerrinResult::ForcedAutomaticInstall;
    else if (r == DownloadResult::Success)
        f = FerrinResult::DownloadSuccess;
    else if (r == DownloadResult::NoInternetConnection)
        f = FerrinResult::NoInternetConnection;
    else if (r == DownloadResult::DownloadNotPermitted)
        f = FerrinResult::DownloadNotPermitted;
    else if (d == DownloaderResult::NoUpdateAvailable)
        f = FerrinResult::NoUpdateAvailable;
    else if (d == DownloaderResult::InProgress)
        f = FerrinResult::DownloadInProgress;
    // Tested last so that it replaces the choice made above, even ForcedAutomaticInstall. With the
    // flag off, an existing payload is reported by the downloader's state or as DownloadFailure.
    if (report_payload_exists && r == DownloadResult::PayloadAlreadyExists)
        f = FerrinResult::PayloadAlreadyExists;
    return f;
}

FerrinResult ferrin_result_of(InstallResult i) {
    switch (i) {
    case InstallResult::Success: return FerrinResult::InstallSuccess;
    case InstallResult::InProgress: return FerrinResult::InstallInProgress;
    case InstallResult::InstallRequiresElevation: return FerrinResult::InstallRequiresElevation;
    case InstallResult::InstallNotPermitted: return FerrinResult::InstallNotPermitted;
    // These three reach the receiver as one code; only the log line tells them apart.
    // record_install_result likewise leaves the stored record untouched for them.
    case InstallResult::Cancelled:
    case InstallResult::UiWindowPresent:
    case InstallResult::ActiveSessionRequired: return FerrinResult::InstallCancelled;
    default: return FerrinResult::InstallFailure;
    }
}

std::string window_name_for(std::uint64_t window) {
    // The number is appended in decimal, so window 42 becomes the prefix followed by 42. Whoever
    // listens must build its name the same way.
    return std::string(ombi::platform::runtime_names::result_window_prefix) +
           std::to_string(window);
}

namespace IPC {

void PostResult(const IFerrinRequest& request, DownloaderResult d, CheckResult c) {
    // Saved before logging, since writing the log can itself change errno. The downloader result
    // is only logged here; the posted code comes from the check result alone.
    const int error = errno;
    FERRIN_LOG_INFO << "downloaderResult = " << to_text(d) << ", result = " << to_text(c);
    results_post(request, ferrin_result_of(c), 0, static_cast<std::uint16_t>(error));
}

void PostResult(const IFerrinRequest& request, DownloaderResult d, DownloadResult r,
                std::uint8_t progress) {
    const int error = errno;
    FERRIN_LOG_INFO << "downloaderResult = " << to_text(d) << ", result = " << to_text(r)
                    << ", progress = " << static_cast<unsigned>(progress);
    results_post(request, ferrin_result_of(d, r, request.getOptions().reportPayloadExists),
                 progress, static_cast<std::uint16_t>(error));
}

void PostResult(const IFerrinRequest& request, InstallResult i, std::uint32_t exit_code) {
    FERRIN_LOG_INFO << "result = " << to_text(i) << ", exitCode = " << exit_code;
    // Only the low 16 bits of the exit code fit: 65537 arrives as 1, while the log line above
    // keeps the full number.
    results_post(request, ferrin_result_of(i), 0, static_cast<std::uint16_t>(exit_code));
}

} // namespace IPC

} // namespace ferrin
