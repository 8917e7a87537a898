/*
 * Supports the run loop with errors that collect the places they passed through, with thread names
 * and with random identifiers. A kit_exception starts with one location, note_location appends
 * more, and report prints them in that order. The thread name and the random engine are kept per
 * thread, so neither needs a lock.
 */
#include "ombi/platform/kit/run_loop.h"

#include <pthread.h>

#include <cstdio>
#include <random>
#include <sstream>

namespace ombi::platform::kit {
namespace {

thread_local std::string t_thread_name;

std::string base_name(const char* file) {
    std::string f = file ? file : "";
    auto slash = f.find_last_of('/');
    return slash == std::string::npos ? f : f.substr(slash + 1);
}

std::string location_text(const char* file, const char* function, int line) {
    std::ostringstream out;
    out << base_name(file) << ':' << line << ' ' << (function ? function : "?");
    return out.str();
}

} // namespace

kit_exception::kit_exception(std::uint32_t code, const std::string& message, const char* file,
                             const char* function, int line)
    : std::invalid_argument(message), code_(code), message_(message) {
    locations_.push_back(location_text(file, function, line));
}

void kit_exception::note_location(const char* file, const char* function, int line) {
    locations_.push_back(location_text(file, function, line));
}

std::string kit_exception::report() const {
    std::ostringstream out;
    out << "Error " << code_ << ": " << message_;
    for (const auto& where : locations_)
        out << "\n    at " << where;
    return out.str();
}

void set_current_thread_name(const std::string& name) {
    t_thread_name = name;
    // The kernel refuses names longer than 15 bytes; cut on a UTF-8 character boundary.
    std::string os_name = name.substr(0, 15);
    // With 14 ASCII letters and a two-byte character, the cut at 15 splits the character: the next
    // byte is a continuation byte, so one byte is dropped and 14 remain.
    while (!os_name.empty() && os_name.size() < name.size() &&
           (static_cast<unsigned char>(name[os_name.size()]) & 0xC0) == 0x80)
        os_name.pop_back();
    pthread_setname_np(pthread_self(), os_name.c_str());
}

std::string current_thread_name() {
    return t_thread_name;
}

std::string make_guid() {
    thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::uint64_t hi = engine();
    std::uint64_t lo = engine();
    // Version 4 (random) and the RFC 4122 variant.
    hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
    // The masks make the third group of the text start with 4 and the fourth with 8, 9, a or b.
    lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    // Room for 32 hex digits, 4 hyphens and the closing zero.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48),
                  static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
    return text;
}

const std::string& run_loop::job::id() const {
    // Made on first request, so a job nobody asks about costs no identifier; call_once makes
    // concurrent first callers agree on one.
    std::call_once(id_made_, [this] { id_ = make_guid(); });
    return id_;
}

} // namespace ombi::platform::kit
