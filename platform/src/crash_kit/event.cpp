/*
 * Builds the JSON of an event and the newline-framed envelope that carries it. event_json starts
 * from a reported event, crash_event_json from a crash record; both fill in the common members,
 * merge the scope, then describe the stack and the modules its frames lie in. make_envelope
 * serialises the finished event behind its headers and appends the attachments it can read.
 * Nothing is shared between calls, but order matters within one: the event's own release and tags
 * must be in the object before the scope is merged.
 */
#include "internal.h"

#include "ombi/platform/known_folders.h"

#include "ombi/platform/file_io.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <set>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace ombi::platform::crash_kit::detail {

namespace {

// "0x", sixteen digits and the terminator need 19 bytes, so the buffer holds any 64-bit value.
std::string hex_address(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%" PRIx64, value);
    return text;
}

// The service's id of an ELF file: the first 16 bytes of its build id read as a GUID (the
// first three fields little-endian), as its symbol server files them.
std::string debug_id_of(const std::string& build_id) {
    if (build_id.empty())
        return {};
    // A short id (lld's 8-byte hash) is padded with zeros, as the service does.
    std::string b = build_id.substr(0, 32);
    // Makes the text exactly 32 digits, so that each pick below finds its two characters.
    b.resize(32, '0');
    auto pick = [&b](std::size_t byte) { return b.substr(byte * 2, 2); };
    // Build id 00112233445566778899aabbccddeeff becomes 33221100-5544-7766-8899-aabbccddeeff: the
    // first three groups are reversed byte by byte, the rest keep their order.
    std::string out = pick(3) + pick(2) + pick(1) + pick(0) + "-" + pick(5) + pick(4) + "-" +
                      pick(7) + pick(6) + "-" + pick(8) + pick(9) + "-";
    for (std::size_t i = 10; i < 16; ++i)
        out += pick(i);
    return out;
}

// Fills in what the event did not say itself: its release and its tags win over the scope's. A
// scope member that is missing or of the wrong type is skipped rather than reported.
void add_scope(nlohmann::json& out, const scope_snapshot& scope) {
    const auto& s = scope.scope;
    auto text_member = [&s](const char* key) -> std::string {
        const auto it = s.find(key);
        return it != s.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (!out.contains("release") && !text_member("release").empty())
        out["release"] = text_member("release");
    if (!text_member("environment").empty())
        out["environment"] = text_member("environment");
    if (const auto it = s.find("user"); it != s.end() && it->is_object())
        out["user"] = *it;
    if (const auto it = s.find("contexts"); it != s.end() && it->is_object())
        out["contexts"] = *it;
    if (const auto it = s.find("tags"); it != s.end() && it->is_object()) {
        // Starts from a copy of the scope's tags and lays the event's over it: scope a=1, b=2 with
        // event b=3 gives a=1, b=3.
        auto tags = *it;
        if (out.contains("tags"))
            for (const auto& [key, value] : out["tags"].items())
                tags[key] = value;
        out["tags"] = tags;
    }
    nlohmann::json crumbs = nlohmann::json::array();
    for (const auto& crumb : scope.breadcrumbs) {
        nlohmann::json value;
        value["timestamp"] = crumb.timestamp;
        value["type"] = crumb.type;
        value["message"] = crumb.message;
        value["category"] = crumb.category;
        value["level"] = crumb.level;
        crumbs.push_back(std::move(value));
    }
    out["breadcrumbs"] = {{"values", std::move(crumbs)}};
}

void add_modules(nlohmann::json& out, const std::vector<frame>& frames) {
    nlohmann::json images = nlohmann::json::array();
    std::set<std::string> seen;
    for (const auto& f : frames) {
        // Each module is listed once, with the base and build id of the first frame that names it.
        // The set holds the unmasked path, so two files that differ just in the user's folder
        // remain two images.
        if (f.module.empty() || !seen.insert(f.module).second)
            continue;
        nlohmann::json image;
        image["type"] = "elf";
        image["code_file"] = mask_home_folder(f.module);
        image["image_addr"] = hex_address(f.module_base);
        if (!f.build_id.empty()) {
            image["code_id"] = f.build_id;
            image["debug_id"] = debug_id_of(f.build_id);
        }
        images.push_back(std::move(image));
    }
    if (!images.empty())
        out["debug_meta"] = {{"images", std::move(images)}};
}

void add_common(nlohmann::json& out, const std::string& event_id, double timestamp,
                std::int32_t level) {
    out["event_id"] = event_id;
    out["timestamp"] = timestamp;
    out["platform"] = "native";
    out["level"] = level_name(level);
    out["sdk"] = {{"name", "ombi.crash_kit"}, {"version", "1.0.0"}};
}

} // namespace

std::string new_event_id() {
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    while (got < sizeof(bytes)) {
        const ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
        // An error or an interrupted call ends the loop instead of retrying; the fallback below
        // then completes the id.
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof(bytes)) {
        // Unique is what matters here, not unpredictable.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        // XOR keeps whatever random bytes did arrive. The modulo holds the shift of the 64-bit
        // count to at most 56 bits; the process id tells apart processes that read the same time.
        for (std::size_t i = 0; i < sizeof(bytes); ++i)
            bytes[i] ^= static_cast<unsigned char>((now >> (8 * (i % 8))) ^ (::getpid() >> i));
    }
    // The masks keep the low bits and set the version and variant: 0xff becomes 0x4f in byte 6 and
    // 0xbf in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40); // a version-4 UUID
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::string out;
    char two[3];
    for (const unsigned char b : bytes) {
        std::snprintf(two, sizeof(two), "%02x", b);
        out += two;
    }
    return out;
}

// Uses the system clock, not the steady one, because the event needs seconds since the Unix epoch;
// the fraction is kept.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Replaces the folder name after each prefix, wherever in the path the prefix stands, so that
// reports do not carry user names. The rest of the path is kept.
std::string mask_home_folder(const std::string& path) {
    std::string out = path;
    for (const std::string prefix : {"/home/", "/Users/"}) {
        std::size_t at = 0;
        while ((at = out.find(prefix, at)) != std::string::npos) {
            const std::size_t name_start = at + prefix.size();
            std::size_t name_end = out.find('/', name_start);
            if (name_end == std::string::npos)
                name_end = out.size();
            // An empty name, as in "/home//x", has nothing to hide and is left as it is.
            if (name_end > name_start)
                out.replace(name_start, name_end - name_start, "<name>");
            // Moving past the prefix guarantees progress, and the placeholder holds no slash, so
            // it cannot match again. Starting at the name still finds a second prefix right behind
            // it, as in "/home/a/home/b".
            at = name_start;
        }
    }
    return out;
}

// Invalid UTF-8, which paths and messages may contain, is replaced; the default handler would
// throw and lose the whole report. With indent -1 the text stays on one line and newlines within
// strings are escaped, which the envelope's line framing relies on.
std::string dump_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json frames_json(const std::vector<frame>& innermost_first) {
    nlohmann::json frames = nlohmann::json::array();
    // The service lists the outermost frame first.
    for (auto it = innermost_first.rbegin(); it != innermost_first.rend(); ++it) {
        nlohmann::json f;
        f["instruction_addr"] = hex_address(it->instruction_address);
        if (!it->function.empty())
            f["function"] = it->function;
        if (!it->module.empty()) {
            // Masked and formatted just as in add_modules, so a frame's package and image_addr
            // agree with the entry of its image.
            f["package"] = mask_home_folder(it->module);
            f["image_addr"] = hex_address(it->module_base);
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

nlohmann::json event_json(const event& what, const scope_snapshot& scope,
                          const std::string& event_id, double timestamp) {
    nlohmann::json out = nlohmann::json::object();
    add_common(out, event_id, timestamp, what.level);
    if (!what.logger.empty())
        out["logger"] = what.logger;
    if (!what.message.empty())
        out["message"] = {{"formatted", what.message}};
    if (!what.transaction.empty())
        out["transaction"] = what.transaction;
    if (!what.release.empty())
        out["release"] = what.release;
    if (!what.tags.empty()) {
        nlohmann::json tags = nlohmann::json::object();
        for (const auto& [key, value] : what.tags)
            tags[key] = value;
        out["tags"] = tags;
    }
    // Must follow the release and tags above: add_scope looks at what is already there to let the
    // event's values win.
    add_scope(out, scope);
    if (what.exception) {
        nlohmann::json value;
        value["type"] = what.exception->type;
        value["value"] = what.exception->value;
        value["module"] = what.exception->module;
        if (!what.frames.empty())
            value["stacktrace"] = {{"frames", frames_json(what.frames)}};
        // array() is spelled out because bare braces around a single JSON value may be taken as a
        // copy of it instead of a one-element list.
        out["exception"] = {{"values", nlohmann::json::array({value})}};
    } else if (!what.frames.empty()) {
        // Without an exception to hang them on, the frames go under a thread, marked as not
        // crashed because the program merely reported something.
        nlohmann::json thread;
        thread["current"] = true;
        thread["crashed"] = false;
        thread["stacktrace"] = {{"frames", frames_json(what.frames)}};
        out["threads"] = {{"values", nlohmann::json::array({thread})}};
    }
    add_modules(out, what.frames);
    return out;
}

nlohmann::json crash_event_json(const crash_record& record, const std::vector<frame>& frames,
                                const scope_snapshot& scope, const std::string& event_id) {
    nlohmann::json out = nlohmann::json::object();
    // The time comes from the record, not from now_seconds(), so the event keeps the moment of the
    // crash however much later it is built: 10 s and 500000000 ns give 10.5.
    const double timestamp = static_cast<double>(record.time_seconds) +
                             static_cast<double>(record.time_nanoseconds) / 1e9;
    add_common(out, event_id, timestamp, static_cast<std::int32_t>(level::fatal));
    add_scope(out, scope);

    const char* name = caught_signal_name(record.signal);
    char value_text[160];
    std::snprintf(value_text, sizeof(value_text), "Fatal signal %s (code %d) at address %s", name,
                  record.code, hex_address(record.address).c_str());
    nlohmann::json registers = nlohmann::json::object();
    // The record's count bounds the loop, so it must not exceed the size of its registers array.
    // Registers without a name are left out.
    for (std::size_t i = 0; i < record.register_count; ++i) {
        const std::string reg = register_name(i);
        if (!reg.empty())
            registers[reg] = hex_address(record.registers[i]);
    }
    nlohmann::json stack = {{"frames", frames_json(frames)}};
    if (!registers.empty())
        stack["registers"] = registers;
    nlohmann::json value;
    value["type"] = name;
    value["value"] = value_text;
    value["thread_id"] = record.tid;
    // In a braced list, items that are all pairs beginning with a string make an object. The
    // doubled braces around "signal" are what turn that one pair into an object rather than a
    // two-element array.
    value["mechanism"] = {
        {"type", "signalhandler"},
        {"handled", false},
        {"synthetic", true},
        {"meta", {{"signal", {{"number", record.signal}, {"code", record.code}, {"name", name}}}}}};
    value["stacktrace"] = std::move(stack);
    out["exception"] = {{"values", nlohmann::json::array({value})}};
    add_modules(out, frames);
    return out;
}

std::string make_envelope(const std::string& event_id, const std::string& dsn_text,
                          const nlohmann::json& event,
                          const std::vector<std::filesystem::path>& attachments) {
    std::string out = dump_json({{"event_id", event_id}, {"dsn", dsn_text}});
    out += '\n';
    // Serialised before its header, since the header states the length in bytes of exactly this
    // text.
    const std::string body = dump_json(event);
    out += dump_json({{"type", "event"}, {"length", body.size()}});
    out += '\n';
    out += body;
    out += '\n';
    for (const auto& file : attachments) {
        // The program's own files only: a link in the place of one (to a user's file) is not
        // followed, nor is a FIFO, another user's file or a second name of some other file
        // read; the size is the opened file's.
        // Its folder is walked to from the base that holds it, no link below that base
        // followed, and the file read relative to it.
        std::string bytes;
        std::filesystem::path root;
        std::filesystem::path below;
        open_folder folder;
        // The steps depend on each other from left to right: the split yields root and below,
        // these open the folder, and the file is read through it. If one fails, this attachment is
        // skipped and the envelope still goes out with the others.
        if (!split_at_known_root(file.parent_path(), root, below) ||
            open_program_folder(root, below, false, folder, folder_mode::keep) != 0 ||
            read_private_file_in(folder, file.filename().string(), bytes, max_attachment_bytes) !=
                0)
            continue;
        // The length is that of the bytes just read, so a reader can find the end of contents that
        // hold newlines themselves. The name goes without its folder.
        out += dump_json({{"type", "attachment"},
                          {"length", bytes.size()},
                          {"filename", file.filename().string()}});
        out += '\n';
        out += bytes;
        out += '\n';
    }
    return out;
}

} // namespace ombi::platform::crash_kit::detail
