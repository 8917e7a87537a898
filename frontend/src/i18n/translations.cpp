#include "i18n/translations.h"

#include <QCoreApplication>
#include <QTranslator>

#include <ombi/util/logging.h>

namespace ombi::frontend {

namespace {

bool translations_try(QTranslator& translator, const QString& pattern, const QString& code) {
    if (!translator.load(pattern.arg(code)))
        return false;
    QCoreApplication::installTranslator(&translator);
    return true;
}

} // namespace

bool load_translation(QTranslator& translator, const QString& language, const QString& pattern) {
    if (translations_try(translator, pattern, language)) {
        OMBI_LOG_INFO("frontend", "Translator loaded translation file(.qm) for locale: %s\n",
                      language.toStdString().c_str());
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
                      language.toStdString().c_str());
        return true;
    }
    OMBI_LOG_INFO("frontend",
                  "Translator couldn't load the translation(.qm) files for locale: %s\n",
                  language.toStdString().c_str());
    return false;
}

void tweak_system_locale(QString& language, const QStringList& ui_languages) {
    if (ui_languages.isEmpty() || ui_languages.first() == language)
        return;
    OMBI_LOG_INFO("frontend",
                  "Overwriting system locale from backend: %s with system locale from QT: %s\n",
                  language.toStdString().c_str(), ui_languages.first().toStdString().c_str());
    language = ui_languages.first();
}

} // namespace ombi::frontend
