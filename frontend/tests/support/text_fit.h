#pragma once

#include <vector>

#include <QString>

class QWidget;

namespace ombi::frontend::testing {

// A text on a screen that a person would not see whole, or would see as boxes.
struct text_misfit {
    QString where; // class and object name path from the root
    QString text;  // what the widget holds
    QString why;   // "needs 230 x 20, has 212 x 20", "no glyph for U+D55C in 'Lato'"
};

// Walks `root` and every descendant shown with it, and reports each label, button and drop-down
// list whose text needs more room than the widget has: a wrapped text taller than its label, a
// single line wider than its label or button, an item wider than its list, or a widget that
// sticks out of the window it is in. Texts of the rows inside a scroll area are measured
// against their own rows only.
std::vector<text_misfit> find_misfits(const QWidget* root);

// The same walk: each text laid out in the font the widget draws it with, as the label paints
// it (fallback fonts included); a glyph that comes out as the font's empty box is reported.
std::vector<text_misfit> find_missing_glyphs(const QWidget* root);

// One line per finding, prefixed with `context` (language and screen), for a failure message.
QString describe(const QString& context, const std::vector<text_misfit>& findings);

} // namespace ombi::frontend::testing
