#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QTranslator;

namespace ombi::frontend {

// Where the compiled translations live; %1 is the language code ("de", "pt-BR").
inline QString translation_pattern() {
    return QStringLiteral(":/translations/%1.qm");
}

// Loads `translator` for `language` and installs it in the application: the language's own
// file, else the file of the code before its first "-", else English. Returns false, and
// leaves whatever was installed before, when not even English loads.
bool load_translation(QTranslator& translator, const QString& language,
                      const QString& pattern = translation_pattern());

// Replaces `language` by the system's first user-interface language when they differ.
void tweak_system_locale(QString& language,
                         const QStringList& ui_languages = QLocale::system().uiLanguages());

} // namespace ombi::frontend
