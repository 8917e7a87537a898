#pragma once

#include <optional>
#include <string>

// Whether this process runs in the session that owns the machine's console (seat0's active
// session), in place of comparing the process's session with the active console session.
// The backend is logind (through libsystemd); $OMBI_SESSION_BACKEND picks a fixed answer
// instead: "active" or "inactive" (tests and machines without logind).

namespace ombi::platform {

// True / false, or nothing when the sessions cannot be read (`why` then says what failed).
std::optional<bool> process_in_active_session(std::string* why = nullptr);

} // namespace ombi::platform
