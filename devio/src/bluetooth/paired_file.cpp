/*
 * Stores the list of paired devices as a small XML file and reads it back. Loading opens the file
 * within a held folder, reads it up to a size limit and passes the text to parsePairedFile, which
 * runs Reader and turns its elements into records. An error text set on the way marks the content
 * as malformed, and load then moves the file aside. Saving goes through formatPairedFile, which
 * sorts and filters, and hands the complete text to one write call. The escaping in
 * appendAttribute and the decoding in Reader must stay matched, since one reads what the other
 * wrote.
 */
#include "devio/bluetooth/paired_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <ombi/platform/file_io.h>

#include "devio/log/xlog.h"

namespace devio::bluetooth {

namespace {

constexpr const char* logTag = "PairingBus";
// Far above any real file (a line per paired device); a larger one is not read into memory.
constexpr std::size_t maxFileSize = 4 * 1024 * 1024;
// Real files are two levels deep; deeper nesting is refused rather than followed.
constexpr int maxDepth = 32;

// A value with a double quote is delimited by apostrophes, others by double quotes. Apostrophes
// inside a value are written as entities in both cases, so the delimiter cannot turn up within it,
// even when a value holds both kinds.
void appendAttribute(std::string& out, const char* name, const std::string& value) {
    const bool hasQuote = value.find('"') != std::string::npos;
    const char quote = hasQuote ? '\'' : '"';
    out += ' ';
    out += name;
    out += '=';
    out += quote;
    for (const char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '\0':
            // XML has no way to write a NUL, not even as a reference: a value that held one
            // would make the whole file unreadable, and every pairing in it lost.
            break;
        default:
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
            // there and pass for a control character. A tab, 0x09, is written with the digits 0
            // and 9, which appendCodePoint reads back as 9.
            if (static_cast<unsigned char>(c) < 0x20) {
                // A raw control character would not read back as itself (line ends and tabs
                // in attributes become blanks), so it goes as a character reference.
                static const char digits[] = "0123456789ABCDEF";
                out += "&#x";
                out += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
                out += digits[static_cast<unsigned char>(c) & 0xF];
                out += ';';
            } else {
                out += c; // a double quote here sits inside apostrophes
            }
        }
    }
    out += quote;
}

// A small reader for the XML this file holds: declarations, comments, elements with
// attributes, text. It keeps only what the file needs: the "device" children of the first
// top-level "devices" element, with their attributes.
struct Element {
    std::vector<std::pair<std::string, std::string>> attributes;
    // Null when the attribute is absent. A repeated attribute is not refused; the first one
    // counts. The pointer is good only while the element's attribute list stays unchanged.
    const std::string* find(const char* name) const {
        for (const auto& a : attributes)
            if (a.first == name)
                return &a.second;
        return nullptr;
    }
};

// Walks the text once with a single cursor, i_, and calls itself for nested elements. t_ only
// refers to the caller's text, which must outlive the reader. An object serves for one read,
// because read moves its result out.
class Reader {
public:
    explicit Reader(std::string_view text) : t_(text) {}

    // Throws std::runtime_error with what is wrong.
    std::vector<Element> read() {
        // No XML document holds a NUL, raw or as a reference.
        if (t_.find('\0') != std::string_view::npos)
            fail("NUL character in the file");
        // A UTF-8 byte order mark is stepped over; otherwise the first check for an opening
        // bracket would fail on it.
        if (t_.substr(0, 3) == "\xEF\xBB\xBF")
            i_ = 3;
        bool rootSeen = false;
        for (;;) {
            skipSpace();
            if (i_ >= t_.size())
                break;
            // Stray text is refused at the top level, while text inside an element is passed over.
            if (!at("<"))
                fail("expected <");
            if (skipMarkup())
                continue;
            // Other top-level elements, a second "devices" among them, must still be well formed
            // but yield no devices.
            const bool isRoot = !rootSeen && nameAhead() == "devices";
            if (isRoot)
                rootSeen = true;
            element(0, isRoot ? Mode::root : Mode::ignore, nullptr);
        }
        // An empty file, or one with only comments, is thus malformed rather than a list of no
        // devices. formatPairedFile writes an empty element for that case.
        if (!anyElement_)
            fail("expected an element");
        return std::move(devices_);
    }

private:
    enum class Mode { ignore, root, device };

    // Reports where the cursor stands, so the helpers leave it at the trouble spot. Being
    // noreturn, it also lets appendCodePoint leave its digit unset on the failing branch.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(what + " at byte " + std::to_string(i_));
    }
    // Needs i_ to be at most t_.size(), as substr throws beyond that. Near the end substr gives a
    // shorter view, so the comparison simply fails.
    bool at(std::string_view s) const { return t_.substr(i_, s.size()) == s; }
    static bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    void skipSpace() {
        while (i_ < t_.size() && space(t_[i_]))
            ++i_;
    }
    // Moves the cursor only when the end mark is found, so an error still names the place where
    // the search began.
    void skipPast(std::string_view end, const char* what) {
        const std::size_t found = t_.find(end, i_);
        if (found == std::string_view::npos)
            fail(std::string("unterminated ") + what);
        i_ = found + end.size();
    }
    // Declarations, processing instructions, comments, CDATA and DOCTYPE: skipped.
    bool skipMarkup() {
        if (at("<?")) {
            skipPast("?>", "declaration");
            return true;
        }
        if (at("<!--")) {
            // Stepping past the opening first keeps its own dashes from being taken for part of
            // the end mark.
            i_ += 4;
            skipPast("-->", "comment");
            return true;
        }
        if (at("<![CDATA[")) {
            skipPast("]]>", "CDATA section");
            return true;
        }
        // Has to come after the comment and CDATA tests: their openings match this one too, and
        // would then end at the first closing bracket inside them.
        if (at("<!")) {
            skipPast(">", "declaration");
            return true;
        }
        return false;
    }
    // A name runs up to one of these delimiters. This is looser than XML's own rule, which
    // restricts the characters further.
    static bool nameChar(char c) {
        return !space(c) && c != '/' && c != '>' && c != '=' && c != '<' && c != '"' && c != '\'' &&
               c != '&';
    }
    // Peeks at the tag name without moving the cursor, so the mode can be chosen before element
    // consumes the tag. The cursor must be on the opening bracket.
    std::string_view nameAhead() const {
        std::size_t j = i_ + 1;
        while (j < t_.size() && nameChar(t_[j]))
            ++j;
        return t_.substr(i_ + 1, j - i_ - 1);
    }
    std::string_view name() {
        const std::size_t start = i_;
        while (i_ < t_.size() && nameChar(t_[i_]))
            ++i_;
        if (i_ == start)
            fail("expected element or attribute name");
        return t_.substr(start, i_ - start);
    }
    // Turns entities back into characters. Unknown ones are kept as written, while a bad character
    // reference fails the whole file.
    std::string decode(std::string_view raw) {
        std::string out;
        out.reserve(raw.size());
        for (std::size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] != '&') {
                out += raw[k];
                continue;
            }
            const std::size_t end = raw.find(';', k);
            // Allows up to nine characters between the ampersand and the semicolon. The highest
            // code point, written #x10FFFF, takes eight.
            if (end == std::string_view::npos || end - k > 10) {
                out += '&'; // a bare ampersand is kept as it stands
                continue;
            }
            const std::string_view entity = raw.substr(k + 1, end - k - 1);
            if (entity == "amp")
                out += '&';
            else if (entity == "lt")
                out += '<';
            else if (entity == "gt")
                out += '>';
            else if (entity == "quot")
                out += '"';
            else if (entity == "apos")
                out += '\'';
            else if (entity.size() >= 2 && entity[0] == '#')
                appendCodePoint(out, entity);
            else {
                // Only the ampersand is emitted and k stays put, so the rest of the unknown entity
                // follows as ordinary characters.
                out += '&';
                continue;
            }
            // Leaves k on the semicolon, and the loop's own increment then steps over it.
            k = end;
        }
        return out;
    }
    // Expects the entity without its ampersand and semicolon, starting with # and at least two
    // characters long; decode checks that. Appends the code point as UTF-8.
    void appendCodePoint(std::string& out, std::string_view entity) {
        const bool hex = entity[1] == 'x' || entity[1] == 'X';
        const std::string_view digits = entity.substr(hex ? 2 : 1);
        unsigned long cp = 0;
        if (digits.empty())
            fail("empty character reference");
        for (const char c : digits) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                fail("bad character reference");
            cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
            // Checked after each digit, so cp cannot overflow however many digits come: the
            // largest value reached is 0x10FFFF * 16 + 15, which fits in 32 bits.
            if (cp > 0x10FFFF)
                fail("character reference out of range");
        }
        // Surrogates have no UTF-8 form. Zero is refused here because the search for NUL in read
        // sees only raw bytes, not references.
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
            fail("character reference out of range");
        // The ranges take one to four bytes, with six bits in each byte after the first. 0xE9 is
        // below 0x800, so it becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // At '<' of a start tag.
    void element(int depth, Mode mode, Element* into) {
        // Top-level elements have depth 0, so depths 0 to 32 pass. The limit bounds the recursion,
        // and with it the stack that a deeply nested file can use.
        if (depth > maxDepth)
            fail("elements nested too deep");
        anyElement_ = true;
        ++i_;
        const std::string_view tag = name();
        Element attributes;
        for (;;) {
            // Remembered to tell whether any space was skipped. An end of tag may follow a value
            // directly, but a second attribute may not: a="1"b="2" is refused.
            const std::size_t before = i_;
            skipSpace();
            if (i_ >= t_.size())
                fail("unterminated start tag");
            if (at("/>")) {
                i_ += 2;
                finish(mode, std::move(attributes));
                return;
            }
            if (at(">")) {
                ++i_;
                break;
            }
            if (i_ == before)
                fail("expected white space before an attribute");
            std::string key(name());
            skipSpace();
            if (!at("="))
                fail("expected =");
            ++i_;
            skipSpace();
            if (i_ >= t_.size() || (t_[i_] != '"' && t_[i_] != '\''))
                fail("expected ' or \"");
            const char quote = t_[i_++];
            // Only the kind of quote that opened the value ends it, so the other kind may stand
            // inside.
            const std::size_t end = t_.find(quote, i_);
            if (end == std::string_view::npos)
                fail("unterminated attribute value");
            const std::string_view raw = t_.substr(i_, end - i_);
            // XML forbids this character in a value. The test also catches a missing end quote
            // when the value runs on into the next tag.
            if (raw.find('<') != std::string_view::npos)
                fail("< in an attribute value");
            // Attributes of other elements are checked for shape only. They are not decoded, so a
            // bad character reference there does not fail the file.
            if (mode == Mode::device)
                attributes.attributes.emplace_back(std::move(key), decode(raw));
            i_ = end + 1;
        }
        // Content up to the end tag.
        for (;;) {
            // Jumps over text to the next tag, end tag or other markup. The end tag is tested
            // first, since its slash would leave a child element without a name.
            const std::size_t lt = t_.find('<', i_);
            if (lt == std::string_view::npos)
                fail("expected </" + std::string(tag) + ">");
            i_ = lt;
            if (at("</")) {
                i_ += 2;
                const std::size_t start = i_;
                while (i_ < t_.size() && nameChar(t_[i_]))
                    ++i_;
                if (t_.substr(start, i_ - start) != tag)
                    fail("invalid closing tag name");
                skipSpace();
                if (!at(">"))
                    fail("expected >");
                ++i_;
                finish(mode, std::move(attributes));
                return;
            }
            if (skipMarkup())
                continue;
            // Only direct children of the root count: a "device" inside another "device" is read
            // in ignore mode and dropped.
            const Mode child =
                mode == Mode::root && nameAhead() == "device" ? Mode::device : Mode::ignore;
            element(depth + 1, child, into);
        }
    }
    // Reached from both ways an element can end, self-closed or with an end tag, so devices_ keeps
    // the order of the file.
    void finish(Mode mode, Element&& e) {
        if (mode == Mode::device)
            devices_.push_back(std::move(e));
    }

    std::string_view t_;
    std::size_t i_ = 0;
    bool anyElement_ = false;
    std::vector<Element> devices_;
};

} // namespace

// Takes the list by value, so sorting leaves the caller's order alone. The sort is stable: of
// several entries with one path, the earliest given that has a radio is written.
std::string formatPairedFile(std::vector<PairedDevice> devices) {
    std::stable_sort(devices.begin(), devices.end(),
                     [](const PairedDevice& a, const PairedDevice& b) { return a.path < b.path; });
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    std::string body;
    const std::string* last = nullptr;
    for (const PairedDevice& d : devices) {
        // An entry without a radio is skipped before last is set, so it does not shadow a later
        // entry with the same path that has one.
        if (d.radio.empty() || (last && *last == d.path))
            continue;
        last = &d.path;
        char pid[24];
        // Hexadecimal without a prefix, as parsePairedPid expects: 500 is written as 1F4. A 64-bit
        // value needs 16 digits and the closing NUL, within the 24 bytes.
        std::snprintf(pid, sizeof pid, "%lX", d.pid);
        body += "\t<device";
        appendAttribute(body, "path", d.path);
        appendAttribute(body, "pid", pid);
        appendAttribute(body, "name", d.name);
        appendAttribute(body, "radio", d.radio);
        appendAttribute(body, "interface", d.interface);
        body += "/>\n";
    }
    if (body.empty())
        return out + "<devices/>\n";
    return out + "<devices>\n" + body + "</devices>\n";
}

// Reads base 16, so "1F4" gives 1 * 256 + 15 * 16 + 4 = 500. stoul throws when there are no digits
// or the number does not fit, and both become nullopt. It stops at the first character that is not
// a digit, so what follows is not looked at.
std::optional<unsigned long> parsePairedPid(const std::string& text) {
    try {
        return std::stoul(text, nullptr, 16);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Damage has two grades. A device element that lacks an attribute is counted and skipped, while
// bad syntax or a bad pid sets the error for the whole content.
PairedFileContent parsePairedFile(std::string_view text) {
    PairedFileContent content;
    std::vector<Element> elements;
    try {
        elements = Reader(text).read();
    } catch (const std::exception& e) {
        content.error = e.what();
        xlog_print(logTag, xlog_level_error, __PRETTY_FUNCTION__, "paired.xml is malformed: %s",
                   content.error.c_str());
        return content;
    }
    for (const Element& e : elements) {
        const std::string* path = e.find("path");
        const std::string* pid = e.find("pid");
        const std::string* name = e.find("name");
        const std::string* radio = e.find("radio");
        const std::string* interface = e.find("interface");
        // Only presence is tested; an attribute with an empty value passes.
        if (!path || !pid || !name || !radio || !interface) {
            ++content.skipped;
            xlog_print(logTag, xlog_level_warning, __PRETTY_FUNCTION__,
                       "paired.xml: a device element without all five attributes is skipped "
                       "(path=%s)",
                       path ? path->c_str() : "(null)");
            continue;
        }
        const auto number = parsePairedPid(*pid);
        if (!number) {
            // Devices read before this one stay in the content, but the error marks it as
            // malformed all the same.
            content.error = "bad pid \"" + *pid + "\" of " + *path;
            xlog_print(logTag, xlog_level_error, __PRETTY_FUNCTION__, "paired.xml is malformed: %s",
                       content.error.c_str());
            return content;
        }
        content.devices.push_back({*path, *number, *name, *radio, *interface});
    }
    return content;
}

PairedFile::PairedFile(DataFolder directory)
    : folder_(std::move(directory)),
      path_(folder_.empty() ? std::string() : folder_.path() + fileName) {}

// Content without an error does not prove that a file was read: with no path, no folder, no file,
// or a file that cannot be opened, the result is empty and has no error.
PairedFileContent PairedFile::load() const {
    PairedFileContent content;
    if (path_.empty())
        return content;
    std::string why;
    int err = 0;
    // Does not create the folder, unlike save. A missing one is ordinary before anything has been
    // saved, so it is not logged.
    const std::shared_ptr<const ombi::platform::open_folder> dir = folder_.open(false, err, &why);
    if (!dir) {
        if (err != ENOENT)
            xlog_print(logTag, xlog_level_error, __PRETTY_FUNCTION__, "cannot read %s: %s",
                       path_.c_str(), why.c_str());
        return content;
    }
    // The bus's queue runs this: without O_NONBLOCK a FIFO in the file's place would hold the
    // open until some writer came, and every call of the bus behind it.
    const int fd =
        ::openat(dir->fd(), fileName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    // Copied at once, because the calls made while logging may change errno.
    err = errno;
    if (fd < 0) {
        // With O_NOFOLLOW, this is the error that open gives when the last part of the path is a
        // symbolic link.
        if (err == ELOOP)
            xlog_print(logTag, xlog_level_error, __PRETTY_FUNCTION__,
                       "cannot read %s: it is a symbolic link", path_.c_str());
        else if (err != ENOENT)
            xlog_print(logTag, xlog_level_warning, __PRETTY_FUNCTION__, "cannot open %s: %s",
                       path_.c_str(), std::strerror(err));
        return content;
    }
    std::string text;
    struct stat st {};
    // Asks about the open descriptor rather than the path, so the answer holds for the very file
    // that is read below. It turns away the FIFOs and directories that the open itself lets
    // through.
    bool readable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!readable) {
        content.error = "not a regular file";
    } else if (static_cast<std::size_t>(st.st_size) > maxFileSize) {
        content.error = "larger than " + std::to_string(maxFileSize) + " bytes";
    } else {
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                content.error = std::string("read failed: ") + std::strerror(errno);
                break;
            }
            if (n == 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
            // Checked again while reading, as the file may have grown since fstat. The text goes
            // past the limit by at most one buffer of 8192 bytes.
            if (text.size() > maxFileSize) {
                content.error = "larger than " + std::to_string(maxFileSize) + " bytes";
                break;
            }
        }
    }
    ::close(fd);
    // A file that was refused or not fully read is not parsed, so its own error is kept.
    if (content.wellFormed())
        content = parsePairedFile(text);
    else
        xlog_print(logTag, xlog_level_error, __PRETTY_FUNCTION__, "%s is malformed: %s",
                   path_.c_str(), content.error.c_str());
    // Tested anew, since parsing may have set the error. Moving the file away keeps the next save
    // from replacing it; the error stays in the returned content, so the caller can still tell.
    if (!content.wellFormed()) {
        // Serves the log line only; the move itself works from the file name and the suffix.
        const std::string aside = path_ + malformedSuffix;
        // Earlier copies are kept under numbered names rather than written over; the move is
        // made within the held folder.
        if (ombi::platform::move_aside_damaged_in(*dir, fileName, malformedSuffix, folder_.path()))
            xlog_print(logTag, xlog_level_warning, __PRETTY_FUNCTION__,
                       "moved the malformed %s aside to %s", path_.c_str(), aside.c_str());
        else
            xlog_print(logTag, xlog_level_error, __PRETTY_FUNCTION__, "cannot move %s aside",
                       path_.c_str());
    }
    return content;
}

// Returns true only after the write has succeeded. That does not mean each device given was
// written, as formatPairedFile leaves out those without a radio and repeated paths.
bool PairedFile::save(const std::vector<PairedDevice>& devices) const {
    if (path_.empty()) {
        xlog_print(logTag, xlog_level_info, __PRETTY_FUNCTION__, "data cache path is empty");
        return false;
    }
    // The folder held since it was given, made (0700) now when missing: a link swapped in at its
    // name, or above it, is not followed.
    std::string why;
    int err = 0;
    const std::shared_ptr<const ombi::platform::open_folder> dir = folder_.open(true, err, &why);
    if (!dir) {
        xlog_print(logTag, xlog_level_error, __PRETTY_FUNCTION__, "cannot write %s: %s",
                   path_.c_str(), why.c_str());
        return false;
    }
    const std::string text = formatPairedFile(devices);
    // The result is an error number, with zero for success. Mode 0600 lets only the owner read and
    // write the file.
    if (const int error =
            ombi::platform::write_file_atomically_in(*dir, fileName, text, 0600, path_);
        error != 0) {
        xlog_print(logTag, xlog_level_error, __PRETTY_FUNCTION__, "cannot write %s: %s",
                   path_.c_str(), std::strerror(error));
        return false;
    }
    xlog_print(logTag, xlog_level_info, __PRETTY_FUNCTION__, "wrote paired cache to file %s",
               path_.c_str());
    return true;
}

} // namespace devio::bluetooth
