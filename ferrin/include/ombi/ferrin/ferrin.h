#pragma once

#include <functional>
#include <memory>
#include <string>

#include <ombi/platform/clock.h>

#include "ombi/ferrin/downloader.h"
#include "ombi/ferrin/manifest.h"
#include "ombi/ferrin/process.h"
#include "ombi/ferrin/request.h"
#include "ombi/ferrin/results.h"

// One update run: the availability check, the download of the payload's signature, the
// manifest with its signature and the payload, each verified, the installation of the verified
// package, and the clean-up at the end. Every outcome is posted to the caller.

namespace ferrin {

// What a run meets outside itself; the defaults are the real ones.
struct FerrinEnvironment {
    http_transport* transport = nullptr; // null: a real HTTP session per object
    ombi::platform::clock* clock = nullptr;
    DownloaderOptions downloader;
    // Null: the deployment's rules for the package.
    std::function<ProcessRules(const std::string& package)> process_rules;
    // Called with the package's path once it and its manifest have verified, right before it is
    // started (a test changes the file there); null: nothing.
    std::function<void(const std::string& package)> before_start;
};

class IFerrin {
public:
    virtual CheckResult checkUpdate() = 0;
    virtual DownloadResult downloadUpdate() = 0;
    virtual InstallResult installUpdate() = 0;
    virtual std::string getPayloadPath() const = 0;
    virtual ~IFerrin() = default;
};

class Ferrin : public IFerrin {
public:
    explicit Ferrin(const FerrinRequest& request, FerrinEnvironment environment = {});
    ~Ferrin() override; // runs Clean()
    Ferrin(const Ferrin&) = delete;
    Ferrin& operator=(const Ferrin&) = delete;

    CheckResult checkUpdate() override;
    DownloadResult downloadUpdate() override;
    InstallResult installUpdate() override;
    std::string getPayloadPath() const override { return m_localPayloadPath; }

    bool AuthenticatePayload(const std::string& file, const std::string& signature,
                             bool keepOnFailure);
    // The package `file` checked against `signature` and held as it was checked, in `package`
    // (see AuthenticateData::Authenticate): what is run is that, never the file again. Both
    // files are deleted when it does not verify.
    bool AuthenticatePackage(const std::string& file, const std::string& signature,
                             VerifiedPackage& package);
    // The manifest of `package` ("<package>.manifest"), verified against its signature and read
    // from the very bytes verified, into `manifest`. Without a manifest file, true and the
    // default manifest; false (both files deleted) when it does not verify.
    bool AuthenticateManifest(const std::string& package, PackageManifest& manifest);

private:
    void Clean();
    // One object of the service to `target` (none: the check alone). Each call names the most
    // its object may be: a larger announced length is refused before anything is written. A
    // failed transfer removes the file it began, so that nothing partial stays to be read.
    DownloaderResult fetch(const std::string& address, const std::string& target,
                           std::uint64_t max_size,
                           const IDownloader::progress_callback& progress = nullptr);
    // The manifest and its signature, each verified before anything of it is read, and the
    // manifest read from the bytes verified into `manifest`: Success also when the package has
    // none (its signature is not published; `manifest` is then the default one).
    DownloaderResult fetch_manifest(DownloadResult& result, PackageManifest& manifest);

    FerrinRequest request_;
    FerrinEnvironment environment_;
    std::string m_httpLocation;
    std::string m_qsParams;
    std::string m_localPayloadPath;
    std::string m_localCopyPayloadPath;
    InstallResult install_result_ = InstallResult::Unknown;
};

} // namespace ferrin
