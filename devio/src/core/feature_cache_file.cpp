#include "devio/core/feature_cache_file.h"

#include "devio/core/byte_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>

#include "devio/core/vexil_report.h"
#include "ombi/platform/file_io.h"
#include "ombi/platform/kit/digest.h"
#include "ombi/platform/known_folders.h"

namespace devio {
namespace {

// The parser descends one level of recursion per element, so the nesting of a file has to be
// bounded inside the parser's own pass: a separate scan would have to tokenize exactly as
// the parser does, and any difference lets a deep file through to overflow the stack. A flag
// bit the parser does not know marks the parses that count; the parser itself reads it as 0.
constexpr int depth_counted_parse = 1 << 24;

// Elements open on this thread in the counted parse now running.
thread_local std::size_t open_elements = 0;

} // namespace
} // namespace devio

namespace rapidxml {

// The parser's element step, unchanged but for the count around the descent into the
// element's content (the only place where the parser recurses).
template <>
template <>
inline xml_node<char>* xml_document<char>::parse_element<devio::depth_counted_parse>(char*& text) {
    constexpr int Flags = devio::depth_counted_parse;
    xml_node<char>* element = this->allocate_node(node_element);

    char* name = text;
    skip<node_name_pred, Flags>(text);
    if (text == name)
        throw parse_error("expected element name", text);
    element->name(name, text - name);

    skip<whitespace_pred, Flags>(text);
    parse_node_attributes<Flags>(text, element);

    if (*text == '>') {
        if (devio::open_elements >= devio::max_cache_xml_depth)
            throw parse_error("elements nest too deep", text);
        ++text;
        ++devio::open_elements;
        struct Close {
            ~Close() { --devio::open_elements; }
        } close;
        parse_node_contents<Flags>(text, element);
    } else if (*text == '/') {
        ++text;
        if (*text != '>')
            throw parse_error("expected >", text);
        ++text;
    } else {
        throw parse_error("expected >", text);
    }

    element->name()[element->name_size()] = '\0';
    return element;
}

} // namespace rapidxml

namespace devio {

namespace {

void set_why(std::string* why, std::string text) {
    if (why)
        *why = std::move(text);
}

std::string errno_text(int err) {
    return std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")";
}

std::string attribute_value(const rapidxml::xml_node<>* node, const char* name) {
    const rapidxml::xml_attribute<>* a = node->first_attribute(name);
    return a ? std::string(a->value(), a->value_size()) : std::string();
}

bool is_vexil_report_id(Byte id) {
    return id == vexil::short_report_id || id == vexil::long_report_id ||
           id == vexil::brennic_report_id;
}

} // namespace

std::string cacheBytesToHex(const std::vector<Byte>& bytes) {
    return bytes_to_hex(bytes);
}

// Stricter than hex_to_bytes: damaged text is refused whole rather than read as fewer bytes,
// since a shortened answer would be taken for the device's.
std::optional<std::vector<Byte>> cacheHexToBytes(std::string_view text) {
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<Byte> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = ombi::platform::digest::hex_digit_value(text[i]);
        const int low = ombi::platform::digest::hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<Byte>(high << 4 | low));
    }
    return bytes;
}

bool isPlausibleCacheEntry(const std::vector<Byte>& cmd, const std::vector<Byte>& rsp) {
    for (const std::vector<Byte>* report : {&cmd, &rsp}) {
        if (report->size() < vexil::head_length || report->size() > max_cache_report_length ||
            !is_vexil_report_id((*report)[0]) || vexil::swid_of((*report)[3]) != cache_swid)
            return false;
    }
    return cmd[1] == rsp[1] && cmd[2] == rsp[2] && cmd[3] == rsp[3];
}

std::optional<FeatureCacheFile> parseFeatureCacheFile(std::string_view text, std::string* why) {
    if (text.size() > max_cache_file_size) {
        set_why(why, "file of " + std::to_string(text.size()) + " bytes is larger than " +
                         std::to_string(max_cache_file_size));
        return std::nullopt;
    }
    if (text.find('\0') != std::string_view::npos) {
        set_why(why, "file holds a NUL byte");
        return std::nullopt;
    }
    // The parser works in place on a terminated copy; the nodes point into it.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    rapidxml::xml_document<> doc;
    try {
        doc.parse<depth_counted_parse>(buffer.data());
    } catch (const rapidxml::parse_error& e) {
        const std::ptrdiff_t at = e.where<char>() ? e.where<char>() - buffer.data() : -1;
        set_why(why, std::string("not well-formed XML: ") + e.what() + " at offset " +
                         std::to_string(at));
        return std::nullopt;
    } catch (const std::exception& e) {
        set_why(why, std::string("XML parser failed: ") + e.what());
        return std::nullopt;
    }

    FeatureCacheFile file;
    const rapidxml::xml_node<>* cache = doc.first_node("cache");
    if (!cache)
        return file;
    file.hasCache = true;
    file.fw = attribute_value(cache, "fw");
    // Firmware information is printable text; a character reference may have put anything
    // else there, which the next write would turn into a file that no longer reads back.
    for (char c : file.fw) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            set_why(why, "firmware information is not printable text");
            return std::nullopt;
        }
    }
    for (const rapidxml::xml_node<>* n = cache->first_node("command"); n;
         n = n->next_sibling("command")) {
        std::optional<std::vector<Byte>> cmd = cacheHexToBytes(attribute_value(n, "cmd"));
        std::optional<std::vector<Byte>> rsp = cacheHexToBytes(attribute_value(n, "rsp"));
        if (!cmd || !rsp || !isPlausibleCacheEntry(*cmd, *rsp)) {
            ++file.dropped;
            continue;
        }
        file.entries.emplace_back(std::move(*cmd), std::move(*rsp));
    }
    return file;
}

// GCC cannot see that the parser's node reads its last attribute only once it has a first
// one, and warns inside the library's inlined code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::string printFeatureCacheFile(const std::string& fw, const std::string& devicePath,
                                  const ResponseTable& table) {
    rapidxml::xml_document<> doc;
    rapidxml::xml_node<>* decl = doc.allocate_node(rapidxml::node_declaration);
    decl->append_attribute(doc.allocate_attribute("version", "1.0"));
    decl->append_attribute(doc.allocate_attribute("encoding", "utf-8"));
    doc.append_node(decl);

    // The printer takes name and value lengths from the node, so stored strings may hold any
    // byte; allocate_string copies them into the document's pool.
    auto text = [&doc](const std::string& s) { return doc.allocate_string(s.data(), s.size()); };
    rapidxml::xml_node<>* cache = doc.allocate_node(rapidxml::node_element, "cache");
    cache->append_attribute(doc.allocate_attribute("fw", text(fw), 0, fw.size()));
    cache->append_attribute(doc.allocate_attribute("path", text(devicePath), 0, devicePath.size()));
    doc.append_node(cache);
    for (const auto& [cmd, rsp] : table) {
        const std::string cmd_hex = cacheBytesToHex(cmd);
        const std::string rsp_hex = cacheBytesToHex(rsp);
        rapidxml::xml_node<>* command = doc.allocate_node(rapidxml::node_element, "command");
        command->append_attribute(doc.allocate_attribute("cmd", text(cmd_hex), 0, cmd_hex.size()));
        command->append_attribute(doc.allocate_attribute("rsp", text(rsp_hex), 0, rsp_hex.size()));
        cache->append_node(command);
    }

    std::string out;
    rapidxml::print(std::back_inserter(out), doc, 0);
    return out;
}
#pragma GCC diagnostic pop

std::string cacheFileName(const std::string& folder, unsigned pid, const std::string& devicePath) {
    char id[16];
    std::snprintf(id, sizeof id, "%X", pid);
    return folder + id + "_" + ombi::platform::digest::sha256_hex(devicePath) + ".xml";
}

std::string genericCacheFileName(const std::string& folder, unsigned pid) {
    char id[16];
    std::snprintf(id, sizeof id, "%X", pid);
    return folder + id + ".xml";
}

std::string defaultCacheFolder(std::string* why) {
    try {
        std::string folder = (ombi::platform::local_app_data_dir() / "devio_cache").string();
        folder.push_back('/');
        return folder;
    } catch (const std::exception& e) {
        set_why(why, e.what());
        return {};
    }
}

CacheFileStatus readCacheFile(const DataFolder& folder, const std::string& name, std::string& text,
                              std::string* why) {
    text.clear();
    int folder_err = 0;
    const std::shared_ptr<const ombi::platform::open_folder> dir =
        folder.open(false, folder_err, why);
    if (!dir)
        return folder_err == ENOENT ? CacheFileStatus::Missing : CacheFileStatus::Refused;
    // Without O_NONBLOCK opening a FIFO would wait for a writer.
    const int fd = ::openat(dir->fd(), name.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        set_why(why, errno_text(err));
        return err == ENOENT ? CacheFileStatus::Missing : CacheFileStatus::Refused;
    }
    struct stat st {};
    CacheFileStatus status = CacheFileStatus::Read;
    if (::fstat(fd, &st) != 0) {
        set_why(why, errno_text(errno));
        status = CacheFileStatus::Refused;
    } else if (!S_ISREG(st.st_mode)) {
        set_why(why, "not a regular file");
        status = CacheFileStatus::Refused;
    } else if (st.st_uid != ::geteuid()) {
        set_why(why, "owned by another user");
        status = CacheFileStatus::Refused;
    } else if (static_cast<std::uintmax_t>(st.st_size) > max_cache_file_size) {
        set_why(why, "larger than " + std::to_string(max_cache_file_size) + " bytes");
        status = CacheFileStatus::Refused;
    }
    char chunk[8192];
    while (status == CacheFileStatus::Read) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            set_why(why, errno_text(errno));
            status = CacheFileStatus::Refused;
        } else if (n == 0) {
            break;
        } else if (text.size() + static_cast<std::size_t>(n) > max_cache_file_size) {
            set_why(why, "grew past " + std::to_string(max_cache_file_size) + " bytes");
            status = CacheFileStatus::Refused;
        } else {
            text.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (status != CacheFileStatus::Read)
        text.clear();
    return status;
}

bool writeCacheFile(const DataFolder& folder, const std::string& name, const std::string& text,
                    std::string* why) {
    // The folder held since it was given (made 0700 now when missing): a link swapped in at its
    // name, or above it, is not followed, and the write follows no link at the file's name.
    int folder_err = 0;
    const std::shared_ptr<const ombi::platform::open_folder> dir =
        folder.open(true, folder_err, why);
    if (!dir)
        return false;
    if (const int err =
            ombi::platform::write_file_atomically_in(*dir, name, text, 0600, folder.path() + name);
        err != 0) {
        set_why(why, errno_text(err));
        return false;
    }
    return true;
}

} // namespace devio
