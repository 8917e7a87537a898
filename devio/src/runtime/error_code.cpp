/*
 * Maps error codes to their names through a table generated from the error code list. The list is
 * expanded twice, once into names and once into a compile-time check of the numbering, so that a
 * code's value can serve directly as its table index.
 */
#include "devio/runtime/error_code.h"

#include <ostream>

namespace devio {

namespace {

constexpr const char* k_names[] = {
#define OMBI_DEVIO_ERROR_CODE(value, name) #name,
#include "devio/runtime/error_code_list.h"
#undef OMBI_DEVIO_ERROR_CODE
};

static_assert(sizeof(k_names) / sizeof(k_names[0]) == error_code_count,
              "every error code needs a name");

// Catches a list entry whose number does not follow its predecessor.
constexpr bool codes_are_dense() {
    // With entries numbered 0, 1, 3 the third compares 3 with an expected 2 and the build stops.
    int expected = 0;
#define OMBI_DEVIO_ERROR_CODE(value, name)                                                         \
    if (value != expected++)                                                                       \
        return false;
#include "devio/runtime/error_code_list.h"
#undef OMBI_DEVIO_ERROR_CODE
    return expected == error_code_count;
}
static_assert(codes_are_dense(), "error codes must run 0, 1, 2, ... without gaps");

} // namespace

// The range check comes before the lookup, so a negative value or one at or past error_code_count
// gives "Unknown" instead of reading outside the table.
const char* error_code_name(ErrorCode code) noexcept {
    const int value = static_cast<int>(code);
    if (value < 0 || value >= error_code_count)
        return "Unknown";
    return k_names[value];
}

std::ostream& operator<<(std::ostream& out, ErrorCode code) {
    return out << error_code_name(code);
}

} // namespace devio
