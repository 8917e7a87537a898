#include <ombi/settings/app_languages.h>

namespace ombi::app_config {

namespace {

// ASCII only, whatever the C library's locale says.
char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

static_assert(is_app_language(english_language));

} // namespace

std::string app_language_for(std::string_view code) {
    if (is_app_language(code))
        return std::string(code);
    std::string_view found;
    if (code.size() >= 2) {
        for (const std::string_view language : app_languages) {
            if (lower_ascii(code[0]) != language[0] || lower_ascii(code[1]) != language[1])
                continue;
            if (!found.empty())
                return std::string(english_language); // two countries: no translation of "ll"
            found = language;
        }
    }
    return std::string(found.empty() ? english_language : found);
}

} // namespace ombi::app_config
