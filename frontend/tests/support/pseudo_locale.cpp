/*
 * Installs a translator that wraps translated texts in markers, then walks a widget tree for texts
 * without them. `find_unmarked_texts` collects what each widget shows, lets `is_marked` judge it,
 * and names the widget of each failing text through `widget_path`; `describe` turns the findings
 * into a message. The marker characters come from the header, so the checks here and the loaded
 * translation file must use the same pair.
 */
#include "support/pseudo_locale.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTranslator>
#include <QWidget>

namespace ombi::frontend::testing {

// A failed load installs nothing and leaves `m_loaded` false, so a test should ask `loaded()`
// before it trusts the walk's findings.
pseudo_locale::pseudo_locale() : m_translator(std::make_unique<QTranslator>()) {
    m_loaded = m_translator->load(QStringLiteral(":/test-translations/pseudo.qm"));
    if (m_loaded)
        QCoreApplication::installTranslator(m_translator.get());
}

pseudo_locale::~pseudo_locale() {
    if (m_loaded)
        QCoreApplication::removeTranslator(m_translator.get());
}

namespace {

// A label's rich text reads as its plain text, so that tags around or inside a marked text
// neither hide nor fake a marker.
QString pseudo_visible_text(const QString& text, Qt::TextFormat format) {
    // AutoText is settled by Qt's own guess, so a plain text that merely contains a "<" is not put
    // through the HTML parser unless Qt takes it for rich.
    const bool rich =
        format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

} // namespace

bool is_marked(const QString& text) {
    // What is left outside the marked runs may only be white space and punctuation that
    // joins them.
    QString rest = text;
    // For "⟦Name⟧: ⟦On⟧" removing the runs leaves ": ", which the next step strips, so the text
    // passes; "⟦Name⟧ 5" leaves the digit and fails. A run ends at the first closing marker, so
    // unmarked words between two runs are kept and found.
    const QRegularExpression run(QRegularExpression::escape(pseudo_open()) + "[^" + pseudo_close() +
                                 "]*" + QRegularExpression::escape(pseudo_close()));
    rest.remove(run);
    rest.remove(QRegularExpression(QStringLiteral("[\\s\\p{P}]")));
    return rest.isEmpty();
}

std::vector<unmarked_text>
find_unmarked_texts(const QWidget* root,
                    const std::function<bool(const QWidget*, const QString&)>& ignore) {
    std::vector<unmarked_text> found;
    if (!root)
        return found;
    QList<const QWidget*> widgets{root};
    for (const QWidget* w : root->findChildren<QWidget*>())
        widgets.push_back(w);
    for (const QWidget* w : widgets) {
        // The root itself is examined even if it was never shown; a descendant counts only if
        // showing the root would show it too.
        if (w != root && !w->isVisibleTo(root))
            continue;
        QStringList texts;
        if (const auto* label = qobject_cast<const QLabel*>(w))
            texts << pseudo_visible_text(label->text(), label->textFormat());
        else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
            texts << button->text();
        else if (const auto* edit = qobject_cast<const QLineEdit*>(w))
            texts << edit->placeholderText();
        else if (const auto* combo = qobject_cast<const QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        else if (const auto* group = qobject_cast<const QGroupBox*>(w))
            texts << group->title();
        for (const QString& text : texts) {
            // Empty texts pass as marked, so a line edit without a placeholder needs no exemption;
            // `ignore` is asked only about texts that failed.
            if (is_marked(text) || (ignore && ignore(w, text)))
                continue;
            found.push_back({widget_path(w, root), text});
        }
    }
    return found;
}

QString describe(const std::vector<unmarked_text>& findings) {
    QStringList lines;
    for (const auto& f : findings)
        lines << f.where + ": \"" + f.text + "\"";
    return lines.join(QLatin1Char('\n'));
}

QString widget_path(const QWidget* widget, const QWidget* root) {
    QStringList parts;
    // Climbs from the widget and prepends, which gives the order root first, such as "QWidget#page
    // > QLabel". If `root` is not an ancestor, the climb ends at the topmost parent instead.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        parts.prepend(QString::fromLatin1(w->metaObject()->className()) +
                      (w->objectName().isEmpty() ? QString() : "#" + w->objectName()));
        if (w == root)
            break;
    }
    return parts.join(QStringLiteral(" > "));
}

} // namespace ombi::frontend::testing
