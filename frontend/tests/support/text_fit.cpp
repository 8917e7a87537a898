/*
 * Finds texts that do not fit their widgets and characters that no font can draw. `find_misfits`
 * compares the size a label, button or combo-box row needs with the size it has, and adds a
 * complaint when a label or button sticks out of its surroundings. `find_missing_glyphs` lays the
 * same kinds of text out again and looks for placeholder glyphs. Both walk the list from
 * `fit_shown` and return findings that `describe` prints. Sizes are read as they stand, so the
 * tree must have its final layout before either is called.
 */
#include "support/text_fit.h"
#include "support/pseudo_locale.h"

#include <algorithm>
#include <functional>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QGlyphRun>
#include <QLabel>
#include <QRawFont>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>

namespace ombi::frontend::testing {

namespace {

// Rounding of the layouts' sizes: a pixel either way is not a cut text.
constexpr int fit_slack = 1;

QString fit_size(const QSize& size) {
    return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
}

// Every widget of the tree a person sees with the root.
QList<const QWidget*> fit_shown(const QWidget* root) {
    // A null root gives an empty list, so both finders then report nothing. The root is listed
    // without a visibility test, so a window that was never shown can be measured.
    QList<const QWidget*> widgets;
    if (!root)
        return widgets;
    widgets << root;
    for (const QWidget* w : root->findChildren<QWidget*>())
        if (w->isVisibleTo(root))
            widgets << w;
    return widgets;
}

// Must agree with the way the label itself picks its format, since the answer decides whether tags
// are parsed or measured as characters.
bool fit_is_rich(const QLabel& label) {
    return label.textFormat() == Qt::RichText ||
           (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
}

// Whether `w` lies inside what shows it: the viewport of a scroll area it is in (across only:
// the area scrolls down), else its window.
QString fit_outside(const QWidget& w) {
    const QWidget* container = w.window();
    bool across_only = false;
    // The search stops at the nearest scroll area, so with nested areas the inner viewport is the
    // one that counts.
    for (const QWidget* up = w.parentWidget(); up; up = up->parentWidget()) {
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(up)) {
            container = area->viewport();
            across_only = true;
            break;
        }
    }
    // A window has nothing around it to stick out of, and a viewport is not compared with itself.
    if (!container || container == &w)
        return {};
    const QRect placed(w.mapTo(container, QPoint(0, 0)), w.size());
    // The slack widens the room on all four sides. In a container 100 px wide, the room runs from
    // -1 to 100: a widget at x 60 with width 41 ends at 100 and fits, one with width 42 ends at
    // 101 and is reported.
    const QRect room = container->rect().adjusted(-fit_slack, -fit_slack, fit_slack, fit_slack);
    const bool out = across_only ? placed.left() < room.left() || placed.right() > room.right()
                                 : !room.contains(placed);
    if (!out)
        return {};
    return QStringLiteral("sticks out of %1: placed at %2,%3 %4 in %5")
        .arg(QString::fromLatin1(container->metaObject()->className()))
        .arg(placed.x())
        .arg(placed.y())
        .arg(fit_size(placed.size()), fit_size(container->size()));
}

QString fit_label(const QLabel& label) {
    if (label.wordWrap()) {
        // A wrapped label grows downwards, so the height for its present width decides. If 40 px
        // are needed, a height of 39 passes through the slack and 38 is reported.
        const int needed = label.heightForWidth(label.width());
        if (needed > label.height() + fit_slack)
            return QStringLiteral("wrapped past its height: needs %1 px at width %2, has %3")
                .arg(needed)
                .arg(label.width())
                .arg(label.height());
        // The height test cannot see a single word that is too long to break, since the lines may
        // still be few enough; the minimum width hint covers that case.
        const int widest_word = label.minimumSizeHint().width();
        if (widest_word > label.width() + fit_slack)
            return QStringLiteral("a word is wider than the label: needs %1 px, has %2")
                .arg(widest_word)
                .arg(label.width());
        return {};
    }
    // Without wrapping, the size hint is the room for the whole text, margins included. Width is
    // judged first because too little of it cuts the text whatever its height.
    const QSize needed = label.sizeHint();
    if (needed.width() > label.width() + fit_slack)
        return QStringLiteral("cut off: needs %1, has %2")
            .arg(fit_size(needed), fit_size(label.size()));
    // A line a little taller than its label (the fallback fonts' line spacing is wider than the
    // brand typeface's) loses nothing while the glyphs themselves fit.
    if (needed.height() > label.height() + fit_slack) {
        // Tags are removed first, or their letters would be measured as if they were drawn.
        const QString plain = fit_is_rich(label)
                                  ? QTextDocumentFragment::fromHtml(label.text()).toPlainText()
                                  : label.text();
        // The tight rectangle covers only the inked part of the glyphs, without line spacing, and
        // is held against the contents rectangle, which leaves out the label's margins. No slack
        // is added here, so ink 15 px high in a room of 14 is reported.
        const int ink = label.fontMetrics().tightBoundingRect(plain).height();
        if (ink > label.contentsRect().height())
            return QStringLiteral("cut off: its glyphs are %1 px high, it has %2")
                .arg(ink)
                .arg(label.contentsRect().height());
    }
    return {};
}

// Measures any row, not just the current one, by asking the style how large the box would be
// around that row's text. The style adds the frame and the arrow, so comparing the bare text width
// with the box would pass rows that are cut. Only the width is judged; the height is passed
// because the style expects a full size.
QString fit_combo_item(const QComboBox& combo, int row) {
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    option.editable = combo.isEditable();
    option.frame = combo.hasFrame();
    option.currentText = combo.itemText(row);
    const QFontMetrics metrics = combo.fontMetrics();
    const QSize text(metrics.horizontalAdvance(option.currentText), metrics.height());
    const QSize needed =
        combo.style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, &combo);
    if (needed.width() > combo.width() + fit_slack)
        return QStringLiteral("row %1 cut off: needs %2 px, has %3")
            .arg(row)
            .arg(needed.width())
            .arg(combo.width());
    return {};
}

// Each text the widget shows, in the form it is laid out in: rich text as a document, plain
// text as one layout, both in the widget's own font.
void fit_each_text(const QWidget& w, const std::function<void(const QString&, bool)>& use) {
    if (const auto* label = qobject_cast<const QLabel*>(&w)) {
        if (!label->text().isEmpty())
            use(label->text(), fit_is_rich(*label));
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) {
        if (!button->text().isEmpty())
            use(button->text(), false);
    } else if (const auto* combo = qobject_cast<const QComboBox*>(&w)) {
        for (int row = 0; row < combo->count(); ++row)
            use(combo->itemText(row), false);
    }
}

// Appends to `runs` without clearing it, which lets the rich branch gather all blocks of a
// document in one list.
void fit_runs(const QTextLayout& layout, std::vector<QGlyphRun>& runs) {
    for (const QGlyphRun& run : layout.glyphRuns())
        runs.push_back(run);
}

// The glyph runs `text` is drawn with in `font`, fallback fonts included.
std::vector<QGlyphRun> fit_glyph_runs(const QString& text, bool rich, const QFont& font) {
    std::vector<QGlyphRun> runs;
    if (rich) {
        QTextDocument document;
        document.setDefaultFont(font);
        document.setHtml(text);
        // The large width keeps ordinary texts from wrapping. Asking for the document size then
        // forces the layout to finish; without it the blocks might have no lines yet, and so no
        // glyph runs to inspect.
        document.setTextWidth(10000);
        (void)document.documentLayout()->documentSize();
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            if (block.layout())
                fit_runs(*block.layout(), runs);
        return runs;
    }
    QTextLayout layout(text, font);
    layout.beginLayout();
    // The empty body is intended: `createLine` itself moves through the text and returns an
    // invalid line at the end. Glyph runs exist only for text that has been placed in lines.
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    fit_runs(layout, runs);
    return runs;
}

} // namespace

// Gives at most one finding per widget, with all its reasons joined by "; ". For a combo box with
// several rows cut, the finding carries the text of the last one, while each reason names its own
// row.
std::vector<text_misfit> find_misfits(const QWidget* root) {
    std::vector<text_misfit> found;
    for (const QWidget* w : fit_shown(root)) {
        QString text;
        QStringList why;
        if (const auto* label = qobject_cast<const QLabel*>(w); label && !label->text().isEmpty()) {
            text = label->text();
            why << fit_label(*label);
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w);
                   button && !button->text().isEmpty()) {
            text = button->text();
            // One line, always: only its width can cut it.
            const QSize needed = button->sizeHint();
            if (needed.width() > button->width() + fit_slack)
                why << QStringLiteral("cut off: needs %1, has %2")
                           .arg(fit_size(needed), fit_size(button->size()));
        } else if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
            for (int row = 0; row < combo->count(); ++row) {
                const QString cut = fit_combo_item(*combo, row);
                if (!cut.isEmpty()) {
                    text = combo->itemText(row);
                    why << cut;
                }
            }
        }
        if (text.isEmpty())
            continue;
        why << fit_outside(*w);
        // The checks answer with an empty string when all is well; these must go before the
        // emptiness test, or each fitting label would be reported.
        why.removeAll(QString());
        if (!why.isEmpty())
            found.push_back({widget_path(w, root), text, why.join(QStringLiteral("; "))});
    }
    return found;
}

std::vector<text_misfit> find_missing_glyphs(const QWidget* root) {
    std::vector<text_misfit> found;
    for (const QWidget* w : fit_shown(root)) {
        fit_each_text(*w, [&](const QString& text, bool rich) {
            for (const QGlyphRun& run : fit_glyph_runs(text, rich, w->font())) {
                const auto glyphs = run.glyphIndexes();
                // Glyph index 0 is the font's entry for a missing character, usually drawn as a
                // box. Qt has already tried its fallback fonts when the runs are made, so a zero
                // here means none of them supplied the character.
                const auto boxes = std::count(glyphs.begin(), glyphs.end(), 0u);
                if (boxes == 0)
                    continue;
                // Findings are made per run, so one text can appear more than once, each time with
                // the font that run was drawn in.
                found.push_back({widget_path(w, root), text,
                                 QStringLiteral("%1 glyph(s) drawn as boxes in '%2'")
                                     .arg(boxes)
                                     .arg(run.rawFont().familyName())});
            }
        });
    }
    return found;
}

QString describe(const QString& context, const std::vector<text_misfit>& findings) {
    QStringList lines;
    // All four values go into a single `arg` call, which replaces them in one pass; with chained
    // calls, a shown text containing "%4" would be taken for a placeholder. No findings give an
    // empty string.
    for (const auto& f : findings)
        lines << QStringLiteral("%1: %2: \"%3\": %4").arg(context, f.where, f.text, f.why);
    return lines.join(QLatin1Char('\n'));
}

} // namespace ombi::frontend::testing
