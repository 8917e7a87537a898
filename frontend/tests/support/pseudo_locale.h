#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>

class QTranslator;
class QWidget;

namespace ombi::frontend::testing {

// The markers the test pseudo-locale wraps around every English text.
inline QString pseudo_open() {
    return QString::fromUtf8("\u27e6");
}
inline QString pseudo_close() {
    return QString::fromUtf8("\u27e7");
}

// Installs the pseudo-locale (":/test-translations/pseudo.qm") for the life of the object:
// every widget gets a LanguageChange, and every `tr` text reads "⟦English⟧". A widget built
// while it is installed shows marked texts from the start.
class pseudo_locale {
public:
    pseudo_locale();
    ~pseudo_locale();
    pseudo_locale(const pseudo_locale&) = delete;
    pseudo_locale& operator=(const pseudo_locale&) = delete;

    bool loaded() const { return m_loaded; }

private:
    std::unique_ptr<QTranslator> m_translator;
    bool m_loaded = false;
};

// Whether `text` is empty or wholly one or more marked texts (a rich text's tags and entities
// outside the markers are allowed).
bool is_marked(const QString& text);

struct unmarked_text {
    QString where; // class and object name path from the root
    QString text;
};

// Walks `root` and every descendant that is not hidden (relative to the root) and reports each
// visible text that is not marked: label and button texts, line-edit placeholders, combo-box
// items, group-box titles. `ignore` may exempt texts that are data (device names) or no
// translation (language names).
std::vector<unmarked_text>
find_unmarked_texts(const QWidget* root,
                    const std::function<bool(const QWidget*, const QString&)>& ignore = {});

// One line per finding, for a test's failure message.
QString describe(const std::vector<unmarked_text>& findings);

// The classes (and object names) from `root` down to `widget`, for a failure message.
QString widget_path(const QWidget* widget, const QWidget* root);

} // namespace ombi::frontend::testing
