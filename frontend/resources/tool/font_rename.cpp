/*
 * Gives a font file a new family name by building a fresh name table and pointing the font's table
 * directory at it. The file is read whole and its big-endian fields are checked against its size
 * before they are used. Names that don't carry the family are kept byte for byte, and three new
 * ones are added. The new table is appended, so no other table moves. The output is opened only
 * after all this, so a malformed input leaves an existing output file alone.
 */
#include "font_rename.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <tuple>
#include <vector>

#include <QByteArray>
#include <QFile>

// The embedded fallback font shares its family name with a font of the same package that a
// system may have installed with far fewer glyphs (no Korean). Fonts are matched by family, so
// the system's copy could be taken for ours; under a name of its own it cannot.
namespace {

// Returns 1, the failure result of the caller, so that a check can report and return in one
// statement.
int font_rename_fail(const QString& message) {
    std::fprintf(stderr, "resource_tool: %s\n", message.toLocal8Bit().constData());
    return 1;
}

// The bytes go through uint8_t because a signed char from 0x80 up would spread its sign over the
// high bits. The caller makes sure that at + 1 lies inside the data.
std::uint32_t font_rename_u16(const QByteArray& data, int at) {
    return (std::uint32_t(std::uint8_t(data[at])) << 8) | std::uint8_t(data[at + 1]);
}

std::uint32_t font_rename_u32(const QByteArray& data, int at) {
    return (font_rename_u16(data, at) << 16) | font_rename_u16(data, at + 2);
}

void font_rename_put16(QByteArray& data, int at, std::uint32_t value) {
    data[at] = char((value >> 8) & 0xFF);
    data[at + 1] = char(value & 0xFF);
}

void font_rename_put32(QByteArray& data, int at, std::uint32_t value) {
    font_rename_put16(data, at, value >> 16);
    font_rename_put16(data, at + 2, value & 0xFFFF);
}

void font_rename_append16(QByteArray& data, std::uint32_t value) {
    data.append(char((value >> 8) & 0xFF));
    data.append(char(value & 0xFF));
}

// The text stays as raw bytes in the encoding its platform uses, so kept names need no decoding.
struct font_rename_record {
    std::uint32_t platform, encoding, language, name_id;
    QByteArray text;
};

// Family (1), full name (4), PostScript name (6), typographic family (16) and subfamily (17).
bool font_rename_replaced(std::uint32_t name_id) {
    // Records with these ids are dropped in every language and platform. Only 1, 4 and 6 are
    // written anew; without 16 and 17, readers fall back to the plain family name.
    return name_id == 1 || name_id == 4 || name_id == 6 || name_id == 16 || name_id == 17;
}

// QString already holds UTF-16, so a character outside the basic plane goes out as its two
// surrogates.
QByteArray font_rename_utf16be(const QString& text) {
    QByteArray out;
    for (const QChar c : text)
        font_rename_append16(out, c.unicode());
    return out;
}

} // namespace

int rename_font_family(const QString& in, const QString& out, const QString& family) {
    QFile source(in);
    if (!source.open(QIODevice::ReadOnly))
        return font_rename_fail(QStringLiteral("cannot read %1").arg(in));
    QByteArray font = source.readAll();
    if (font.size() < 12)
        return font_rename_fail(QStringLiteral("%1 is too short for a font").arg(in));
    const int tables = int(font_rename_u16(font, 4));
    // A 12-byte header is followed by 16 bytes for each table: 10 tables need 172 bytes.
    if (font.size() < 12 + 16 * tables)
        return font_rename_fail(QStringLiteral("%1: its table directory is cut off").arg(in));
    // Position of the directory record, not of the table: tag at 0, checksum at 4, offset at 8,
    // length at 12.
    int entry = -1;
    for (int i = 0; i < tables; ++i)
        if (font.mid(12 + 16 * i, 4) == "name")
            entry = 12 + 16 * i;
    if (entry < 0)
        return font_rename_fail(QStringLiteral("%1 has no name table").arg(in));
    const std::uint32_t offset = font_rename_u32(font, entry + 8);
    const std::uint32_t length = font_rename_u32(font, entry + 12);
    // Subtracting avoids a sum that wraps: offset 100 plus length 0xFFFFFFF0 would give 84 and
    // pass. The 6 bytes are the table's own header, read next.
    if (offset > std::uint32_t(font.size()) || length > std::uint32_t(font.size()) - offset ||
        length < 6)
        return font_rename_fail(QStringLiteral("%1: its name table lies outside the file").arg(in));
    const QByteArray name = font.mid(int(offset), int(length));
    const int count = int(font_rename_u16(name, 2));
    const int strings = int(font_rename_u16(name, 4));
    if (6 + 12 * count > name.size() || strings > name.size())
        return font_rename_fail(QStringLiteral("%1: its name records are cut off").arg(in));

    std::vector<font_rename_record> records;
    for (int i = 0; i < count; ++i) {
        const int at = 6 + 12 * i;
        font_rename_record r{font_rename_u16(name, at),
                             font_rename_u16(name, at + 2),
                             font_rename_u16(name, at + 4),
                             font_rename_u16(name, at + 6),
                             {}};
        const int size = int(font_rename_u16(name, at + 8));
        const int start = strings + int(font_rename_u16(name, at + 10));
        // Tested before the skip below, so a damaged record fails the run even when it would be
        // dropped; mid() would silently shorten the text.
        if (start + size > name.size())
            return font_rename_fail(QStringLiteral("%1: a name lies outside its table").arg(in));
        if (font_rename_replaced(r.name_id))
            continue;
        r.text = name.mid(start, size);
        records.push_back(r);
    }
    // A PostScript name may not contain spaces: "My Font" becomes "MyFont-Regular".
    QString postscript = family;
    postscript.remove(QLatin1Char(' '));
    for (const auto& [id, text] :
         {std::pair{1u, family}, {4u, family}, {6u, postscript + QStringLiteral("-Regular")}})
        records.push_back({3, 1, 0x409, id, font_rename_utf16be(text)});
    // The format requires this order, and the new records were added at the end.
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return std::tie(a.platform, a.encoding, a.language, a.name_id) <
               std::tie(b.platform, b.encoding, b.language, b.name_id);
    });

    QByteArray table;
    font_rename_append16(table, 0);
    font_rename_append16(table, std::uint32_t(records.size()));
    // Where the texts begin, counted from the table's start: 42 for three records.
    font_rename_append16(table, std::uint32_t(6 + 12 * records.size()));
    QByteArray texts;
    for (const auto& r : records) {
        // The last value is the size of the texts so far, so it must be taken before this record's
        // text is appended. Texts of 8 and 10 bytes get the offsets 0 and 8.
        for (std::uint32_t v : {r.platform, r.encoding, r.language, r.name_id,
                                std::uint32_t(r.text.size()), std::uint32_t(texts.size())})
            font_rename_append16(table, v);
        texts += r.text;
    }
    table += texts;

    // The new table goes at the end of the file (tables may stand in any order), on a
    // four-byte boundary, with its checksum.
    while (font.size() % 4)
        font.append('\0');
    const std::uint32_t placed = std::uint32_t(font.size());
    const std::uint32_t size = std::uint32_t(table.size());
    // A padded copy, because the checksum covers whole four-byte words while the directory records
    // the length without padding.
    QByteArray padded = table;
    while (padded.size() % 4)
        padded.append('\0');
    // Unsigned overflow is intended: the checksum is the sum modulo 2^32.
    std::uint32_t sum = 0;
    for (int i = 0; i < padded.size(); i += 4)
        sum += font_rename_u32(padded, i);
    font += padded;
    // The directory record is still at the same place, since bytes were only added at the end. The
    // old name table stays in the file, but nothing points to it.
    font_rename_put32(font, entry + 4, sum);
    font_rename_put32(font, entry + 8, placed);
    font_rename_put32(font, entry + 12, size);

    QFile target(out);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        target.write(font) != font.size())
        return font_rename_fail(QStringLiteral("cannot write %1").arg(out));
    return 0;
}
