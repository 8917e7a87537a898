#pragma once

#include <iosfwd>

namespace devio {

// Every failure of the device I/O library is one of these codes. The numbers are
// part of what callers log and compare, so they never move.
enum ErrorCode : int {
#define OMBI_DEVIO_ERROR_CODE(value, name) name = value,
#include "devio/runtime/error_code_list.h"
#undef OMBI_DEVIO_ERROR_CODE
};

// Number of defined codes; valid codes are 0 .. error_code_count - 1.
constexpr int error_code_count = 107;

// The code's enumerator name, or "Unknown" for a value outside the table.
// Static text, never null.
const char* error_code_name(ErrorCode code) noexcept;

std::ostream& operator<<(std::ostream& out, ErrorCode code);

} // namespace devio
