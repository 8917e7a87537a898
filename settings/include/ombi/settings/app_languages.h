#pragma once

#include <array>
#include <string>
#include <string_view>

// The languages the window ships, in the form the setting "language" stores them: the settings
// page writes these, a SET of "/configuration" takes only these, and a read of the setting keeps
// only these. The window finds a language's translation by the whole code ("pt-BR.qm"), else by
// its first two letters ("de-DE" -> "de.qm"), else shows English.

namespace ombi::app_config {

inline constexpr std::array<std::string_view, 19> app_languages = {
    "da-DK", "de-DE", "el-GR", "en-US", "es-ES", "fi-FI", "fr-FR", "it-IT", "ja-JP", "ko-KR",
    "nl-NL", "no-NO", "pl-PL", "pt-BR", "pt-PT", "ru-RU", "sv-SE", "zh-CN", "zh-TW"};

// The language the window shows in English.
inline constexpr std::string_view english_language = "en-US";

constexpr bool is_app_language(std::string_view code) {
    for (const std::string_view language : app_languages)
        if (language == code)
            return true;
    return false;
}

// The listed language that stands for `code`: `code` itself when listed; else the one listed
// language of its first two letters (either case; "de-AT" -> "de-DE"), which shows the same
// translation; else (none, or two: "pt-AO", "zh-HK") English, as the window would show it.
std::string app_language_for(std::string_view code);

} // namespace ombi::app_config
