#pragma once

#include <cstdint>
#include <string>

// The results of an update run and the messages that carry them to the program that started
// the updater. Every message goes to the message window "ombiquen-window-<H>" of /window H
// with the id /messageId:
//
//   wparam bits 0-15 context id, bits 16-23 download progress in percent (download messages)
//   lparam bits 0-15 FerrinResult, bits 16-31 the low 16 bits of errno at the time of posting
//          (check and download messages) or of the package's exit code (install messages)

namespace ferrin {

class IFerrinRequest;

enum class AuthenticateResult {
    Success = 0,
    BadHash = 1,
    Mismatch = 2,
    ApiFailure = 3,
    MissingKey = 4
};
enum class CheckResult {
    Success = 0,
    NoInternetConnection = 1,
    NoPayloadAvailable = 2,
    CheckNotPermitted = 3,
    Unknown = 4,
};
enum class DownloadResult {
    Success = 0,
    NoInternetConnection = 1,
    DownloadPayloadFailed = 2,
    DownloadSignatureFailed = 3,
    DownloadNotPermitted = 4,
    AuthenticationFailed = 5,
    CopyFailed = 6,
    MoveFailed = 7,
    PayloadAlreadyExists = 8,
    InProgress = 9,
    Unknown = 10,
};
enum class DownloaderResult {
    Success = 0,
    ForcedAutomaticInstall = 1,
    NoUpdateAvailable = 2,
    NoInternetConnection = 3,
    InProgress = 4,
    InvalidUrl = 5,
    FailedToCreateTargetPath = 6,
    GenericFailure = 7,
};
enum class InstallResult {
    Success = 0,
    InProgress = 1,
    FileNotFound = 2,
    AuthenticationFailed = 3,
    InstallRequiresElevation = 4,
    InstallNotPermitted = 5,
    Cancelled = 6,
    UiWindowPresent = 7,
    ActiveSessionRequired = 8,
    Failure = 9,
    Unknown = 10,
};

enum class FerrinResult : std::uint16_t {
    NoUpdateAvailable = 0,
    DownloadSuccess = 1,
    DownloadFailure = 2,
    InstallSuccess = 3,
    InstallFailure = 4,
    DownloadInProgress = 5,
    InstallInProgress = 6,
    NoInternetConnection = 7,
    ReadyForInstallation = 8,
    NoneReadyForInstallation = 9,
    PendingUpdatesInstallComplete = 10,
    InstallCancelled = 11,
    PendingUpdatesSkipped = 12,
    ForcedAutomaticInstall = 13,
    InstallRequiresElevation = 14,
    PayloadClearsPendingStatus = 15,
    CheckFailure = 16,
    UpdateAvailable = 17,
    CheckNotPermitted = 18,
    DownloadNotPermitted = 19,
    InstallNotPermitted = 20,
    PayloadAlreadyExists = 21,
};

// "<Enum>::<Value>(<number>)", or "Unknown(<number>)" for a number outside the enum.
std::string to_text(AuthenticateResult r);
std::string to_text(CheckResult r);
std::string to_text(DownloadResult r);
std::string to_text(DownloaderResult r);
std::string to_text(InstallResult r);

FerrinResult ferrin_result_of(CheckResult c);
FerrinResult ferrin_result_of(DownloaderResult d, DownloadResult r, bool report_payload_exists);
FerrinResult ferrin_result_of(InstallResult i);

// The window a /window value names.
std::string window_name_for(std::uint64_t window);

namespace IPC {

void PostResult(const IFerrinRequest& request, DownloaderResult d, CheckResult c);
void PostResult(const IFerrinRequest& request, DownloaderResult d, DownloadResult r,
                std::uint8_t progress);
void PostResult(const IFerrinRequest& request, InstallResult i, std::uint32_t exit_code);

} // namespace IPC

} // namespace ferrin
