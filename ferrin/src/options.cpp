/*
 * Fills a RequestOptions from command-line words taken in pairs, a switch name and then its value.
 * parse_arguments hands each pair to parse_option, which finds the target field through tables of
 * member pointers or a direct comparison and converts the value to suit that field. Result code
 * sets have a small grammar of their own, shared by the switches for success, cancel and failure.
 * The first refused pair ends the parsing, and what earlier pairs set stays set.
 */
#include "ombi/ferrin/options.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <sstream>

namespace ferrin {

namespace {

// A fixed ASCII set, so the result does not depend on the locale, and a negative char is fine,
// which std::isspace would not accept.
bool switch_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool switch_digit(char c) {
    return c >= '0' && c <= '9';
}

// A signed decimal read the way the run time's long conversion reads it where long has 32
// bits: leading blanks and a sign, digits up to the first other character, no digits giving
// 0, and a value beyond the range held at its end.
std::int32_t read_signed_long(const std::string& text, std::size_t from) {
    std::size_t i = from;
    while (i < text.size() && switch_blank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || !switch_digit(text[i]))
        return 0;
    // The largest magnitude depends on the sign: 2147483648 for a negative number, 2147483647
    // otherwise. It is computed in 64 bits because the negated minimum does not fit in 32.
    const std::int64_t limit =
        negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                 : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && switch_digit(text[i]); ++i) {
        // The value is at most the limit before this step, so the largest result is 21474836489,
        // which fits in 64 bits.
        value = value * 10 + (text[i] - '0');
        if (value > limit)
            value = limit; // held: no further digit can bring it back
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace

// LESS and GREATER leave N itself out, while RANGE includes both ends; a RANGE with M below N
// contains nothing.
bool ResultCodeSet::contains(std::int32_t code) const {
    switch (kind) {
    case EQUAL: return code == N;
    case LESS: return code < N;
    case GREATER: return code > N;
    case RANGE: return N <= code && code <= M;
    default: return false;
    }
}

// Accepts ">5", "<5", "3..7" and "5". Text after a number is ignored, so "12abc" is EQUAL 12. The
// set is written only once the text is accepted, so a false return leaves it as it was.
bool parse_result_code_set(const std::string& text, ResultCodeSet& set) {
    if (text.empty())
        return false;
    // A lone ">" goes on to the digit count and is refused there. The number may carry a sign
    // here, as in "<-1", but a plain "-1" has no leading digit and is refused.
    if ((text[0] == '>' || text[0] == '<') && text.size() > 1) {
        set.kind = text[0] == '>' ? ResultCodeSet::GREATER : ResultCodeSet::LESS;
        set.N = read_signed_long(text, 1);
        return true;
    }
    std::size_t digits = 0;
    while (digits < text.size() && switch_digit(text[digits]))
        ++digits;
    if (digits == 0)
        return false;
    const std::int32_t n = read_signed_long(text.substr(0, digits), 0);
    // "3.." with nothing after the dots is not a range and becomes EQUAL 3. For a bare "3" the
    // comparison starts at the end of the text, which compare allows, and finds no dots.
    if (text.compare(digits, 2, "..") == 0 && text.size() > digits + 2) {
        set.kind = ResultCodeSet::RANGE;
        set.N = n;
        set.M = read_signed_long(text, digits + 2);
        return true;
    }
    set.kind = ResultCodeSet::EQUAL;
    set.N = n;
    return true;
}

namespace {

// The number is extracted into a local first, because a failed extraction may still store 0 or a
// limit; the field keeps its earlier value then. Characters after the number are not checked.
template <typename T>
bool read_switch_number(const std::string& value, T& field) {
    std::istringstream in(value);
    T number{};
    in >> number;
    if (in.fail())
        return false;
    field = number;
    return true;
}

} // namespace

} // namespace ferrin

namespace updater {

// Names are matched exactly, case included. False means an unknown name or a value that does not
// convert; text, flag and query switches accept any value.
bool CommandLineParser::parse_option(const std::string& name, const std::string& value,
                                     ferrin::RequestOptions& o) const {
    struct text_switch {
        const char* name;
        std::string ferrin::RequestOptions::*field;
    };
    static const text_switch texts[] = {
        {"/serverHost", &ferrin::RequestOptions::serverHost},
        {"/brand", &ferrin::RequestOptions::brand},
        {"/bu", &ferrin::RequestOptions::bu},
        {"/appName", &ferrin::RequestOptions::appName},
        {"/appVersion", &ferrin::RequestOptions::appVersion},
        {"/prodName", &ferrin::RequestOptions::prodName},
        {"/prodVersion", &ferrin::RequestOptions::prodVersion},
        {"/prodExt", &ferrin::RequestOptions::prodExt},
        {"/publicKey", &ferrin::RequestOptions::publicKey},
        {"/osFlag", &ferrin::RequestOptions::osFlag},
        {"/osBit", &ferrin::RequestOptions::osBit},
        {"/uid", &ferrin::RequestOptions::uid},
        {"/copyDirectory", &ferrin::RequestOptions::copyDirectory},
        {"/downloadDirectory", &ferrin::RequestOptions::downloadDirectory},
        {"/settingsDirectory", &ferrin::RequestOptions::settingsDirectory},
    };
    struct flag_switch {
        const char* name;
        bool ferrin::RequestOptions::*field;
    };
    static const flag_switch flags[] = {
        {"/check", &ferrin::RequestOptions::check},
        {"/clean", &ferrin::RequestOptions::clean},
        {"/download", &ferrin::RequestOptions::download},
        {"/execute", &ferrin::RequestOptions::execute},
        {"/skipElevated", &ferrin::RequestOptions::skipElevated},
        {"/requireActiveSession", &ferrin::RequestOptions::requireActiveSession},
        {"/keepSignatureOnFailure", &ferrin::RequestOptions::keepSignatureOnFailure},
        {"/reportPayloadExists", &ferrin::RequestOptions::reportPayloadExists},
    };
    struct set_switch {
        const char* name;
        ferrin::ResultCodeSet ferrin::RequestOptions::*field;
    };
    static const set_switch sets[] = {
        {"/success", &ferrin::RequestOptions::success},
        {"/cancel", &ferrin::RequestOptions::cancel},
        {"/failure", &ferrin::RequestOptions::failure},
    };

    for (const text_switch& s : texts)
        if (name == s.name) {
            o.*s.field = value;
            return true;
        }
    // Repeats add up here, in the order given; for a text or flag switch the last one wins.
    if (name == "/queryString") {
        o.queryString.push_back(value);
        return true;
    }
    for (const flag_switch& s : flags)
        if (name == s.name) {
            // Only "1" sets the flag. Any other value, "true" included, clears it and still counts
            // as accepted.
            o.*s.field = value == "1";
            return true;
        }
    for (const set_switch& s : sets)
        if (name == s.name)
            return ferrin::parse_result_code_set(value, o.*s.field);
    if (name == "/bufferSize")
        return ferrin::read_switch_number(value, o.bufferSize);
    if (name == "/overwrite")
        return ferrin::read_switch_number(value, o.overwrite);
    if (name == "/contextId")
        return ferrin::read_switch_number(value, o.contextId);
    if (name == "/messageId")
        return ferrin::read_switch_number(value, o.messageId);
    if (name == "/window")
        return ferrin::read_switch_number(value, o.window);
    if (name == "/uiWindow")
        return ferrin::read_switch_number(value, o.uiWindow);
    return false;
}

} // namespace updater

namespace ferrin {

void parse_arguments(const std::vector<std::string>& arguments, RequestOptions& options) {
    const updater::CommandLineParser parser;
    // Written as i + 1 < size so that an empty list does not wrap around. With five words the
    // pairs start at 0 and 2, and the fifth word is ignored.
    for (std::size_t i = 0; i + 1 < arguments.size(); i += 2)
        if (!parser.parse_option(arguments[i], arguments[i + 1], options))
            return;
}

} // namespace ferrin
