#include "screen_text.h"

#include <QTextDocument>

namespace ombi::frontend {

namespace {

bool screen_text_is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

std::string card_display_name(const std::string& name, bool* cut, std::size_t keep,
                              std::size_t whole_below) {
    if (cut)
        *cut = false;
    if (name.size() < whole_below)
        return name;
    std::size_t end = keep < name.size() ? keep : name.size();
    // The byte at `end` is the first one left out: when it continues a character, that
    // character started before `end` and goes out whole. A run of continuation bytes longer
    // than any character (bytes that are no UTF-8) is cut where it stands.
    std::size_t back = 0;
    while (end > 0 && back < 3 &&
           screen_text_is_continuation(static_cast<unsigned char>(name[end]))) {
        --end;
        ++back;
    }
    if (back == 3 && screen_text_is_continuation(static_cast<unsigned char>(name[end])))
        end += back;
    if (cut)
        *cut = true;
    return name.substr(0, end) + "...";
}

QString rich_text_literal(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped();
}

QString tool_tip_literal(const std::string& text) {
    return Qt::convertFromPlainText(QString::fromStdString(text), Qt::WhiteSpaceNormal);
}

std::vector<QString> passkey_cell_texts(const std::vector<std::uint8_t>& passkey,
                                        std::size_t most) {
    if (passkey.empty())
        return std::vector<QString>(6);
    std::vector<QString> cells;
    const std::size_t shown = passkey.size() < most ? passkey.size() : most;
    cells.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i)
        cells.emplace_back(QChar(static_cast<ushort>(passkey[i])));
    return cells;
}

QString breakable_text(const QString& text, int run) {
    QString out;
    out.reserve(text.size() * 2);
    int in_run = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            in_run = 0;
        } else if (in_run >= run && !c.isLowSurrogate()) {
            // Never between the two halves of a character outside the basic plane.
            out += QChar(0x200B);
        }
        if (!c.isSpace() && !c.isLowSurrogate())
            ++in_run;
        out += c;
    }
    return out;
}

} // namespace ombi::frontend
