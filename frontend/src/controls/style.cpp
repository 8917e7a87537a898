/*
 * Builds the Qt style sheets of the custom controls as strings and puts them on widgets. The
 * button and drop-down sheets are templates whose @FAMILY@ marks are filled with the brand family
 * on each call, while the two scroll bar sheets share one common part and differ in the handle
 * rules joined to it. Nothing is cached, so a caller gets a fresh string each time, and set_sheet
 * compares texts to see whether a widget needs it.
 */
#include "controls/style.h"

#include <QWidget>

namespace ombi::frontend::style {

namespace {

// Replaces every mark, so a sheet may name the family more than once, as the drop-down's does for
// the box and its list. The template is read as Latin-1: a character outside it would come out
// garbled.
QString style_with_family(const char* sheet) {
    return QString::fromLatin1(sheet).replace(QStringLiteral("@FAMILY@"), brand_family());
}

} // namespace

// The state rules weigh the same, so where several match, the later one wins: a focused button
// under the mouse and pressed takes its text colour from :pressed. The hover and pressed rules set
// no border, so the focus border stays through both.
QString primary_button() {
    return style_with_family(
        "QPushButton { min-width: 468px; max-width: 468px; min-height: 40px; max-height: 40px;"
        " font-family: '@FAMILY@'; font-weight: bold; font-size: 14px; border-radius: 4px;"
        " line-height: 16px; outline: none; border: none; color: #FFFFFF;"
        " background-color: #814EFA; }"
        "QPushButton:focus { background-color: #673EC8; color: #FFFFFF;"
        " border: 2px solid #814EFA; }"
        "QPushButton:hover { background-color: #673EC8; color: #FFFFFF; }"
        "QPushButton:pressed { background-color: #673EC8; color: #E6DCFE; }"
        "QPushButton:disabled { background-color: rgba(129, 78, 250, 0.4); }");
}

QString secondary_button() {
    return style_with_family(
        "QPushButton { min-width: 468px; max-width: 468px; min-height: 40px; max-height: 40px;"
        " font-family: '@FAMILY@'; font-weight: bold; font-size: 14px; border-radius: 4px;"
        " line-height: 16px; outline: none; margin: 0px; border: 1px solid #F0F0F0;"
        " color: #222425; background-color: #FFFFFF; }"
        "QPushButton:focus { background-color: #FBFBFB; color: #814EFA;"
        " border: 2px solid #814EFA; }"
        "QPushButton:hover { background-color: #FBFBFB; color: #814EFA; }"
        "QPushButton:pressed { background-color: #FBFBFB; color: #673EC8; }"
        "QPushButton:disabled { background-color: #FFFFFF; color: rgba(34, 36, 37, 0.2); }");
}

namespace {

// The line buttons get no height and no arrows, which leaves the whole length to the handle. There
// is no @FAMILY@ here, so the text is used without style_with_family.
const char* const style_scroll_bar_common =
    "QScrollBar:vertical { width: 10px; background: #FBFBFB;"
    " border: 1px solid rgb(240, 240, 240); }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { border: none;"
    " background: none; height: 0px; }"
    "QScrollBar::up-arrow:vertical, QScrollBar::down-arrow:vertical { border: none;"
    " background: none; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }";

} // namespace

// The margins make the handle's width: the bar is 10px with a 1px border on each side, leaving
// 8px, so a margin of 3px gives 2px and the hover margin of 1px gives 6px. Keep width and margin
// in step. The hover rule leaves out min-height and background, which still come from the plain
// rule.
QString scroll_bar_thin() {
    return QString::fromLatin1(style_scroll_bar_common) +
           QStringLiteral("QScrollBar::handle:vertical { width: 2px; min-height: 76px;"
                          " background: #9A71FB; margin: 3px; }"
                          "QScrollBar::handle:vertical:hover { width: 6px; border-radius: 3px; "
                          "margin: 1px; }");
}

QString scroll_bar_wide() {
    return QString::fromLatin1(style_scroll_bar_common) +
           QStringLiteral("QScrollBar::handle:vertical { width: 6px; border-radius: 3px;"
                          " min-height: 76px; background: #9A71FB; margin: 1px; }");
}

// The :focus rule repeats the border of :on but not its corners, so an open box keeps its square
// lower corners against the list. The 5px item borders act as vertical padding in the item's
// background colour, so a rule that changes that background must recolour them too, as :focus
// does.
QString drop_down_list() {
    return style_with_family(
        // combobox-popup 0: the list opens below the box as a list of at most its visible
        // items, not as a menu of every item over it (which would run off the window).
        "QComboBox { font-family: '@FAMILY@'; font-weight: bold; font-size: 14px;"
        " color: #222425; background-color: #FFFFFF; border: 1px solid rgba(0, 0, 0, 0.1);"
        " border-radius: 4px; padding-left: 15px; combobox-popup: 0; }"
        "QComboBox:on { border: 2px solid #814EFA; border-bottom-left-radius: 0px;"
        " border-bottom-right-radius: 0px; }"
        "QComboBox:focus { border: 2px solid #814EFA; }"
        "QComboBox:hover { color: #814EFA; }"
        "QComboBox::drop-down { border: none; }"
        "QComboBox::down-arrow { image: url(:/img/dropdown_arrow_2x.png); width: 9px;"
        " height: 6px; margin-top: 19px; margin-right: 15px; border: 1px solid #FFFFFF; }"
        "QComboBox QAbstractItemView { border-top: 1px solid #E6E6E6;"
        " border-left: 1px solid #E6E6E6; outline: none; background-color: #FFFFFF;"
        " font-family: '@FAMILY@'; font-weight: normal; font-size: 14px; }"
        "QComboBox QAbstractItemView::item { color: #222425; background-color: #FFFFFF;"
        " padding-left: 13px; border-top: 5px solid #FFFFFF; border-bottom: 5px solid #FFFFFF; }"
        "QComboBox QAbstractItemView::item:hover { color: #814EFA; }"
        "QComboBox QAbstractItemView::item:focus { color: #814EFA; background-color: #FBFBFB;"
        " border-top: 5px solid #FBFBFB; border-bottom: 5px solid #FBFBFB; }");
}

void set_sheet(QWidget* widget, const QString& sheet) {
    if (widget && widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

} // namespace ombi::frontend::style
