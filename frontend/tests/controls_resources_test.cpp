// The window's compiled-in resources: images, the brand typeface, the translations and the
// test pseudo-locale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResource>
#include <QTemporaryDir>
#include <QTranslator>
#include <QVBoxLayout>

#include <ombi/testing/log_capture.h>

#include "controls/brand_font.h"
#include "i18n/translations.h"
#include "support/pseudo_locale.h"
#include "support/qt_app.h"

namespace ombi::frontend {
namespace {

struct resources_image_case {
    const char* path;
    QSize size;
};

TEST(ControlsResources, EveryImageOfTheControlsIsRenderedAtTwiceItsSize) {
    const resources_image_case cases[] = {
        {":/img/dropdown_arrow_2x.png", {18, 12}},
        {":/img/settings_button_2x.png", {64, 64}},
        {":/img/settings_button_hover_2x.png", {64, 64}},
        {":/img/unpair_2x.png", {64, 64}},
        {":/img/unpair_hover_2x.png", {64, 64}},
        {":/img/logo_16x16_2x.png", {32, 32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QImage image(QString::fromLatin1(c.path));
        // A path missing from the resources gives a null image, so this also tells whether the
        // file was compiled in.
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), c.size);
        // A fully transparent image would pass the size check. The scan looks for one pixel with
        // some opacity, and both loops end at the first.
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn) << "the image is not blank";
    }
}

// The screens show their picture at 400 x 200: a picture drawn larger is decoded and scaled
// down again at every screen change, the first one on the way to the window's first paint.
TEST(ControlsResources, TheScreenPicturesAreRenderedAtTwiceTheSizeTheyAreShown) {
    const char* const pictures[] = {
        ":/img/device_searching_2x.png",     ":/img/keyboard_confirmation_2x.png",
        ":/img/mouse_confirmation_2x.png",   ":/img/no_device_connected_2x.png",
        ":/img/no_device_discovered_2x.png", ":/img/pairing_success_2x.png",
        ":/img/share_analytics_2x.png",      ":/img/turn_on_device_2x.png",
    };
    for (const char* path : pictures) {
        SCOPED_TRACE(path);
        const QImage image(QString::fromLatin1(path));
        ASSERT_FALSE(image.isNull());
        // Twice 400 x 200, the size on screen.
        EXPECT_EQ(image.size(), QSize(800, 400));
    }
}

TEST(ControlsResources, BrandTypefaceRegistersThreeWeightsAndBecomesTheApplicationFont) {
    // The application font is shared by the whole test process, so it is kept here and put back at
    // the end; otherwise later tests would lay out their text in Lato.
    const QFont before = QApplication::font();
    // Capture begins before the install, so that a complaint about a font file would be seen.
    ombi::testing::log_capture log;
    auto font = install_brand_font();
    EXPECT_TRUE(log.lines().empty()) << "every font file registered";
    QFontDatabase database;
    ASSERT_TRUE(database.families().contains("Lato"));
    const QStringList styles = database.styles("Lato");
    for (const char* style : {"Bold", "Regular", "Light"})
        EXPECT_TRUE(styles.contains(style)) << style << " in " << styles.join(",").toStdString();
    EXPECT_EQ(QApplication::font().family(), "Lato");
    EXPECT_EQ(font->hintingPreference(), QFont::PreferNoHinting);
    EXPECT_TRUE(QFile::exists(":/fonts/Lato-Regular.ttf"));
    QApplication::setFont(before);
}

// The fonts register from the program's own copy of them, in place; a compressed one would
// have to be unpacked and copied at every start (the fallback family is 3.4 MB).
TEST(ControlsResources, TheEmbeddedFontsAreStoredAsTheyAreToBeReadInPlace) {
    // Lists whatever fonts are embedded, so one added later is held to the same rule once the
    // expected number is raised.
    const QStringList fonts = QDir(":/fonts").entryList({"*.ttf"});
    EXPECT_EQ(fonts.size(), 4) << fonts.join(",").toStdString();
    for (const QString& name : fonts) {
        SCOPED_TRACE(name.toStdString());
        // QResource describes the stored data without unpacking it, whereas QFile would hide any
        // compression.
        const QResource font(":/fonts/" + name);
        ASSERT_TRUE(font.isValid());
        EXPECT_EQ(font.compressionAlgorithm(), QResource::NoCompression);
        // A lower bound in bytes that rules out an empty or stub file.
        EXPECT_GT(font.size(), 100000);
    }
}

TEST(ControlsResources, NineteenLanguagesShipAndEnglishGivesTheEnglishTexts) {
    // Compared as a whole and in order. entryList sorts by name, so a new language has to be put
    // in at its sorted place, and an extra file fails as much as a missing one.
    const QStringList shipped = {"da.qm", "de.qm", "el.qm",    "en.qm",    "es.qm",
                                 "fi.qm", "fr.qm", "it.qm",    "ja.qm",    "ko.qm",
                                 "nl.qm", "no.qm", "pl.qm",    "pt-BR.qm", "pt-PT.qm",
                                 "ru.qm", "sv.qm", "zh-CN.qm", "zh-TW.qm"};
    EXPECT_EQ(QDir(":/translations").entryList(), shipped)
        << "the pseudo-locale is not among the shipped languages";
    QTranslator translator;
    // Loading also installs the translator in the application, which is why translate finds the
    // texts below.
    ASSERT_TRUE(load_translation(translator, "en"));
    EXPECT_EQ(QCoreApplication::translate("ombi::frontend::more_settings_overlay",
                                          "settings-menu-option"),
              "Settings");
    EXPECT_EQ(
        QCoreApplication::translate("ombi::frontend::header_app_widget", "wemb-pairing-tool-title"),
        "OMBI QUEN");
    // Taken out again so the tests that follow start without English texts.
    QCoreApplication::removeTranslator(&translator);
}

struct resources_fallback_case {
    const char* language;
    const char* loaded; // the file that must have been loaded, empty: none
    // The complete log line, its line break included.
    const char* line;
};

// The chain is the full code, then its short form, then English. de-DE has no file of its own and
// is cut to de; pt-BR matches at once.
TEST(ControlsResources, TranslationFallsBackToTheShortCodeThenToEnglish) {
    // Stand-ins for the other languages: copies of the English file under their names.
    QTemporaryDir dir;
    // There is a "no" file but none for nb, so the nb-NO case shows that the two Norwegian codes
    // are not treated as one. Likewise no Chinese file exists, which sends zh-Hans-CN on to
    // English.
    for (const char* code : {"en", "de", "pt-BR", "no"})
        ASSERT_TRUE(QFile::copy(":/translations/en.qm", dir.filePath(QString(code) + ".qm")));
    // The %1 is replaced by the language code being tried.
    const QString pattern = dir.path() + "/%1.qm";
    const resources_fallback_case cases[] = {
        {"pt-BR", "pt-BR.qm", "Translator loaded translation file(.qm) for locale: pt-BR\n"},
        {"de-DE", "de.qm", "Translator loaded translation file(.qm) for locale: de\n"},
        {"zh-Hans-CN", "en.qm",
         "Translator couldn't load translation(.qm) file for locale: zh-Hans-CN and hence "
         "falling back to en.qm\n"},
        {"nb-NO", "en.qm",
         "Translator couldn't load translation(.qm) file for locale: nb-NO and hence falling "
         "back to en.qm\n"},
        {"", "en.qm",
         "Translator couldn't load translation(.qm) file for locale:  and hence falling back "
         "to en.qm\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ombi::testing::log_capture log;
        QTranslator translator;
        EXPECT_TRUE(load_translation(translator, c.language, pattern));
        // The copies all hold the same English texts, so only the path can tell which of them was
        // loaded.
        EXPECT_EQ(QFileInfo(translator.filePath()).fileName(), c.loaded);
        EXPECT_EQ(log.count(c.line), 1);
        // Shows that the translator was installed as well as loaded; were it not, the key itself
        // would come back.
        EXPECT_EQ(QCoreApplication::translate("ombi::frontend::more_settings_overlay",
                                              "quit-app-menu-option"),
                  "Quit App")
            << "installed";
        // The next case must not find this one's translator still answering.
        QCoreApplication::removeTranslator(&translator);
    }

    // In a folder without files even the English fallback fails: the result is false, one line is
    // logged, and translate returns the key.
    QTemporaryDir empty;
    ombi::testing::log_capture log;
    QTranslator translator;
    EXPECT_FALSE(load_translation(translator, "de", empty.path() + "/%1.qm"));
    EXPECT_EQ(log.count("Translator couldn't load the translation(.qm) files for locale: de\n"), 1);
    EXPECT_EQ(QCoreApplication::translate("ombi::frontend::more_settings_overlay",
                                          "quit-app-menu-option"),
              "quit-app-menu-option")
        << "without any file the keys show";
}

// The language comes from the settings file and the environment: whatever it holds, one of
// the shipped files is taken by the usual chain, nothing outside ":/translations/" is read,
// and the log says which file it was.
TEST(ControlsResources, BadLanguageValuesFallBackToAShippedFile) {
    const QString long_value(1000, QLatin1Char('a'));
    // The log keeps the first 64 characters of an overlong value and adds three dots, so 1000
    // letters take up 67.
    const std::string long_logged = std::string(64, 'a') + "...";
    // The language is a QString here, unlike in the table above, because one value is built at run
    // time. The log line is a std::string for the same reason.
    const struct {
        QString language;
        const char* loaded;
        std::string line;
    } cases[] = {
        {"", "en",
         "Translator couldn't load translation(.qm) file for locale:  and hence falling "
         "back to en.qm\n"},
        {"C", "en",
         "Translator couldn't load translation(.qm) file for locale: C and hence falling "
         "back to en.qm\n"},
        {"POSIX", "en",
         "Translator couldn't load translation(.qm) file for locale: POSIX and hence "
         "falling back to en.qm\n"},
        {"xx-YY", "en",
         "Translator couldn't load translation(.qm) file for locale: xx-YY and hence "
         "falling back to en.qm\n"},
        {long_value, "en",
         "Translator couldn't load translation(.qm) file for locale: " + long_logged +
             " and hence falling back to en.qm\n"},
        // Paths: the pattern must not lead to another folder of the resources.
        {"../en", "en",
         "Translator couldn't load translation(.qm) file for locale: ../en and hence "
         "falling back to en.qm\n"},
        {"../test-translations/pseudo", "en",
         "Translator couldn't load translation(.qm) file for locale: ../test-translations/pseudo "
         "and hence falling back to en.qm\n"},
        {"../de-DE", "en",
         "Translator couldn't load translation(.qm) file for locale: ../de-DE and "
         "hence falling back to en.qm\n"},
        // "_" is no separator of the chain: Qt's own search must not cut the name there.
        {"de_DE", "en",
         "Translator couldn't load translation(.qm) file for locale: de_DE and hence "
         "falling back to en.qm\n"},
        {"pt_BR", "en",
         "Translator couldn't load translation(.qm) file for locale: pt_BR and hence "
         "falling back to en.qm\n"},
        {"de.qm", "en",
         "Translator couldn't load translation(.qm) file for locale: de.qm and hence "
         "falling back to en.qm\n"},
        // Codes are compared as they are written.
        {"DE", "en",
         "Translator couldn't load translation(.qm) file for locale: DE and hence "
         "falling back to en.qm\n"},
        {"PT-br", "en",
         "Translator couldn't load translation(.qm) file for locale: PT-br and hence "
         "falling back to en.qm\n"},
        {"de-de", "de", "Translator loaded translation file(.qm) for locale: de\n"},
        {"zh-TW", "zh-TW", "Translator loaded translation file(.qm) for locale: zh-TW\n"},
        // A line break cannot forge a log line.
        {"en\nTranslator loaded", "en",
         "Translator couldn't load translation(.qm) file for locale: en?Translator loaded and "
         "hence falling back to en.qm\n"},
    };
    // Codes must match letter for letter at each step: de-de is shortened to de and found, while
    // DE matches no file and ends at English. A value with "_" has no hyphen to be cut at, so
    // de_DE goes straight to English too.
    for (const auto& c : cases) {
        // Shortened so that the 1000-letter case does not flood a failure message.
        SCOPED_TRACE(c.language.left(40).toStdString());
        ombi::testing::log_capture log;
        QTranslator translator;
        EXPECT_TRUE(load_translation(translator, c.language));
        // The whole path is compared, not just the file name, so a file taken from any other
        // folder would fail.
        EXPECT_EQ(translator.filePath().toStdString(),
                  QStringLiteral(":/translations/%1.qm").arg(c.loaded).toStdString());
        // When the expected line is absent, the last line logged is printed to show what was said
        // in its place.
        EXPECT_EQ(log.count(c.line), 1)
            << (log.lines().empty() ? std::string() : log.lines().back().message);
        QCoreApplication::removeTranslator(&translator);
    }
}

// Only the first system language counts: with de stored and fr-FR before de in the system's list,
// fr-FR wins although de is there as well. An empty list leaves the stored value alone.
TEST(ControlsResources, SystemLanguageReplacesTheStoredOneOnlyWhenItDiffers) {
    const struct {
        const char* stored;
        QStringList system;
        const char* result;
        int logged;
    } cases[] = {
        {"de", {"de"}, "de", 0},
        {"de", {"fr-FR", "de"}, "fr-FR", 1},
        {"pt-BR", {}, "pt-BR", 0},
        {"en", {"EN"}, "EN", 1}, // the comparison is case-sensitive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ombi::testing::log_capture log;
        QString language = c.stored;
        // Changes the language in place.
        tweak_system_locale(language, c.system);
        EXPECT_EQ(language, c.result);
        // One line is logged for a replacement and none when the value stays.
        EXPECT_EQ(static_cast<int>(log.lines().size()), c.logged);
    }
}

// Marks around every translated text make an untranslated one stand out. The walker goes through a
// widget tree and reports texts without marks, here a button's label and a line edit's
// placeholder.
TEST(ControlsPseudoLocale, WrapsEveryTextAndTheWalkerReportsOnlyVisibleUnmarkedOnes) {
    testing::pseudo_locale pseudo;
    ASSERT_TRUE(pseudo.loaded());
    const QString settings = QCoreApplication::translate("ombi::frontend::more_settings_overlay",
                                                         "settings-menu-option");
    EXPECT_EQ(settings, testing::pseudo_open() + "Settings" + testing::pseudo_close());

    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    auto* marked = new QLabel(settings);
    // Marked text twice with tags between and around it: the tags alone must not make it count as
    // unmarked.
    auto* rich = new QLabel("<b>" + settings + "</b><br/>" + settings);
    auto* raw = new QPushButton("Quit App");
    raw->setObjectName("quit");
    auto* hidden = new QLabel("Hidden");
    auto* edit = new QLineEdit;
    edit->setPlaceholderText("type here");
    // Only the placeholder is the program's own text; what the user typed is not reported.
    edit->setText("user typing is data");
    // A device name is never translated, so it has no marks and would be reported but for the
    // exception given to the walker below.
    auto* device = new QLabel("MX Device 3");
    for (QWidget* w : std::initializer_list<QWidget*>{marked, rich, raw, hidden, edit, device})
        layout->addWidget(w);
    // Hidden explicitly. The root is never shown either, so the walker cannot rely on isVisible,
    // which would be false for all of these widgets.
    hidden->hide();

    // The callback returns true for a text to be let through, here anything on the device label.
    const auto findings = testing::find_unmarked_texts(
        &root, [&](const QWidget* w, const QString&) { return w == device; });
    // Findings come in the order of the widgets: the button first, then the placeholder.
    ASSERT_EQ(findings.size(), 2u) << testing::describe(findings).toStdString();
    EXPECT_EQ(findings[0].text, "Quit App");
    // The place ends in the class and object name, which is enough to find the widget in the code.
    EXPECT_TRUE(findings[0].where.endsWith("QPushButton#quit")) << findings[0].where.toStdString();
    EXPECT_EQ(findings[1].text, "type here");

    // Empty text has nothing to translate and passes, as do marked pieces parted by a blank. Text
    // added after the closing mark, such as ": 3", fails, whereas a number inside the marks is
    // fine: a value has to be put in through the translated text, not appended to it.
    const std::pair<QString, bool> cases[] = {
        {"", true},
        {settings + " " + settings, true},
        {settings + ": 3", false},
        {testing::pseudo_open() + "2 devices found" + testing::pseudo_close(), true},
        {"Settings", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(testing::is_marked(text), expected) << text.toStdString();
}

} // namespace
} // namespace ombi::frontend
