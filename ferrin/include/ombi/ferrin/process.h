#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <ombi/platform/process.h>

#include "ombi/ferrin/authenticate.h"

// Starting a verified package: the program is the package itself (or, for a file type named
// in `open_with`, that command with the package after it), its arguments the manifest's text
// split as a command line would be, and nothing goes through a shell. The package is started by
// the name of the copy its check made (VerifiedPackage::name()), never by its path: what was
// checked is what runs. The copy is held until the started program has ended.

namespace ferrin {

struct ProcessRules {
    // Extension (without the dot) -> command prefix, for packages that are not programs.
    std::map<std::string, std::vector<std::string>> open_with;
    // Put before the command when the package asks for elevation (empty: run as it is).
    std::vector<std::string> elevation;
};

// The deployment's rules for `package`: its extension's entry of "updates.open_with" (none
// shipped) and "updates.elevation_command" (default ["pkexec"]).
ProcessRules deployment_process_rules(const std::string& package);

class IProcess {
public:
    virtual bool createProcess() = 0;
    virtual ~IProcess() = default;
    virtual void setPath(const std::string& path) = 0;
    virtual void setParameters(const std::string& parameters) = 0;
};

class Process : public IProcess {
public:
    explicit Process(ProcessRules rules = {}, bool elevated = false);
    bool createProcess() override;
    void setPath(const std::string& path) override { path_ = path; }
    void setParameters(const std::string& parameters) override { parameters_ = parameters; }
    // The package to start, held from now on; its path becomes the path.
    void setPackage(VerifiedPackage package);

    // The command createProcess() starts: the package by its held name, or by the path before a
    // package is set (createProcess() starts nothing then).
    std::vector<std::string> command() const;
    // Waits for the started package; the exit status, or 128 + the signal that ended it.
    std::optional<std::int32_t> wait();

private:
    ProcessRules rules_;
    bool elevated_;
    std::string path_;
    std::string parameters_;
    VerifiedPackage package_;
    std::optional<ombi::platform::process::child> child_;
};

} // namespace ferrin
