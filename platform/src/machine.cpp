/*
 * Describes the host and the user the process runs as, from two small text files, uname, the
 * passwd database and gethostname. Nothing is cached, so each call asks the system again. The
 * string queries report failure as an empty string rather than throwing or logging. The paths of
 * both files can be redirected through environment variables.
 */
#include <ombi/platform/machine.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace ombi::platform::machine {

namespace {

std::string file_from_env(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // A variable set to an empty string counts as unset.
    return value && *value ? value : fallback;
}

// Value of an os-release line: unquoted, or in single or double quotes with backslash escapes.
std::string os_release_value(const std::string& raw) {
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') &&
        raw.back() == raw.front()) {
        std::string out;
        for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
            // A backslash just before the closing quote has nothing to escape and is kept: "a\"
            // gives a\.
            if (raw[i] == '\\' && i + 2 < raw.size())
                ++i;
            out.push_back(raw[i]);
        }
        return out;
    }
    return raw;
}

} // namespace

std::string machine_id() {
    std::ifstream in(file_from_env("OMBI_MACHINE_ID_FILE", "/etc/machine-id"));
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    // getline has removed the newline, so 32 counts the digits alone; a trailing carriage return
    // makes 33 and is refused.
    if (line.size() != 32)
        return {};
    for (char c : line)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    for (char& c : line)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return line;
}

kernel_version kernel() {
    kernel_version v;
    utsname u{};
    if (::uname(&u) != 0)
        return v;
    v.release = u.release;
    int* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = u.release;
    // strtol moves p past the digits: 5.15.0-91 fills 5, 15 and 0, while 6.1-rc2 stops at the dash
    // and leaves patch at its default.
    for (int* part : parts) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            break;
        *part = static_cast<int>(std::strtol(p, const_cast<char**>(&p), 10));
        if (*p != '.')
            break;
        ++p;
    }
    return v;
}

std::string os_pretty_name() {
    std::ifstream in(file_from_env("OMBI_OS_RELEASE_FILE", "/etc/os-release"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) == 0)
            return os_release_value(line.substr(12));
    }
    return {};
}

std::string os_version_text() {
    std::string name = os_pretty_name();
    std::string text = "Linux " + kernel().release;
    return name.empty() ? text : name + ", " + text;
}

std::string user_name() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    while (true) {
        int rc = ::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &result);
        // ERANGE means the buffer is too small; doubling ends at 1 MiB.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !result || !result->pw_name)
            return {};
        // pw_name points into buffer, so it is copied into the returned string before buffer is
        // destroyed.
        return result->pw_name;
    }
}

std::string host_name() {
    // Zeroed and offered one byte short, so even a truncated name stays terminated.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    return buffer;
}

} // namespace ombi::platform::machine
