#include "i18n/translations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTranslator>

#include <ombi/util/logging.h>

namespace ombi::frontend {

namespace {

// A language code comes from the settings file or the environment. Only a plain code (letters
// and digits in parts joined by "-") names a file: anything else ("../en", "de_DE", a path) could
// make the pattern name another file, so it counts as a language without one.
bool translations_plain_code(const QString& code) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]+(-[A-Za-z0-9]+)*$"));
    return code.size() <= 35 && plain.match(code).hasMatch();
}

// The code as it may go into a log line: no control characters, and not a page of text.
std::string translations_loggable(const QString& code) {
    constexpr int longest = 64;
    QString shown = code.left(longest);
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    if (code.size() > longest)
        shown += QStringLiteral("...");
    return shown.toStdString();
}

bool translations_try(QTranslator& translator, const QString& pattern, const QString& code) {
    if (!translations_plain_code(code))
        return false;
    // The exact file only: QTranslator would otherwise also try the name cut at "_" and ".",
    // and report a file of another language as the one asked for.
    const QString path = pattern.arg(code);
    if (!QFileInfo(path).isFile())
        return false;
    // Installed once: Qt would list a translator installed again a second time (and ask it
    // twice for each text missing from it), and loading an installed one announces a change
    // of language of its own.
    QCoreApplication::removeTranslator(&translator);
    if (!translator.load(path, QString(), QStringLiteral(""), QStringLiteral("")))
        return false;
    QCoreApplication::installTranslator(&translator);
    return true;
}

} // namespace

bool load_translation(QTranslator& translator, const QString& language, const QString& pattern) {
    if (translations_try(translator, pattern, language)) {
        OMBI_LOG_INFO("frontend", "Translator loaded translation file(.qm) for locale: %s\n",
                      translations_loggable(language).c_str());
        return true;
    }
    if (language.contains(QLatin1Char('-'))) {
        const QString short_code = language.split(QLatin1Char('-')).first();
        if (translations_try(translator, pattern, short_code)) {
            OMBI_LOG_INFO("frontend", "Translator loaded translation file(.qm) for locale: %s\n",
                          short_code.toStdString().c_str());
            return true;
        }
    }
    if (translations_try(translator, pattern, QStringLiteral("en"))) {
        OMBI_LOG_INFO("frontend",
                      "Translator couldn't load translation(.qm) file for locale: %s and hence "
                      "falling back to en.qm\n",
                      translations_loggable(language).c_str());
        return true;
    }
    OMBI_LOG_INFO("frontend",
                  "Translator couldn't load the translation(.qm) files for locale: %s\n",
                  translations_loggable(language).c_str());
    return false;
}

void tweak_system_locale(QString& language, const QStringList& ui_languages) {
    if (ui_languages.isEmpty() || ui_languages.first() == language)
        return;
    OMBI_LOG_INFO("frontend",
                  "Overwriting system locale from backend: %s with system locale from QT: %s\n",
                  translations_loggable(language).c_str(),
                  translations_loggable(ui_languages.first()).c_str());
    language = ui_languages.first();
}

} // namespace ombi::frontend
