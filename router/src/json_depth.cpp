#include "json_depth.h"

namespace ombi::router {

bool json_depth_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '{':
        case '[':
            if (++depth > limit)
                return false;
            break;
        case '}':
        case ']':
            // Unbalanced closers are a syntax error for the parser to report.
            if (depth > 0)
                --depth;
            break;
        default: break;
        }
    }
    return true;
}

} // namespace ombi::router
