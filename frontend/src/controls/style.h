#pragma once

#include <QString>

class QWidget;

namespace ombi::frontend::style {

// The family of the brand typeface embedded under ":/fonts/"; style sheets name it so that no
// text falls back to a system font.
inline QString brand_family() {
    return QStringLiteral("Lato");
}

// The family embedded beside it for the scripts it does not cover: Droid Sans Fallback under
// a name no installed font has (a system copy of that family may lack Korean).
inline QString cjk_fallback_family() {
    return QStringLiteral("OmbiQuen CJK");
}

// Style sheets of the custom controls, as each control applies them.
QString primary_button();
QString secondary_button();
QString scroll_bar_thin();
QString scroll_bar_wide();
QString drop_down_list();

// Gives `widget` the style sheet unless it has it already: setting a sheet again re-polishes
// the widget and everything inside it, for nothing when the text is the same.
void set_sheet(QWidget* widget, const QString& sheet);

} // namespace ombi::frontend::style
