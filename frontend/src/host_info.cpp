/*
 * Collects processor, load, display adapter and screen facts as text, from files under a proc and
 * a sys root and from Qt's primary screen. Small readers fetch a bounded amount of a file,
 * validators turn it into clean text or numbers, and collect() assembles the result. The processor
 * blocks are parsed first, because the package list, the fallback clock speed and the load
 * percentage all depend on them. A source that is absent or malformed leaves its field empty and
 * the others go on. Facts that exist once per package or adapter are joined with newlines.
 */
#include "host_info.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QString>

#include "ombi/util/logging.h"

namespace ombi::frontend {

namespace {

namespace fs = std::filesystem;

constexpr const char* host_info_channel = "frontend";
// /proc/cpuinfo of a machine with hundreds of cores stays below this; only whole lines of what
// fits are used.
constexpr std::size_t host_info_max_cpuinfo = 1024 * 1024;
// A sysfs attribute or /proc/loadavg: one short line.
constexpr std::size_t host_info_max_attribute = 4096;
// A longer cpuinfo line is skipped whole, so its key is then missing from the block.
constexpr std::size_t host_info_max_line = 4096;
// Counted in UTF-8 bytes after cleaning; a longer value is refused, not shortened.
constexpr std::size_t host_info_max_value = 256;
constexpr std::size_t host_info_max_adapters = 16;

// The file's first `limit` bytes; empty (logged) when it cannot be read or is no regular
// file (a FIFO or a device would hold the GUI thread). `cut` tells whether more was there.
std::optional<std::string> host_info_read(const fs::path& file, std::size_t limit, bool& cut) {
    // Set before the early returns, so the caller's flag is defined on failure too.
    cut = false;
    // O_NONBLOCK makes opening a FIFO without a writer return at once, so the type check below
    // gets its turn. O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt; // absent on this machine: nothing to say
    struct stat st {};
    // Checked on the open descriptor, not on the path, so the file tested is the very one that is
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        OMBI_LOG_WARNING(host_info_channel, "host info: %s is not a regular file: not read\n",
                         file.c_str());
        return std::nullopt;
    }
    // One byte more than the limit tells a file that just fits from a longer one. With a limit of
    // 4096, a file of 4096 bytes leaves `cut` false, while 4097 bytes set it and the extra byte is
    // dropped.
    std::string text(limit + 1, '\0');
    std::size_t got = 0;
    // Reads until end of file or a full buffer, since one read may return less than asked for. The
    // size from fstat is no help: proc files commonly report zero.
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            OMBI_LOG_WARNING(host_info_channel, "host info: cannot read %s: %s\n", file.c_str(),
                             std::strerror(errno));
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > limit) {
        cut = true;
        got = limit;
    }
    text.resize(got);
    return text;
}

// Returns an owned string, so the result outlives the buffer the view points into.
std::string host_info_trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Text as it may go into the analytics record: valid UTF-8 (bad bytes become U+FFFD), no
// control characters, not longer than a value of this kind can be. Empty when it is.
std::string host_info_clean(std::string_view raw, const char* what) {
    QString text = QString::fromUtf8(raw.data(), static_cast<int>(raw.size()));
    // Control characters go before trimming and measuring. Inner tabs and newlines vanish without
    // a replacement, so "a\tb" becomes "ab"; this also keeps a value from containing the newline
    // that host_info_join uses as separator.
    text.remove(QRegularExpression("[\\x00-\\x1F\\x7F]"));
    const std::string out = host_info_trim(text.toStdString());
    if (out.size() > host_info_max_value) {
        OMBI_LOG_WARNING(host_info_channel, "host info: %s of %zu bytes refused\n", what,
                         out.size());
        return {};
    }
    return out;
}

// A whole number of at most 18 digits, nothing else around it but blanks.
std::optional<unsigned long long> host_info_number(std::string_view raw, const char* what) {
    const std::string text = host_info_trim(raw);
    // Eighteen digits stay below 10^18 and fit unsigned long long, so std::stoull cannot throw.
    // The digit test also shuts out signs, which std::stoull would accept.
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // The excerpt is cut to 64 bytes first. Even if each bad byte grows to a three-byte
        // U+FFFD, that makes 192 bytes, below the limit at which host_info_clean would log a
        // refusal of its own.
        OMBI_LOG_WARNING(host_info_channel, "host info: %s is no number: \"%s\"\n", what,
                         host_info_clean(text.substr(0, 64), what).c_str());
        return std::nullopt;
    }
    return std::stoull(text);
}

// "2394.454" and the like: the whole part, when the text is digits with at most one point.
std::optional<unsigned long long> host_info_decimal(std::string_view raw, const char* what) {
    const std::string text = host_info_trim(raw);
    // Splits at the first point, so "1.2.3" leaves "2.3" as the fraction and fails the digit test.
    // "5." passes as 5, ".5" is refused for its empty whole part.
    const auto point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || !digits(fraction) || fraction.size() > 18) {
        OMBI_LOG_WARNING(host_info_channel, "host info: %s is no decimal number: \"%s\"\n", what,
                         host_info_clean(text.substr(0, 64), what).c_str());
        return std::nullopt;
    }
    // The digits of the whole part are checked here; the fraction is dropped, not rounded, so
    // "2394.954" gives 2394.
    return host_info_number(whole, what);
}

// Refuses an overlong file altogether, unlike the cpuinfo reader: a number cut in the middle would
// still look like a number.
std::optional<std::string> host_info_attribute(const fs::path& file) {
    bool cut = false;
    auto text = host_info_read(file, host_info_max_attribute, cut);
    if (text && cut) {
        OMBI_LOG_WARNING(host_info_channel, "host info: %s is longer than %zu bytes: not used\n",
                         file.c_str(), host_info_max_attribute);
        return std::nullopt;
    }
    return text;
}

// Empty entries are skipped, so {"a", "", "b"} gives "a\nb". The lines of two joined fields
// therefore need not belong to the same package or adapter.
std::string host_info_join(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& v : values) {
        if (v.empty())
            continue;
        if (!out.empty())
            out += "\n";
        out += v;
    }
    return out;
}

// One block of /proc/cpuinfo per logical processor, its "key : value" lines.
using host_info_block = std::map<std::string, std::string>;

// Returns an empty vector when the file cannot be read; callers must test for that before using
// front() or dividing by the size.
std::vector<host_info_block> host_info_cpuinfo(const fs::path& proc_root) {
    bool cut = false;
    const auto text = host_info_read(proc_root / "cpuinfo", host_info_max_cpuinfo, cut);
    std::vector<host_info_block> blocks;
    if (!text)
        return blocks;
    std::string_view rest = *text;
    if (cut) {
        OMBI_LOG_WARNING(host_info_channel,
                         "host info: cpuinfo longer than %zu bytes: only its first part is read\n",
                         host_info_max_cpuinfo);
        // The cut may fall inside a line, so everything after the last newline is discarded.
        // Without any newline nothing is used.
        const auto last = rest.rfind('\n');
        rest = last == std::string_view::npos ? std::string_view() : rest.substr(0, last);
    }
    // One open block exists from the start, which keeps blocks.back() valid throughout the loop.
    blocks.emplace_back();
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // A blank line closes the current block. Several in a row open no further ones, because a
        // new block is added only after one that holds a key.
        if (host_info_trim(line).empty()) {
            if (!blocks.back().empty())
                blocks.emplace_back();
            continue;
        }
        if (line.size() > host_info_max_line)
            continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string key = host_info_trim(line.substr(0, colon));
        // The first occurrence of a key within a block wins. The value is kept raw here and
        // cleaned when host_info_field fetches it.
        if (!key.empty() && !blocks.back().count(key))
            blocks.back()[key] = std::string(line.substr(colon + 1));
    }
    // The blank line after the last processor leaves an empty block open; it must go, since the
    // number of blocks is the divisor for the load percentage.
    if (blocks.back().empty())
        blocks.pop_back();
    return blocks;
}

// A missing key and a refused value both give an empty string.
std::string host_info_field(const host_info_block& block, const char* key) {
    const auto it = block.find(key);
    return it == block.end() ? std::string() : host_info_clean(it->second, key);
}

// The cpufreq value in kHz as MHz text.
std::string host_info_mhz(const fs::path& file, const char* what) {
    const auto text = host_info_attribute(file);
    if (!text)
        return {};
    const auto khz = host_info_number(*text, what);
    // Integer division drops the remainder: 2394454 kHz becomes "2394".
    return khz ? std::to_string(*khz / 1000) : std::string();
}

// The keys are lower case and compared exactly; an id that is not listed is returned unchanged.
std::string host_info_vendor_name(const std::string& id) {
    static const std::map<std::string, std::string> names = {
        {"0x8086", "Intel Corporation"},
        {"0x1002", "Advanced Micro Devices, Inc."},
        {"0x10de", "NVIDIA"},
        {"0x1af4", "Red Hat, Inc."},
        {"0x15ad", "VMware"},
        {"0x1234", "QEMU"},
        {"0x80ee", "InnoTek Systemberatung GmbH"},
        {"0x5143", "Qualcomm"},
    };
    const auto it = names.find(id);
    return it == names.end() ? id : it->second;
}

// "card0", "card1": the adapters; "card0-HDMI-A-1" and the like are their connectors.
std::vector<fs::path> host_info_cards(const fs::path& sys_root) {
    std::vector<std::pair<unsigned long, fs::path>> found;
    std::error_code ec;
    // With the error_code overloads a missing directory or a failed step ends the loop instead of
    // throwing, and the adapters found so far are kept.
    for (fs::directory_iterator it(sys_root / "class" / "drm", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // "card" plus one to five digits. The upper bound keeps the number at 99999 or below, so
        // std::stoul cannot overflow.
        if (name.size() < 5 || name.size() > 9 || name.compare(0, 4, "card") != 0 ||
            !std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        found.emplace_back(std::stoul(name.substr(4)), it->path());
    }
    // Directory order is unspecified. Sorting by number puts card2 before card10, and doing it
    // before the cap keeps the lowest-numbered adapters.
    std::sort(found.begin(), found.end());
    if (found.size() > host_info_max_adapters) {
        OMBI_LOG_WARNING(host_info_channel, "host info: %zu display adapters, the first %zu used\n",
                         found.size(), host_info_max_adapters);
        found.resize(host_info_max_adapters);
    }
    std::vector<fs::path> cards;
    for (auto& f : found)
        cards.push_back(std::move(f.second));
    return cards;
}

// Finds the first line that starts with the key and "="; including the sign keeps a longer key
// with the same beginning from matching. Empty when there is no such line.
std::string host_info_uevent(const std::string& uevent, const char* key) {
    const std::string prefix = std::string(key) + "=";
    std::size_t start = 0;
    while (start < uevent.size()) {
        auto end = uevent.find('\n', start);
        if (end == std::string::npos)
            end = uevent.size();
        // The prefix holds no newline, so a match lies within the line and the length computed
        // below cannot go negative.
        if (uevent.compare(start, prefix.size(), prefix) == 0)
            return host_info_clean(
                uevent.substr(start + prefix.size(), end - start - prefix.size()), key);
        start = end + 1;
    }
    return {};
}

} // namespace

// Starts from default sources and adds the live screen. It asks QGuiApplication, so it belongs on
// the GUI thread; the overload that takes sources does not query Qt for a screen.
host_info host_info::collect() {
    host_info_sources sources;
    sources.screen = primary_screen();
    return collect(sources);
}

std::optional<host_info_screen> host_info::primary_screen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return std::nullopt;
    host_info_screen s;
    s.bits_per_pixel = screen->depth();
    // Qt's geometry is in device-independent pixels. Multiplying by the ratio restores physical
    // ones: 1280 at a ratio of 1.5 gives 1920.
    const qreal ratio = screen->devicePixelRatio();
    s.width = qRound(screen->geometry().width() * ratio);
    s.height = qRound(screen->geometry().height() * ratio);
    s.refresh_rate = screen->refreshRate();
    return s;
}

host_info host_info::collect(const host_info_sources& sources) {
    host_info info;
    const std::vector<host_info_block> blocks = host_info_cpuinfo(sources.proc_root);

    // One entry per processor package, as the first of its logical processors tells it.
    std::vector<const host_info_block*> packages;
    // Ids of packages already taken; a linear search is enough for so few.
    std::vector<std::string> seen;
    for (const auto& block : blocks) {
        // Processors with ids 0, 0, 1, 1 give two packages. Blocks without this key all share the
        // empty id and so count as one package.
        const std::string id = host_info_field(block, "physical id");
        if (std::find(seen.begin(), seen.end(), id) != seen.end())
            continue;
        seen.push_back(id);
        // Points into `blocks`, which is const and outlives the list, so the pointers stay valid.
        packages.push_back(&block);
    }
    std::vector<std::string> family, manufacturer, name, cores;
    for (const host_info_block* p : packages) {
        family.push_back(host_info_field(*p, "cpu family"));
        manufacturer.push_back(host_info_field(*p, "vendor_id"));
        name.push_back(host_info_field(*p, "model name"));
        const std::string count = host_info_field(*p, "cpu cores");
        // The number is parsed merely as a check; the original text is what gets stored.
        cores.push_back(count.empty() || !host_info_number(count, "cpu cores") ? "" : count);
    }
    info.family = host_info_join(family);
    info.manufacturer = host_info_join(manufacturer);
    info.name = host_info_join(name);
    info.number_of_cores = host_info_join(cores);

    // The first processor's frequencies stand for the whole machine.
    const fs::path cpufreq = sources.sys_root / "devices/system/cpu/cpu0/cpufreq";
    info.current_clock_speed = host_info_mhz(cpufreq / "scaling_cur_freq", "scaling_cur_freq");
    if (info.current_clock_speed.empty() && !blocks.empty()) {
        // Virtual machines often have no cpufreq; the kernel's own figure then.
        const std::string mhz = host_info_field(blocks.front(), "cpu MHz");
        if (!mhz.empty())
            if (const auto whole = host_info_decimal(mhz, "cpu MHz"))
                info.current_clock_speed = std::to_string(*whole);
    }
    // No fallback here: without cpufreq the maximum stays empty.
    info.max_clock_speed = host_info_mhz(cpufreq / "cpuinfo_max_freq", "cpuinfo_max_freq");

    // The run queue over the last minute against the processors there are, as a percentage.
    if (const auto loadavg = host_info_attribute(sources.proc_root / "loadavg");
        loadavg && !blocks.empty()) {
        // The first field of loadavg is the one-minute average, as in "3.25 2.10 1.80 2/512 4321".
        const std::string first = loadavg->substr(0, loadavg->find(' '));
        const auto point = first.find('.');
        const auto whole = host_info_decimal(first, "loadavg");
        if (whole) {
            std::string fraction = point == std::string::npos ? "" : first.substr(point + 1);
            // Pads or cuts to exactly two digits, so "5" counts as 50 hundredths and not as 5.
            fraction = (fraction + "00").substr(0, 2);
            const unsigned long long hundredths = *whole * 100 + std::stoull(fraction);
            // A load of 3.25 on 4 processors is 325 / 4 = 81 percent; 9.00 would be 225 and is
            // capped at 100. The check for empty blocks above rules out division by zero.
            const unsigned long long percent =
                std::min<unsigned long long>(100, hundredths / blocks.size());
            info.load_percentage = std::to_string(percent);
        }
    }

    std::vector<std::string> vendor, driver, processor, ram;
    for (const fs::path& card : host_info_cards(sources.sys_root)) {
        const fs::path device = card / "device";
        // An adapter without this file adds no entry and a malformed id adds an empty one; after
        // joining, both look the same.
        if (const auto id = host_info_attribute(device / "vendor")) {
            // A PCI vendor id: "0x" and four hexadecimal digits, nothing else.
            const std::string text = host_info_trim(*id);
            const bool well_formed = text.size() == 6 && text.compare(0, 2, "0x") == 0 &&
                                     std::all_of(text.begin() + 2, text.end(), [](char c) {
                                         // The cast matters: passing a negative char to
                                         // std::isxdigit is undefined.
                                         return std::isxdigit(static_cast<unsigned char>(c));
                                     });
            if (!well_formed)
                OMBI_LOG_WARNING(host_info_channel, "host info: %s is no PCI vendor id\n",
                                 (device / "vendor").c_str());
            vendor.push_back(well_formed ? host_info_vendor_name(text) : "");
        }
        if (const auto uevent = host_info_attribute(device / "uevent")) {
            driver.push_back(host_info_uevent(*uevent, "DRIVER"));
            // This is the id pair the kernel reports, not a product name.
            processor.push_back(host_info_uevent(*uevent, "PCI_ID"));
        }
        // In bytes. Many drivers do not offer this file, so adapter_ram can have fewer lines than
        // video_name.
        if (const auto vram = host_info_attribute(device / "mem_info_vram_total"))
            if (const auto bytes = host_info_number(*vram, "mem_info_vram_total"))
                ram.push_back(std::to_string(*bytes));
    }
    info.adapter_compatibility = host_info_join(vendor);
    info.video_name = host_info_join(driver);
    info.video_processor = host_info_join(processor);
    info.adapter_ram = host_info_join(ram);

    // Without a screen the four display fields stay empty.
    if (sources.screen) {
        const host_info_screen& s = *sources.screen;
        if (s.bits_per_pixel > 0)
            info.bits_per_pixel = std::to_string(s.bits_per_pixel);
        // Both dimensions are set or neither, so a reader never meets half a resolution.
        if (s.width > 0 && s.height > 0) {
            info.horizontal_resolution = std::to_string(s.width);
            info.vertical_resolution = std::to_string(s.height);
        }
        // The range keeps the rounded value well inside int and also rejects NaN, for which both
        // comparisons are false. A rate of 59.94 is stored as "60".
        if (s.refresh_rate > 0 && s.refresh_rate < 10000)
            info.refresh_rate = std::to_string(qRound(s.refresh_rate));
    }
    return info;
}

} // namespace ombi::frontend
