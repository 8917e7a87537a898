// Every shipped language holds every English message, each one really translated, with the
// placeholders, tags and link targets the code fills in and the browser opens.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRawFont>
#include <QRegularExpression>
#include <QTranslator>
#include <QXmlStreamReader>

#include <map>
#include <utility>

namespace {

using message_key = std::pair<QString, QString>; // context, key
using message_table = std::map<message_key, QString>;

// The one message that is also looked up with a count, to check that each language picks the right
// plural form.
const QString devices_found_key = QStringLiteral("more-than-one-device-found-title");
const QString devices_found_context = QStringLiteral("ombi::frontend::main_widget");

// Reads (context, key) -> text from a .ts file; a numerus message gives its first form.
void translations_read_ts(const QString& path, message_table& table) {
    // The table is an out parameter because ASSERT_TRUE can only return from a void function. It
    // leaves this function alone, so a caller carries on with whatever the table holds.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    // These live outside the loop since a context names itself once, ahead of its messages, and
    // that name has to carry over to each of them.
    QString context, source, text;
    bool numerus = false;
    bool have_text = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("name")) {
                context = xml.readElementText();
            } else if (name == QLatin1String("source")) {
                source = xml.readElementText();
            } else if (name == QLatin1String("message")) {
                numerus = xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
                have_text = false;
            } else if (name == QLatin1String("translation") && !numerus) {
                // A numerus message is kept out of here because its translation element holds
                // child elements, on which readElementText() raises an error by default. Its text
                // comes from the numerusform branch instead.
                text = xml.readElementText();
            } else if (name == QLatin1String("numerusform") && !have_text) {
                text = xml.readElementText();
                have_text = true;
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            // emplace() keeps the first text when the key is already in the table, so a repeated
            // message fails the test without replacing anything.
            const bool added = table.emplace(message_key{context, source}, text).second;
            EXPECT_TRUE(added) << path.toStdString() << ": " << source.toStdString()
                               << " appears twice";
            // Without this, a message that has no translation element would be stored with the
            // text of the message before it.
            text.clear();
        }
    }
    // atEnd() also turns true on a parse error, so this check tells a broken file from one read to
    // its end.
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
}

// Merges all English .ts files into one table, so a key repeated in two files counts as a
// duplicate too. A missing folder gives an empty table, not an error.
message_table translations_english() {
    message_table table;
    const QDir dir(QStringLiteral(OMBI_FRONTEND_SOURCE_DIR "/i18n/en"));
    for (const QString& name : dir.entryList({QStringLiteral("*.ts")}, QDir::Files, QDir::Name))
        translations_read_ts(dir.filePath(name), table);
    return table;
}

// Names and signs that read the same in every language.
bool translations_may_equal_english(const QString& english) {
    // The whole text must match, in the same case: "Bluetooth" passes, a sentence containing it
    // does not.
    static const QStringList same = {"OMBI QUEN", "Ombi Quen", "Ombi Quen App", "Bluetooth"};
    return same.contains(english);
}

// Sorting lets a translation change the word order: "%2 of %1" and "%1 of %2" both give %1, %2.
// Repeats are kept, so a placeholder used twice must appear twice in the translation as well.
QStringList translations_sorted_matches(const QString& text, const QRegularExpression& pattern) {
    QStringList found;
    auto it = pattern.globalMatch(text);
    while (it.hasNext())
        found << it.next().captured(0);
    found.sort();
    return found;
}

// One shipped language; the code is also the base name of its .qm resource and, except for
// English, of its .ts file.
struct language_case {
    const char* code;
    // "%1 devices found" for two and for five devices, as it must read.
    const char* two;
    const char* five;
};

// All three tests run over this table, so a new language needs a row here. Two and five are used
// because some languages have different plural forms for them, as Polish does with "urządzenia"
// and "urządzeń".
const language_case languages[] = {
    {"da", "2 enheder fundet", "5 enheder fundet"},
    {"de", "2 Geräte gefunden", "5 Geräte gefunden"},
    {"el", "Βρέθηκαν 2 συσκευές", "Βρέθηκαν 5 συσκευές"},
    {"en", "2 devices found", "5 devices found"},
    {"es", "2 dispositivos encontrados", "5 dispositivos encontrados"},
    {"fi", "2 laitetta löytyi", "5 laitetta löytyi"},
    {"fr", "2 appareils trouvés", "5 appareils trouvés"},
    {"it", "2 dispositivi trovati", "5 dispositivi trovati"},
    {"ja", "2 台のデバイスが見つかりました", "5 台のデバイスが見つかりました"},
    {"ko", "기기 2대 발견", "기기 5대 발견"},
    {"nl", "2 apparaten gevonden", "5 apparaten gevonden"},
    {"no", "Fant 2 enheter", "Fant 5 enheter"},
    {"pl", "Znaleziono 2 urządzenia", "Znaleziono 5 urządzeń"},
    {"pt-BR", "2 dispositivos encontrados", "5 dispositivos encontrados"},
    {"pt-PT", "2 dispositivos encontrados", "5 dispositivos encontrados"},
    {"ru", "Найдено 2 устройства", "Найдено 5 устройств"},
    {"sv", "2 enheter hittades", "5 enheter hittades"},
    {"zh-CN", "找到 2 台设备", "找到 5 台设备"},
    {"zh-TW", "找到 2 個裝置", "找到 5 個裝置"},
};

TEST(TranslationsComplete, EveryLanguageTranslatesEveryEnglishMessage) {
    const message_table english = translations_english();
    // Keeps the test from passing with nothing compared when the English files are not found or
    // hardly read.
    ASSERT_GT(english.size(), 100u);
    const QRegularExpression placeholder(QStringLiteral("%[0-9]"));
    const QRegularExpression tag(QStringLiteral("<[^>]*>"));

    for (const language_case& language : languages) {
        const QString code = QString::fromLatin1(language.code);
        SCOPED_TRACE(language.code);
        QTranslator translator;
        ASSERT_TRUE(translator.load(QStringLiteral(":/translations/%1.qm").arg(code)));

        // The loop below starts from the English keys and so can't see a key that exists only in a
        // translation. This block finds those leftovers in the .ts file.
        if (code != QLatin1String("en")) {
            message_table source;
            translations_read_ts(
                QStringLiteral(OMBI_FRONTEND_SOURCE_DIR "/translations/%1.ts").arg(code), source);
            for (const auto& [key, text] : source)
                EXPECT_TRUE(english.count(key))
                    << key.first.toStdString() << " / " << key.second.toStdString()
                    << " is not an English message";
        }

        for (const auto& [key, en] : english) {
            const QByteArray context = key.first.toUtf8();
            const QByteArray source = key.second.toUtf8();
            // The lookup goes to this translator directly, with no fallback to another language,
            // so a message it lacks comes back empty.
            const QString text = translator.translate(context.constData(), source.constData());
            const std::string where = key.second.toStdString() + ": \"" + text.toStdString() + "\"";
            EXPECT_FALSE(text.isEmpty()) << key.first.toStdString() << " / " << where;
            // The keys are identifiers such as "more-than-one-device-found-title", so a text equal
            // to its key was never filled in.
            EXPECT_NE(text, key.second) << where;
            if (code != QLatin1String("en") && !translations_may_equal_english(en))
                EXPECT_NE(text, en) << where << " is still the English";
            EXPECT_EQ(translations_sorted_matches(text, placeholder),
                      translations_sorted_matches(en, placeholder))
                << where;
            EXPECT_EQ(translations_sorted_matches(text, tag), translations_sorted_matches(en, tag))
                << where;
        }

        const QByteArray context = devices_found_context.toUtf8();
        const QByteArray source = devices_found_key.toUtf8();
        // The count passed to translate() only selects the plural form; arg() then puts the number
        // in place of %1. For Polish, 5 selects the form with "urządzeń" and gives "Znaleziono 5
        // urządzeń".
        for (const auto& [count, expected] : {std::pair{2, language.two}, {5, language.five}})
            EXPECT_EQ(translator.translate(context.constData(), source.constData(), nullptr, count)
                          .arg(count),
                      QString::fromUtf8(expected));
    }
}

// Compares the folder with the table in both directions: a .ts file without a row fails, and so
// does a row without its file. English is left out of the list since its texts are read from
// i18n/en, but its .qm must still be present.
TEST(TranslationsComplete, EveryTranslationFileIsShipped) {
    const QDir dir(QStringLiteral(OMBI_FRONTEND_SOURCE_DIR "/translations"));
    QStringList listed;
    for (const language_case& language : languages)
        if (QLatin1String(language.code) != QLatin1String("en"))
            listed << QString::fromLatin1(language.code) + QStringLiteral(".ts");
    listed.sort();
    EXPECT_EQ(dir.entryList({QStringLiteral("*.ts")}, QDir::Files, QDir::Name), listed);
    for (const language_case& language : languages)
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/translations/%1.qm").arg(language.code)))
            << language.code;
}

// Each text draws with glyphs, not boxes: Latin, Greek and Cyrillic from the brand typeface, the
// Japanese, Korean and Chinese ones from the embedded fallback.
TEST(TranslationsComplete, EveryCharacterHasAGlyphInTheEmbeddedFonts) {
    const QRawFont lato(QStringLiteral(":/fonts/Lato-Regular.ttf"), 16);
    const QRawFont fallback(QStringLiteral(":/fonts/DroidSansFallback.ttf"), 16);
    ASSERT_TRUE(lato.isValid());
    ASSERT_TRUE(fallback.isValid());
    const message_table english = translations_english();
    for (const language_case& language : languages) {
        const QString code = QString::fromLatin1(language.code);
        // The "zh" prefix covers both zh-CN and zh-TW.
        const bool cjk = code == QLatin1String("ja") || code == QLatin1String("ko") ||
                         code.startsWith(QLatin1String("zh"));
        QTranslator translator;
        ASSERT_TRUE(translator.load(QStringLiteral(":/translations/%1.qm").arg(code)));
        for (const auto& [key, en] : english) {
            const QByteArray context = key.first.toUtf8();
            const QByteArray source = key.second.toUtf8();
            const QString text = translator.translate(context.constData(), source.constData());
            // UCS-4 gives one value per character, where UTF-16 would split those above U+FFFF
            // into two halves that have no glyph of their own.
            for (const uint c : text.toUcs4()) {
                if (QChar::isSpace(c))
                    continue;
                // The fallback counts for the CJK languages alone, so a Russian letter found only
                // there still fails. Latin letters and digits inside a Japanese text may come from
                // either font.
                const bool drawn =
                    lato.supportsCharacter(c) || (cjk && fallback.supportsCharacter(c));
                EXPECT_TRUE(drawn) << language.code << " " << key.second.toStdString() << ": U+"
                                   << std::hex << c << " has no glyph";
            }
        }
    }
}

} // namespace
