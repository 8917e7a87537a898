/*
 * Shows a passkey as a row of cells, one for each digit and a last one for Enter, and colours them
 * as key codes report what has been typed. The cells are built when first needed and again when
 * the number of digits changes. The typed position counts cells from 1: when the row is restyled,
 * cells before it are done, the one at it is current and those after it are pending. The cell list
 * and the state list run in parallel and must stay equally long.
 */
#include "pairing_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ombi/protocol/devices.pb.h"
#include "ombi/util/logging.h"
#include "screen_text.h"
#include "screens_style.h"

namespace ombi::frontend {

namespace {

namespace passkey_pb = ombi::protocol::devices;

constexpr int passkey_default_digits = 6;

// Digit cells leave out the right border, since the next cell's left border draws that line.
// style_cell fills in the corners and the colour; the font mark is still there when the text goes
// to screens_css.
const char* const passkey_digit_css =
    "QLabel { margin: 0px; border-left: 1px solid rgba(0, 0, 0, 0.1); "
    "border-top: 1px solid rgba(0, 0, 0, 0.1); border-bottom: 1px solid rgba(0, 0, 0, 0.1); "
    "%corners% font-family: \"%font%\"; font-weight: 700; font-size: 20px; %colour% }";
const char* const passkey_enter_css =
    "QLabel { margin: 0px; border: 1px solid rgba(0, 0, 0, 0.1); border-top-right-radius: 8px; "
    "border-bottom-right-radius: 8px; font-family: \"%font%\"; font-weight: 700; "
    "font-size: 12px; %colour% }";

} // namespace

// The layout is not installed here: the derived constructor fills it and hands it to setLayout,
// which also gives the added widgets their parent.
pairing_widget::pairing_widget() : QFrame(nullptr) {
    m_layout = new QVBoxLayout;
    m_layout->setContentsMargins(0, 32, 0, 0);
}

passkey_pairing_widget::passkey_pairing_widget() {
    m_cell_container = new QWidget;
    auto* cells = new QHBoxLayout(m_cell_container);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(0);
    m_layout->addWidget(m_cell_container);
    m_layout->addSpacing(24);
    setLayout(m_layout);
}

// The cells are a cache of what the screen shows, made when first needed: the screen itself is
// never a const object.
void passkey_pairing_widget::ensure_cells() const {
    if (m_cells.empty())
        const_cast<passkey_pairing_widget*>(this)->build_cells(m_digit_count);
}

// The labels are deleted when build_cells runs again, so do not keep these pointers across
// set_passkey.
const std::vector<QLabel*>& passkey_pairing_widget::cells() const {
    ensure_cells();
    return m_cells;
}

// An index out of range, a negative one included, throws std::out_of_range.
passkey_pairing_widget::cell_state passkey_pairing_widget::state_of(int cell) const {
    ensure_cells();
    return m_states.at(static_cast<std::size_t>(cell));
}

void passkey_pairing_widget::build_cells(int digits) {
    auto* layout = static_cast<QHBoxLayout*>(m_cell_container->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_cells.clear();
    m_states.clear();
    m_digit_count = digits;
    layout->addStretch();
    // The loop runs one past the digits for the Enter cell: six digits give seven cells, whose
    // minimum widths add up to 6 * 40 + 68 = 308 pixels.
    for (int k = 0; k <= digits; ++k) {
        auto* cell = new QLabel;
        cell->setAlignment(Qt::AlignCenter);
        cell->setFixedHeight(84);
        cell->setMinimumWidth(k == digits ? 68 : 40);
        cell->setTextFormat(Qt::PlainText);
        layout->addWidget(cell);
        m_cells.push_back(cell);
        m_states.push_back(cell_state::pending);
    }
    layout->addStretch();
    // Styling waits until all cells exist, because style_cell knows the Enter cell by its being
    // last in the list.
    for (std::size_t k = 0; k < m_cells.size(); ++k)
        style_cell(k, cell_state::pending);
}

void passkey_pairing_widget::style_cell(std::size_t index, cell_state state) {
    m_states[index] = state;
    const bool enter = index + 1 == m_cells.size();
    QString colour;
    switch (state) {
    case cell_state::pending:
        // A pending first digit has the colour of a current cell, so it stands out before typing
        // starts.
        colour = index == 0 && !enter ? QStringLiteral("color: #814EFA;")
                                      : QStringLiteral("color: #000000;");
        break;
    case cell_state::current: colour = QStringLiteral("color: #814EFA;"); break;
    case cell_state::done:
        colour = QStringLiteral("color: #6F7171; background-color: #F0F0F0;");
        break;
    }
    QString css = QString::fromLatin1(enter ? passkey_enter_css : passkey_digit_css);
    css.replace(QStringLiteral("%corners%"), index == 0
                                                 ? QStringLiteral("border-top-left-radius: 8px; "
                                                                  "border-bottom-left-radius: 8px;")
                                                 : QString());
    css.replace(QStringLiteral("%colour%"), colour);
    m_cells[index]->setStyleSheet(screens_css(css));
}

void passkey_pairing_widget::set_passkey(const std::vector<std::uint8_t>& passkey) {
    // Receivers display six digits; another length is shown as it came, as far as the screen
    // holds, so that the user types what the receiver expects.
    if (passkey.size() != static_cast<std::size_t>(passkey_default_digits))
        OMBI_LOG_WARNING("frontend", "Passkey of %zu bytes displayed; six expected.\n",
                         passkey.size());
    const std::vector<QString> texts = passkey_cell_texts(passkey);
    // A row of the right length is reused with its styling, and the typed position is not touched;
    // reset puts both back to the start.
    if (m_cells.empty() || static_cast<int>(texts.size()) != m_digit_count)
        build_cells(static_cast<int>(texts.size()));
    for (std::size_t k = 0; k < texts.size(); ++k)
        m_cells[k]->setText(texts[k]);
    m_cells.back()->setText(tr("passkey-enter-cell"));
}

void passkey_pairing_widget::on_device_pairing_passkey_entry(const PassKeyCode& code) {
    // With six digits, START gives 1, so the first cell is current; six DIGIT_IN then give 7, the
    // Enter cell; END gives 8, and all seven cells are done. Other codes change nothing.
    switch (code) {
    case passkey_pb::Receiver_PassKeyEntry_PassKeyCode_START:
    case passkey_pb::Receiver_PassKeyEntry_PassKeyCode_CLEAR: m_typed_position = 1; break;
    case passkey_pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN:
    case passkey_pb::Receiver_PassKeyEntry_PassKeyCode_END: ++m_typed_position; break;
    case passkey_pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_OUT: --m_typed_position; break;
    default: return;
    }
    if (code == passkey_pb::Receiver_PassKeyEntry_PassKeyCode_CLEAR)
        return;
    ensure_cells();
    for (std::size_t i = 0; i < m_cells.size(); ++i) {
        const int k = static_cast<int>(i) + 1;
        style_cell(i, k > m_typed_position    ? cell_state::pending
                      : k == m_typed_position ? cell_state::current
                                              : cell_state::done);
    }
    update();
}

void passkey_pairing_widget::reset() {
    m_typed_position = 0;
    // The window resets the screen at every change of screen: a cell styled as pending keeps
    // its sheet, which would only be parsed and applied again.
    for (std::size_t k = 0; k < m_cells.size(); ++k) {
        // This empties the Enter cell too; set_passkey writes its text again.
        m_cells[k]->clear();
        if (m_states[k] != cell_state::pending)
            style_cell(k, cell_state::pending);
    }
}

} // namespace ombi::frontend
