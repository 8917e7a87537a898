/*
 * Splits the text of a DSN into scheme, public key, host, optional port and project id, and builds
 * the envelope URL and the auth header from those parts. parse_dsn cuts the text from left to
 * right and checks each part before storing it; the first part that fails ends the parse with a
 * reason. The two builders join the fields without checking them again, so a dsn filled in by hand
 * must keep to the same rules. The level and status names are plain lookups.
 */
#include "ombi/platform/crash_kit.h"

#include <cctype>

namespace ombi::platform::crash_kit {

namespace {

// why may be null when the caller wants no reason; a successful parse leaves it untouched.
bool refuse(std::string* why, const char* text) {
    if (why)
        *why = text;
    return false;
}

// Stricter than std::stoul, which would accept leading spaces or a sign and throw on empty text;
// an empty port or project id therefore counts as not a number.
bool all_digits(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Letters, digits, '-', '.' and '_' name a host; a bracketed IPv6 address takes hex digits,
// ':' and '.'. Nothing else may reach a URL we build.
bool valid_host(std::string_view host) {
    if (host.empty())
        return false;
    if (host.front() == '[') {
        // The shortest address that fits is "[::]", four characters with its brackets.
        if (host.size() < 4 || host.back() != ']')
            return false;
        for (const char c : host.substr(1, host.size() - 2))
            if (!is_hex_digit(c) && c != ':' && c != '.')
                return false;
        return true;
    }
    // std::isalnum is undefined for negative values, which a plain char above 127 can be, hence
    // the cast.
    for (const char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
            return false;
    return true;
}

} // namespace

const char* level_name(std::int32_t number) {
    switch (number) {
    case -1: return "debug";
    case 0: return "info";
    case 1: return "warning";
    case 2: return "error";
    case 3: return "fatal";
    default: return "unknown";
    }
}

// There is no default case, so a compiler can warn when a new status lacks a name; the return
// after the switch covers values outside the enum.
const char* status_name(status code) {
    switch (code) {
    case status::ok: return "ok";
    case status::not_started: return "not started";
    case status::already_started: return "already started";
    case status::bad_dsn: return "bad DSN";
    case status::no_database: return "no database folder";
    case status::handler_failed: return "handler failed";
    case status::io_failed: return "input/output failed";
    case status::invalid_argument: return "invalid argument";
    }
    return "unknown";
}

// Host h, port 8443 and project 42 give h:8443/api/42/envelope/ after the scheme; without a port
// the colon goes too.
std::string dsn::envelope_url() const {
    std::string url = scheme + "://" + host;
    if (port)
        url += ":" + std::to_string(*port);
    return url + "/api/" + project_id + "/envelope/";
}

std::string dsn::auth_header(const std::string& client) const {
    return "Sentry sentry_version=7, sentry_client=" + client + ", sentry_key=" + public_key;
}

std::optional<dsn> parse_dsn(std::string_view text, std::string* why) {
    dsn out;
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) {
        refuse(why, "not a URL (no \"://\")");
        return std::nullopt;
    }
    out.scheme = std::string(text.substr(0, scheme_end));
    if (out.scheme != "http" && out.scheme != "https") {
        refuse(why, "the scheme is neither http nor https");
        return std::nullopt;
    }
    std::string_view rest = text.substr(scheme_end + 3);
    const auto path_start = rest.find('/');
    if (path_start == std::string_view::npos) {
        refuse(why, "no project id");
        return std::nullopt;
    }
    const std::string_view authority = rest.substr(0, path_start);
    std::string_view path = rest.substr(path_start + 1);
    // The last '@' divides key from host, so a stray one earlier lands in the key and fails the
    // checks below.
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) {
        refuse(why, "no public key");
        return std::nullopt;
    }
    std::string_view key = authority.substr(0, at);
    // Anything after a colon in this part is dropped: "key:other" yields the same public key as
    // "key".
    if (const auto colon = key.find(':'); colon != std::string_view::npos)
        key = key.substr(0, colon);
    if (key.empty()) {
        refuse(why, "no public key");
        return std::nullopt;
    }
    if (key.size() != 32) {
        refuse(why, "the public key is not 32 hexadecimal digits");
        return std::nullopt;
    }
    for (const char c : key)
        if (!is_hex_digit(c)) {
            refuse(why, "the public key is not 32 hexadecimal digits");
            return std::nullopt;
        }
    out.public_key = std::string(key);

    std::string_view host_port = authority.substr(at + 1);
    std::string_view host = host_port;
    std::string_view port;
    const auto bracket = host_port.rfind(']');
    const auto colon = host_port.rfind(':');
    // A colon inside brackets belongs to the address. In "[::1]" the last colon (2) lies before
    // the bracket (4), so there is no port; in "[::1]:9000" it lies after it (5).
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = host_port.substr(0, colon);
        port = host_port.substr(colon + 1);
        // Digits and length are checked before std::stoul runs, so it sees at most 99999 and
        // cannot throw.
        if (!all_digits(port) || port.size() > 5 || std::stoul(std::string(port)) == 0 ||
            std::stoul(std::string(port)) > 65535) {
            refuse(why, "the port is not a number from 1 to 65535");
            return std::nullopt;
        }
        out.port = static_cast<std::uint16_t>(std::stoul(std::string(port)));
    }
    if (!valid_host(host)) {
        refuse(why, "no valid host");
        return std::nullopt;
    }
    out.host = std::string(host);

    // The project id is the whole path: the envelope route is built from the host alone, so a
    // service under a path prefix is refused rather than sent to the wrong place.
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    if (path.empty()) {
        refuse(why, "no project id");
        return std::nullopt;
    }
    // A query or fragment after the id is refused here too, as '?' and '#' are not digits.
    if (!all_digits(path)) {
        refuse(why, "the project id is not a number");
        return std::nullopt;
    }
    out.project_id = std::string(path);
    return out;
}

} // namespace ombi::platform::crash_kit
