/*
 * Carries an update through its steps: ask whether a payload exists, download it with its
 * signature and optional manifest, then verify and run it. The steps share the local payload path,
 * beside which the signature, manifest and partial file lie under fixed suffixes. The download
 * leaves files on disk, and the installation verifies them again before use, so it also works on
 * files from an earlier run. Each step posts its outcome through IPC, including when its option is
 * off. The clean-up runs from the destructor and chooses what to delete by the options and the
 * stored install result.
 */
#include "ombi/ferrin/ferrin.h"

#include <algorithm>
#include <cerrno>

#include <ombi/platform/message_window.h>
#include <ombi/platform/session.h>

#include "ombi/ferrin/authenticate.h"
#include "ombi/ferrin/file_system.h"
#include "ombi/ferrin/log.h"
#include "ombi/ferrin/manifest.h"
#include "ombi/ferrin/silent_updates.h"

namespace ferrin {

namespace {

// The suffixes combine, locally and in the address: for a payload "p" the files are "p.sigx",
// "p.manifest", "p.manifest.sigx" and "p.part". In an address the query string goes after the
// suffix. The partial file exists only locally.
constexpr const char* k_sig = ".sigx";
constexpr const char* k_manifest = ".manifest";
constexpr const char* k_part = ".part";

// Removes a file of the download folder that may or may not be there.
void ferrin_remove_if_present(const std::string& path) {
    if (fileSystem::fileExists(path))
        (void)fileSystem::deleteFile(path);
}

} // namespace

Ferrin::Ferrin(const FerrinRequest& request, FerrinEnvironment environment)
    : request_(request), environment_(std::move(environment)) {
    m_httpLocation = request_.getUrlPath();
    m_qsParams = request_.getQueryString();
    FERRIN_LOG_INFO << "m_httpLocation=" << m_httpLocation;
    FERRIN_LOG_INFO << "qsParams=" << m_qsParams;
    m_localPayloadPath = request_.getLocalPayloadPath();
    FERRIN_LOG_INFO << "m_localPayloadPath=" << m_localPayloadPath;
    m_localCopyPayloadPath = request_.getCopyPayloadPath();
    if (!m_localCopyPayloadPath.empty())
        FERRIN_LOG_INFO << "m_localCopyPayloadPath=" << m_localCopyPayloadPath;
}

// The clean-up also runs when a step has thrown. Nothing may leave the destructor, as an exception
// escaping it would end the process.
Ferrin::~Ferrin() {
    try {
        Clean();
    } catch (const std::exception& e) {
        FERRIN_LOG_ERROR << "Clean up failed: " << e.what();
    }
}

// An empty target makes this a check that sends just a HEAD request. Each call builds its own
// Downloader, so no status or length carries over from one file to the next.
DownloaderResult Ferrin::fetch(const std::string& address, const std::string& target,
                               std::uint64_t max_size,
                               const IDownloader::progress_callback& progress) {
    // The environment may supply its own clock, which the downloader uses for waits and for its
    // speed limits; otherwise the real one serves.
    ombi::platform::clock& clock =
        environment_.clock ? *environment_.clock : ombi::platform::real_clock();
    const RequestOptions& o = request_.getOptions();
    DownloaderOptions options = environment_.downloader;
    // The smaller limit wins, so the environment can tighten the limit for a kind of file but not
    // raise it.
    options.max_size = std::min(options.max_size, max_size);
    // An empty or partial signature would stay in the download folder, kept by the clean-up
    // that keeps signatures, and a partial payload would stay there until the next clean-up;
    // a file from an earlier run that this download did not touch stays.
    options.remove_failed_file = true;
    Downloader downloader(o.serverHost, address, target, o.bufferSize, environment_.transport,
                          clock, options);
    return downloader.download(progress);
}

// keepOnFailure is for testing a payload that was already there against a newly fetched signature:
// a mismatch then only means a download is due, and both files must survive it. Without it a
// failure deletes the file and its signature.
bool Ferrin::AuthenticatePayload(const std::string& file, const std::string& signature,
                                 bool keepOnFailure) {
    FERRIN_LOG_INFO << "Authenticating package=" << file;
    const AuthenticateResult result =
        AuthenticateFile(file, signature, request_.getOptions().publicKey).Authenticate();
    FERRIN_LOG_INFO << "Authentication result = " << to_text(result);
    if (result != AuthenticateResult::Success && !keepOnFailure) {
        (void)fileSystem::deleteFile(file);
        (void)fileSystem::deleteFile(signature);
    }
    return result == AuthenticateResult::Success;
}

// Differs from AuthenticatePayload in handing back the verified package, which the installation
// then runs. Failure deletes both files, so a package that did not verify is not found again by a
// later run.
bool Ferrin::AuthenticatePackage(const std::string& file, const std::string& signature,
                                 VerifiedPackage& package) {
    FERRIN_LOG_INFO << "Authenticating package=" << file;
    const AuthenticateResult result =
        AuthenticateFile(file, signature, request_.getOptions().publicKey)
            .Authenticate(package, max_payload_size);
    FERRIN_LOG_INFO << "Authentication result = " << to_text(result);
    if (result != AuthenticateResult::Success) {
        (void)fileSystem::deleteFile(file);
        (void)fileSystem::deleteFile(signature);
    }
    return result == AuthenticateResult::Success;
}

// Returns true both for a manifest that verified and for no manifest at all; in the second case
// the caller gets the default values. False means a manifest exists but did not verify, and it has
// then been deleted with its signature.
bool Ferrin::AuthenticateManifest(const std::string& package, PackageManifest& manifest) {
    const std::string file = package + k_manifest;
    const std::string signature = file + k_sig;
    // Reset first, so a missing or refused manifest cannot leave the caller with values from
    // before the call.
    manifest = PackageManifest{};
    if (!fileSystem::fileExists(file))
        return true;
    FERRIN_LOG_INFO << "Authenticating package=" << file;
    std::string verified;
    const AuthenticateResult result =
        AuthenticateFile(file, signature, request_.getOptions().publicKey)
            .Authenticate(verified, max_manifest_size);
    FERRIN_LOG_INFO << "Authentication result = " << to_text(result);
    if (result != AuthenticateResult::Success) {
        (void)fileSystem::deleteFile(file);
        (void)fileSystem::deleteFile(signature);
        return false;
    }
    // What was verified is what is read: the file is not opened again.
    manifest = parse_package_manifest(verified);
    return true;
}

// Asks for the payload address with no target, so nothing is written to disk.
CheckResult Ferrin::checkUpdate() {
    const RequestOptions& o = request_.getOptions();
    CheckResult result = CheckResult::CheckNotPermitted;
    DownloaderResult d = DownloaderResult::Success;
    if (o.check) {
        d = fetch(m_httpLocation + m_qsParams, std::string(), max_payload_size);
        if (d != DownloaderResult::Success)
            FERRIN_LOG_ERROR << "Payload check failed, downloaderResult = " << to_text(d);
        // A missing object and an unusable address both mean there is no payload. Failures without
        // a case of their own, such as GenericFailure, become Unknown.
        switch (d) {
        case DownloaderResult::Success: result = CheckResult::Success; break;
        case DownloaderResult::NoUpdateAvailable:
        case DownloaderResult::InvalidUrl: result = CheckResult::NoPayloadAvailable; break;
        case DownloaderResult::NoInternetConnection:
            result = CheckResult::NoInternetConnection;
            break;
        default: result = CheckResult::Unknown; break;
        }
    } else {
        FERRIN_LOG_INFO << "Payload check is not permitted";
    }
    // Posted even when checking is not permitted; d is then still Success and the check result
    // carries the refusal.
    IPC::PostResult(request_, d, result);
    return result;
}

// Success means either that the package has no manifest, with read left at its defaults, or that
// the manifest verified and was parsed into read. On failure, and only then, result is set, so the
// caller can post it as it stands.
DownloaderResult Ferrin::fetch_manifest(DownloadResult& result, PackageManifest& read) {
    read = PackageManifest{};
    const std::string manifest = m_localPayloadPath + k_manifest;
    const std::string signature = manifest + k_sig;
    // The signature is fetched first because its absence is what tells that the package has no
    // manifest. Once it has been found, a manifest that is missing counts as a failure.
    DownloaderResult d =
        fetch(m_httpLocation + k_manifest + k_sig + m_qsParams, signature, max_signature_file_size);
    if (d == DownloaderResult::NoUpdateAvailable) {
        FERRIN_LOG_INFO << "The package has no manifest";
        // One left from an earlier run is not this package's, and must not be read as such.
        ferrin_remove_if_present(manifest);
        ferrin_remove_if_present(signature);
        return DownloaderResult::Success;
    }
    if (d == DownloaderResult::Success)
        d = fetch(m_httpLocation + k_manifest + m_qsParams, manifest, max_manifest_size);
    if (d == DownloaderResult::Success) {
        // Verified straight after the download, so downloadUpdate() acts on the force flag only
        // from a manifest that passed.
        if (AuthenticateManifest(m_localPayloadPath, read))
            return DownloaderResult::Success;
        FERRIN_LOG_INFO << "Failed to authenticate the manifest file";
        result = DownloadResult::AuthenticationFailed;
        d = DownloaderResult::GenericFailure;
    } else {
        // Cut short, refused or announced and missing: not the package's manifest.
        FERRIN_LOG_ERROR << "Failed to download the manifest file, downloaderResult = "
                         << to_text(d);
        result = d == DownloaderResult::NoInternetConnection
                     ? DownloadResult::NoInternetConnection
                     : DownloadResult::DownloadPayloadFailed;
        // Other failures are folded into one value. NoUpdateAvailable for the manifest itself, for
        // example, would otherwise be posted as if there were no update.
        if (d != DownloaderResult::NoInternetConnection)
            d = DownloaderResult::GenericFailure;
    }
    // Nothing of it stays to be read, and neither does this run's signature of the payload: a
    // payload from an earlier run would verify with it and run without its manifest.
    ferrin_remove_if_present(manifest);
    ferrin_remove_if_present(signature);
    ferrin_remove_if_present(m_localPayloadPath + k_sig);
    return d;
}

// The order matters: signature and manifest come first, because the decision to keep an existing
// payload may need the new signature. The payload arrives under the partial name and takes its
// real name only after it has verified.
DownloadResult Ferrin::downloadUpdate() {
    const RequestOptions& o = request_.getOptions();
    const std::string& P = m_localPayloadPath;
    const std::string& C = m_localCopyPayloadPath;
    DownloaderResult d = DownloaderResult::Success;
    DownloadResult result = DownloadResult::Unknown;
    std::uint8_t progress = 0;
    // Captures by reference and reads d, result and progress when called, so each exit must set
    // them beforehand. The posted progress is the last percentage reached.
    const auto finish = [&] {
        IPC::PostResult(request_, d, result, progress);
        return result;
    };

    if (!o.download) {
        FERRIN_LOG_INFO << "Download is not permitted";
        result = DownloadResult::DownloadNotPermitted;
        return finish();
    }
    d = fetch(m_httpLocation + k_sig + m_qsParams, P + k_sig, max_signature_file_size);
    if (d != DownloaderResult::Success) {
        FERRIN_LOG_ERROR << "Failed to download the signature file, downloaderResult = "
                         << to_text(d);
        result = d == DownloaderResult::NoInternetConnection
                     ? DownloadResult::NoInternetConnection
                     : DownloadResult::DownloadSignatureFailed;
        return finish();
    }
    PackageManifest manifest;
    // On failure result has already been set by the call, so it is posted unchanged.
    d = fetch_manifest(result, manifest);
    if (d != DownloaderResult::Success)
        return finish();
    // Tells the receiver that the manifest asks for a forced installation when this run itself is
    // not going to execute the package.
    if (!o.execute && manifest.force)
        IPC::PostResult(request_, DownloaderResult::ForcedAutomaticInstall, DownloadResult::Success,
                        0);
    IPC::PostResult(request_, DownloaderResult::InProgress, DownloadResult::InProgress, 0);

    const bool exists = fileSystem::fileExists(P);
    // Bit 1 permits replacing a payload and bit 2 adds a condition to it. With 0 or 2 an existing
    // payload is kept without being verified here; with 1 it is downloaded anew regardless; with 3
    // it is kept only if it matches the signature just fetched.
    if ((o.overwrite & 1) == 0) {
        if (exists) {
            result = DownloadResult::PayloadAlreadyExists;
            return finish();
        }
    } else if ((o.overwrite & 2) != 0) {
        // The old payload has to stay on a mismatch, since it is replaced only once the new one
        // has been downloaded and verified.
        if (exists && AuthenticatePayload(P, P + k_sig, true)) {
            FERRIN_LOG_INFO << "Signature file matches existing payload";
            result = DownloadResult::PayloadAlreadyExists;
            return finish();
        }
        FERRIN_LOG_INFO << "Signature file has changed";
    }
    d = fetch(m_httpLocation + m_qsParams, P + k_part, max_payload_size, [&](double fraction) {
        // The fraction lies between 0 and 1, so the percentage fits the byte. It is truncated:
        // 0.999 gives 99, and 100 appears only when every byte has arrived.
        progress = static_cast<std::uint8_t>(fraction * 100.0);
        IPC::PostResult(request_, DownloaderResult::InProgress, DownloadResult::InProgress,
                        progress);
    });
    if (d != DownloaderResult::Success) {
        FERRIN_LOG_ERROR << "Failed to download the payoload, downloaderResult = " << to_text(d);
        result = d == DownloaderResult::NoInternetConnection
                     ? DownloadResult::NoInternetConnection
                     : DownloadResult::DownloadPayloadFailed;
        return finish();
    }
    // A refusal deletes the partial file and the signature but leaves a payload already under the
    // final name where it is.
    if (!AuthenticatePayload(P + k_part, P + k_sig, false)) {
        FERRIN_LOG_ERROR << "Failed to authenticate the payload";
        result = DownloadResult::AuthenticationFailed;
        d = DownloaderResult::GenericFailure;
        return finish();
    }
    // Because of this rename an interrupted or refused download is never seen under the payload's
    // own name.
    if (!fileSystem::moveFile(P + k_part, P, true)) {
        FERRIN_LOG_ERROR << "Failed to rename the payload";
        result = DownloadResult::MoveFailed;
        d = DownloaderResult::GenericFailure;
        return finish();
    }
    if (C.empty()) {
        result = DownloadResult::Success;
        return finish();
    }
    if (!fileSystem::copyFile(P + k_manifest, C + k_manifest, true, true) ||
        !fileSystem::copyFile(P + k_manifest + k_sig, C + k_manifest + k_sig, true, true)) {
        FERRIN_LOG_ERROR << "Failed to copy the payload manifest";
        d = DownloaderResult::GenericFailure;
    }
    // The signature is copied only after the payload, and both must succeed. installUpdate() falls
    // back to this copy and can use it only with the signature beside it.
    if (fileSystem::copyFile(P, C, true, true) &&
        fileSystem::copyFile(P + k_sig, C + k_sig, true, true)) {
        result = DownloadResult::Success;
    } else {
        FERRIN_LOG_ERROR << "Failed to copy the payload";
        result = DownloadResult::CopyFailed;
        d = DownloaderResult::GenericFailure;
    }
    return finish();
}

// Runs through its refusals from the cheapest to the package checks, and starts a process only
// when none applies. The outcome is kept in a member because Clean() reads it later.
InstallResult Ferrin::installUpdate() {
    const RequestOptions& o = request_.getOptions();
    std::int32_t exit_code = 0;
    install_result_ = InstallResult::Unknown;
    // Each exit goes through here, so what is posted and what is recorded agree. The exit code
    // stays 0 unless a package ran.
    const auto finish = [&] {
        IPC::PostResult(request_, install_result_, static_cast<std::uint32_t>(exit_code));
        record_install_result(request_, install_result_, exit_code);
        return install_result_;
    };
    if (!o.execute) {
        install_result_ = InstallResult::InstallNotPermitted;
        return finish();
    }
    const std::string& P = m_localPayloadPath;
    const std::string& C = m_localCopyPayloadPath;
    if (P.empty()) {
        install_result_ = InstallResult::FileNotFound;
        return finish();
    }
    if (o.requireActiveSession) {
        std::string why;
        // The answer has three states. An empty one means the session could not be determined, and
        // it is treated like an inactive session, with the reason logged.
        const auto active = ombi::platform::process_in_active_session(&why);
        if (!active || !*active) {
            if (!active)
                FERRIN_LOG_ERROR << "Cannot tell the active session: " << why;
            install_result_ = InstallResult::ActiveSessionRequired;
            return finish();
        }
    }
    // A manifest is used only when it verified, or when there is none; it is read from the
    // bytes that verified.
    PackageManifest manifest;
    const auto manifest_usable = [&](const std::string& package) {
        return AuthenticateManifest(package, manifest);
    };
    // The package is held as it verified (see VerifiedPackage): that is what runs.
    VerifiedPackage package;
    // The copy is tried only when the payload at the main path does not verify. If that payload
    // verifies but its manifest does not, the result is a refusal and not a fallback, so a package
    // is never paired with the manifest of the other location.
    const bool usable =
        AuthenticatePackage(P, P + k_sig, package)
            ? manifest_usable(P)
            : !C.empty() && AuthenticatePackage(C, C + k_sig, package) && manifest_usable(C);
    if (!usable) {
        install_result_ = InstallResult::AuthenticationFailed;
        return finish();
    }
    // Clean() treats this result specially: payload, manifest and signatures all stay in place, so
    // the package can still be installed by another run.
    if (manifest.elevated && o.skipElevated) {
        install_result_ = InstallResult::InstallRequiresElevation;
        return finish();
    }
    // A window value of 0 turns this test off, and a package that needs elevation is not held back
    // by the window.
    if (o.uiWindow != 0 && !manifest.elevated &&
        ombi::platform::message_window_present(window_name_for(o.uiWindow))) {
        install_result_ = InstallResult::UiWindowPresent;
        return finish();
    }
    IPC::PostResult(request_, InstallResult::InProgress, 0);
    record_install_result(request_, InstallResult::InProgress, 0);
    // InProgress is only announced. The member goes back to Unknown, so a process that cannot be
    // created is reported as Unknown and not as still running.
    install_result_ = InstallResult::Unknown;
    // Taken before the package is moved into the process below; after that move the package object
    // must not be asked for its path.
    const std::string path = package.path();
    Process process(environment_.process_rules ? environment_.process_rules(path)
                                               : deployment_process_rules(path),
                    manifest.elevated);
    process.setPackage(std::move(package));
    process.setParameters(manifest.arguments);
    if (environment_.before_start)
        environment_.before_start(path);
    if (process.createProcess()) {
        FERRIN_LOG_INFO << "Waiting for package to signal";
        exit_code = process.wait().value_or(0);
        FERRIN_LOG_INFO << "Package exit code=" << exit_code;
        // The order settles codes that stand in more than one list: a code in both failure and
        // success counts as Failure, and one in cancel and success as Cancelled. A code in none of
        // them gives Unknown.
        if (o.failure.contains(exit_code))
            install_result_ = InstallResult::Failure;
        else if (o.cancel.contains(exit_code))
            install_result_ = InstallResult::Cancelled;
        else if (o.success.contains(exit_code))
            install_result_ = InstallResult::Success;
        else
            install_result_ = InstallResult::Unknown;
    }
    return finish();
}

// Touches only files beside the main payload path; what was placed at the copy path stays.
void Ferrin::Clean() {
    const RequestOptions& o = request_.getOptions();
    if (!o.clean)
        return;
    FERRIN_LOG_INFO << "Performing clean up, if applicable";
    // A run that only checks has written no files, so whatever lies in the folder belongs to
    // another run.
    if (o.check && !o.download && !o.execute)
        return;
    const std::string& P = m_localPayloadPath;
    // A payload whose download broke off is never taken up again.
    if (o.download)
        ferrin_remove_if_present(P + k_part);
    // With execution requested, the payload and manifest stay after a failure, a cancellation or a
    // refusal. Without it they are deleted regardless of the install result.
    if (!o.execute || install_result_ == InstallResult::Success ||
        install_result_ == InstallResult::InProgress) {
        FERRIN_LOG_INFO << "Deleting manifest file.";
        (void)fileSystem::deleteFile(P + k_manifest);
        FERRIN_LOG_INFO << "Deleting payload file.";
        (void)fileSystem::deleteFile(P);
    }
    // Signatures are decided separately from the payload. After Cancelled the payload and manifest
    // stay but both signatures go; after Failure with keepSignatureOnFailure set, all four files
    // remain.
    const bool keep_signatures =
        install_result_ == InstallResult::InstallRequiresElevation ||
        (o.keepSignatureOnFailure &&
         (install_result_ == InstallResult::Failure || install_result_ == InstallResult::Unknown));
    if (!keep_signatures) {
        FERRIN_LOG_INFO << "Deleting manifest sig file.";
        (void)fileSystem::deleteFile(P + k_manifest + k_sig);
        FERRIN_LOG_INFO << "Deleting payload sig file.";
        (void)fileSystem::deleteFile(P + k_sig);
    }
}

} // namespace ferrin
