#include "controls/brand_font.h"

#include <QApplication>
#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QResource>
#include <QString>
#include <QStringList>

#include <system_error>

#include <ombi/platform/shared_library.h>
#include <ombi/util/logging.h>

#include "controls/style.h"

namespace ombi::frontend {

namespace {

// A font given by its path is copied whole into memory when it registers, and once more when a
// text first needs it (the fallback family is 3.4 MB). A resource stored as it is can be read
// in place instead: the compiled-in data lives as long as the program.
int register_embedded_font(const QString& path) {
    const QResource resource(path);
    if (resource.isValid() && resource.data() != nullptr &&
        resource.compressionAlgorithm() == QResource::NoCompression)
        return QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
            reinterpret_cast<const char*>(resource.data()), static_cast<int>(resource.size())));
    return QFontDatabase::addApplicationFont(path);
}

} // namespace

font_configuration_preload::font_configuration_preload() {
    try {
        thread_ = std::thread([] {
            // The same first call the platform's font database makes; fontconfig keeps one
            // configuration for the process, and a later caller finds it loaded.
            static ombi::platform::shared_library fontconfig("libfontconfig.so.1");
            int (*load)() = nullptr;
            if (fontconfig.bind("FcInit", load))
                (void)load();
        });
    } catch (const std::system_error& e) {
        OMBI_LOG_WARNING("frontend", "The font configuration is not loaded ahead: %s\n", e.what());
    }
}

font_configuration_preload::~font_configuration_preload() {
    wait();
}

void font_configuration_preload::wait() {
    if (thread_.joinable())
        thread_.join();
}

namespace {

bool cjk_fallback_registered = false;

} // namespace

std::unique_ptr<QFont> install_brand_font() {
    const char* const files[] = {":/fonts/Lato-Bold.ttf", ":/fonts/Lato-Regular.ttf",
                                 ":/fonts/Lato-Light.ttf"};
    QStringList families;
    for (const char* file : files) {
        const int id = register_embedded_font(QString::fromLatin1(file));
        if (id < 0)
            OMBI_LOG_ERROR("frontend", "Could not register the font %s\n", file);
        else
            families += QFontDatabase::applicationFontFamilies(id);
    }
    // Lato has no Japanese, Korean or Chinese glyphs; those come from the embedded fallback,
    // also where the system has no such font. Each weight's family ("Lato Light") needs it.
    // Named before the family is there, the substitute is looked for once it is.
    families.removeDuplicates();
    for (const QString& family : families)
        if (family != style::cjk_fallback_family())
            QFont::insertSubstitution(family, style::cjk_fallback_family());
    auto font = std::make_unique<QFont>(style::brand_family(), -1, -1, false);
    font->setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(*font);
    return font;
}

void install_cjk_fallback_font() {
    if (cjk_fallback_registered)
        return;
    cjk_fallback_registered = true;
    const char* const file = ":/fonts/DroidSansFallback.ttf";
    if (register_embedded_font(QString::fromLatin1(file)) < 0)
        OMBI_LOG_ERROR("frontend", "Could not register the font %s\n", file);
}

bool cjk_fallback_font_installed() {
    return QFontDatabase().families().contains(style::cjk_fallback_family());
}

bool language_needs_cjk_fallback(const QString& language) {
    const QString code = language.toLower();
    for (const char* prefix : {"ja", "ko", "zh"}) {
        const QString p = QString::fromLatin1(prefix);
        if (code == p || code.startsWith(p + QLatin1Char('-')) ||
            code.startsWith(p + QLatin1Char('_')))
            return true;
    }
    return false;
}

} // namespace ombi::frontend
