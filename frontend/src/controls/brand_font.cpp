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
    for (const char* file : files) {
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0)
            OMBI_LOG_ERROR("frontend", "Could not register the font %s\n", file);
    }
    // Lato has no Japanese, Korean or Chinese glyphs; those come from the embedded fallback,
    // also where the system has no such font.
    QFont::insertSubstitution(style::brand_family(), style::cjk_fallback_family());
    auto font = std::make_unique<QFont>(style::brand_family(), -1, -1, false);
    font->setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(*font);
    return font;
}

} // namespace ombi::frontend
