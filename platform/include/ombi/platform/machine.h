#pragma once

#include <optional>
#include <string>

// Facts about the machine and the running user.

namespace ombi::platform::machine {

// The 32 hexadecimal digits of /etc/machine-id ($OMBI_MACHINE_ID_FILE overrides the file);
// empty when it cannot be read or is malformed.
std::string machine_id();

struct kernel_version {
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::string release; // uname's release text, such as "6.1.0-18-amd64"
};
kernel_version kernel();

// PRETTY_NAME of /etc/os-release ($OMBI_OS_RELEASE_FILE overrides the file); empty when missing.
std::string os_pretty_name();

// The operating system as one line: "<pretty name>, Linux <release>" (without the name part
// when os-release is missing).
std::string os_version_text();

// The account name of the effective user from the password database; empty when unknown.
std::string user_name();

std::string host_name();

} // namespace ombi::platform::machine
