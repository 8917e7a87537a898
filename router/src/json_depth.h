#pragma once

#include <cstddef>
#include <string_view>

#include "ombi/platform/json_guard.h"

namespace ombi::router {

// Deepest nesting of JSON objects and arrays that the local API accepts. No message of the
// schema comes near it, and it stays below the limits of the protobuf library's own JSON
// reader and printer, so that every refusal for depth is ours and says so. Everything that
// walks a JSON tree (copies, dumps, the codec) recurses, so the depth has to be known before
// the first recursive step.
inline constexpr std::size_t MAX_JSON_DEPTH = 40;

// True when no object or array in the text is nested deeper than `limit`. One pass over the
// bytes, without building anything: brackets inside strings (escapes included) do not count.
// The text need not be valid JSON; the parser that follows judges that.
inline bool json_depth_within(std::string_view text, std::size_t limit = MAX_JSON_DEPTH) {
    return platform::json_depth_within(text, limit);
}

} // namespace ombi::router
