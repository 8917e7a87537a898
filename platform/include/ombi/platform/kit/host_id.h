#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A stable identifier of this machine that reveals neither its name nor its machine id: the
// SHA-256 over the host name (as UTF-16, little-endian) followed by the machine id text, as
// 64 lower-case hexadecimal digits.

namespace ombi::platform {

// Computed once per process from the system's host name and /etc/machine-id.
const std::string& host_id();

// The same over given parts; the machine id file's trailing line break is not part of it, and
// a missing file counts as empty.
std::string compute_host_id(std::string_view host_name, const std::filesystem::path& machine_id);

} // namespace ombi::platform
