#include "controls/brand_font.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include <ombi/util/logging.h>

#include "controls/style.h"

namespace ombi::frontend {

std::unique_ptr<QFont> install_brand_font() {
    const char* const files[] = {":/fonts/Lato-Bold.ttf", ":/fonts/Lato-Regular.ttf",
                                 ":/fonts/Lato-Light.ttf", ":/fonts/DroidSansFallback.ttf"};
    QStringList families;
    for (const char* file : files) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        if (id < 0)
            OMBI_LOG_ERROR("frontend", "Could not register the font %s\n", file);
        else
            families += QFontDatabase::applicationFontFamilies(id);
    }
    // Lato has no Japanese, Korean or Chinese glyphs; those come from the embedded fallback,
    // also where the system has no such font. Each weight's family ("Lato Light") needs it.
    families.removeDuplicates();
    for (const QString& family : families)
        if (family != style::cjk_fallback_family())
            QFont::insertSubstitution(family, style::cjk_fallback_family());
    auto font = std::make_unique<QFont>(style::brand_family(), -1, -1, false);
    font->setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(*font);
    return font;
}

} // namespace ombi::frontend
