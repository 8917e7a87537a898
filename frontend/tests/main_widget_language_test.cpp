// The window's language: chosen on the settings page, the current screen is built again in it
// and the fixed texts follow; the choice is stored through "/configuration" and taken again by
// the next window; and the system's language, as the environment names it, picks the file.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QRect>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTranslator>
#include <QVBoxLayout>

#include <ombi/protocol/application.pb.h>
#include <ombi/router/router.h>
#include <ombi/settings/app_settings.h>
#include <ombi/testing/child_process.h>

#include "app_states.h"
#include "controls/brand_font.h"
#include "controls/ombi_controls.h"
#include "main_widget.h"
#include "notifications/notification_widget.h"
#include "overlays/banners.h"
#include "overlays/header_app_widget.h"
#include "pairing_widget.h"
#include "settings_widget.h"
#include "support/pseudo_locale.h"
#include "support/qt_app.h"
#include "support/screens_records.h"
#include "support/window_script.h"

namespace ombi::frontend {
namespace {

const char* const language_main_context = "ombi::frontend::main_widget";
const char* const language_settings_context = "ombi::frontend::settings_widget";

class MainWidgetLanguage : public testing::window_script_fixture {
protected:
    void TearDown() override {
        window_script_fixture::TearDown();
        main_widget::is_quitting.store(false);
    }

    void open_settings() {
        window_->on_more_settings_overlay_clicked(more_settings_overlay::SETTINGS_ITEM);
        testing::pump();
        ASSERT_EQ(window_->page_name(), "app_settings_pg");
    }

    // A new window over the same router and store, as a restart makes it.
    void restart_window() {
        window_.reset();
        testing::pump();
        window_ = std::make_unique<testing::script_window>(&ui(), start_options{}, &notifications_);
        testing::pump();
    }

    // What `key` reads in the file `code`, looked up without installing it.
    static QString expected(const QString& code, const char* context, const char* key) {
        QTranslator file;
        EXPECT_TRUE(file.load(QStringLiteral(":/translations/%1.qm").arg(code)));
        return file.translate(context, key);
    }
};

// The settings page builds its widgets when it is first opened, not with the window.
TEST_F(MainWidgetLanguage, TheSettingsPageIsBuiltWhenFirstOpened) {
    start_window();
    EXPECT_FALSE(window_->m_settings_page->widgets_built());
    EXPECT_TRUE(window_->m_settings_page->findChildren<QWidget*>().isEmpty());
    open_settings();
    ASSERT_TRUE(window_->m_settings_page->widgets_built());
    EXPECT_TRUE(window_->m_settings_page->version_label()->isVisibleTo(window_.get()));
    EXPECT_TRUE(window_->m_settings_page->language_list()->isVisibleTo(window_.get()));
}

// What the first screens never show waits for its first use: the keyboard field's edit, the
// passkey cells and the input-monitoring banner's row.
TEST_F(MainWidgetLanguage, TheHiddenScreensAreMadeWhenFirstUsed) {
    start_window();
    EXPECT_FALSE(window_->m_keyboard_confirmation_field->edit_built());
    EXPECT_TRUE(window_->m_passkey_pairing_widget->findChildren<QLabel*>().isEmpty());
    EXPECT_FALSE(window_->m_input_monitoring_banner->content_row_made());
    window_->m_passkey_pairing_widget->set_passkey({'1', '2', '3', '4', '5', '6'});
    EXPECT_EQ(window_->m_passkey_pairing_widget->findChildren<QLabel*>().size(), 7);
}

TEST_F(MainWidgetLanguage, EachListedLanguageRebuildsTheScreenAndSurvivesARestart) {
    start_window();
    open_settings();
    // The file each row of the list loads: its own code, else the code before its "-".
    const std::map<int, QString> files = {{1, "da"},  {2, "de"},     {3, "el"},     {4, "en"},
                                          {5, "es"},  {6, "fi"},     {7, "fr"},     {8, "it"},
                                          {9, "ja"},  {10, "ko"},    {11, "nl"},    {12, "no"},
                                          {13, "pl"}, {14, "pt-BR"}, {15, "pt-PT"}, {16, "ru"},
                                          {17, "sv"}, {18, "zh-CN"}, {19, "zh-TW"}};
    ASSERT_EQ(files.size() + 1, settings_widget::language_table().size());
    auto& w = *window_;
    for (const auto& [row, code] : files) {
        SCOPED_TRACE(code.toStdString());
        clear_log();
        w.m_settings_page->on_language_combobox_activated(row);
        testing::pump();
        EXPECT_EQ(w.m_translator.filePath(), QStringLiteral(":/translations/%1.qm").arg(code));
        // The screen, built again by the states.
        EXPECT_EQ(w.page_name(), "app_settings_pg");
        EXPECT_EQ(w.m_header_title_label->text(),
                  expected(code, language_main_context, "settings-title"));
        const auto titles = w.m_settings_page->findChildren<QLabel*>();
        const QString language_title = expected(code, language_settings_context, "language-title");
        EXPECT_TRUE(std::any_of(titles.begin(), titles.end(), [&](QLabel* l) {
            return l->isVisibleTo(w.m_settings_page) && l->text() == language_title;
        })) << language_title.toStdString();
        // The fixed texts, through LanguageChange.
        EXPECT_EQ(w.m_continue_button->text(),
                  expected(code, language_main_context, "continue-button"));
        EXPECT_EQ(w.m_cancel_pairing_button->text(),
                  expected(code, language_main_context, "cancel-button"));
        EXPECT_TRUE(w.m_footer_label->text().startsWith(
            expected(code, language_main_context, "select-connection-type-description").left(12)))
            << w.m_footer_label->text().toStdString();
        EXPECT_EQ(ombi::app_config::get_app_language(),
                  settings_widget::language_table().at(row).locale_code);
        EXPECT_FALSE(ombi::app_config::get_use_system_language());
    }

    w.m_settings_page->on_language_combobox_activated(14);
    restart_window();
    EXPECT_EQ(window_->m_translator.filePath(), QStringLiteral(":/translations/pt-BR.qm"));
    EXPECT_EQ(window_->m_add_new_device_button->text(),
              expected("pt-BR", language_main_context, "add-device-button"));
}

// A toast that shows when the language changes on the settings page takes the new language as
// the window does: the new device's and the update's, their titles, descriptions and own texts,
// laid out again in the screen's corner.
TEST_F(MainWidgetLanguage, AShownToastTakesTheNewLanguage) {
    const char* const toast_context = "ombi::frontend::notification_content_widget";
    const char* const update_context = "ombi::frontend::update_notification_content_widget";
    notifications_.toasts = true;
    start_window();
    arrive(testing::screens_halcyn_receiver("h1", "Halcyn receiver"));
    arrive(testing::script_device("d1", "h1", 0x1234, "Mouse M7"));
    window_->on_install_update(true, "9.8.7"); // the window is not shown: a toast, no overlay
    std::vector<notification_widget*> toasts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* toast = qobject_cast<notification_widget*>(w); toast && toast->isVisible())
            toasts.push_back(toast);
    ASSERT_EQ(toasts.size(), 2u);
    std::sort(toasts.begin(), toasts.end(), [](auto* a, auto* b) { return a->type() < b->type(); });
    notification_widget& device = *toasts[0];
    notification_widget& update = *toasts[1];
    ASSERT_EQ(update.type(), notification_type::app_update);

    open_settings();
    // Rows of the list: German, Japanese, English.
    for (const auto& [row, code] :
         std::vector<std::pair<int, QString>>{{2, "de"}, {9, "ja"}, {4, "en"}}) {
        SCOPED_TRACE(code.toStdString());
        window_->m_settings_page->on_language_combobox_activated(row);
        testing::pump();
        EXPECT_EQ(device.content()->title_label()->text().toStdString(),
                  expected(code, language_main_context, "device-notification-title")
                      .arg("Mouse M7")
                      .toStdString());
        EXPECT_EQ(device.content()->description_label()->text().toStdString(),
                  expected(code, language_main_context, "device-notification-info").toStdString());
        EXPECT_EQ(device.content()->app_name_label()->text().toStdString(),
                  expected(code, toast_context, "notification-app-name").toStdString());
        EXPECT_EQ(update.content()->title_label()->text().toStdString(),
                  expected(code, language_main_context, "install-update-notification-title")
                      .toStdString());
        EXPECT_EQ(update.content()->description_label()->text().toStdString(),
                  expected(code, language_main_context, "install-update-notification-description")
                      .toStdString());
        EXPECT_EQ(
            update.content()->app_name_label()->text().toStdString(),
            expected(code, update_context, "install-update-notification-app-name").toStdString());
        const auto* install = static_cast<update_notification_content_widget*>(update.content());
        EXPECT_EQ(
            install->install_button()->text().toStdString(),
            expected(code, update_context, "install-update-notification-button").toStdString());
        // Laid out as a toast shown fresh in this language is, in the same corner.
        const auto fresh_of = [](const notification_widget& shown) {
            auto fresh = std::make_unique<notification_widget>(shown.type());
            fresh->set_content(shown.content()->title_label()->text().toStdString(),
                               shown.content()->description_label()->text().toStdString());
            fresh->show();
            testing::pump();
            return fresh;
        };
        for (const notification_widget* toast : {&device, &update}) {
            const auto fresh = fresh_of(*toast);
            EXPECT_EQ(toast->geometry(), fresh->geometry());
            EXPECT_EQ(toast->content()->size(), fresh->content()->size());
            EXPECT_EQ(toast->content()->title_label()->size(),
                      fresh->content()->title_label()->size());
            EXPECT_EQ(toast->content()->description_label()->size(),
                      fresh->content()->description_label()->size());
        }
    }
    for (notification_widget* toast : toasts)
        delete toast;
}

// The settings page, shown again in a new language, is laid out by the time the change
// returns (nothing moves once what was posted has run), and its layout is left on.
TEST_F(MainWidgetLanguage, TheSettingsPageIsLaidOutWhenItShowsInANewLanguage) {
    start_window();
    open_settings();
    auto& w = *window_;
    QWidget* page = w.m_settings_page;
    ASSERT_NE(page->layout(), nullptr);
    const auto places = [&] {
        std::map<const QWidget*, QRect> placed;
        for (const QWidget* child :
             page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            placed[child] = child->geometry();
        return placed;
    };
    // Rows of the list: German, Japanese, Russian, French, Greek, English.
    for (const int row : {2, 9, 16, 7, 3, 4}) {
        SCOPED_TRACE(row);
        w.m_settings_page->on_language_combobox_activated(row);
        const auto placed = places();
        testing::pump();
        EXPECT_EQ(places(), placed);
        EXPECT_TRUE(page->layout()->isEnabled());
    }
}

// On a shown window, a change of language leaves every widget where a fresh layout pass puts
// it: the header bar as wide as the window, the page's rows at their places, also when the
// window keeps its size (English to Greek does).
TEST_F(MainWidgetLanguage, AChangeOfLanguageLeavesTheShownWindowLaidOut) {
    start_window();
    window_->show();
    testing::pump();
    open_settings();
    auto& w = *window_;
    const auto places = [&] {
        std::map<std::string, QRect> placed;
        for (const QWidget* widget : w.findChildren<QWidget*>()) {
            if (widget->isVisible() && !widget->isWindow())
                placed[testing::widget_path(widget, &w).toStdString()] = widget->geometry();
        }
        return placed;
    };
    // Rows of the list: Greek, Japanese, Russian, German, English.
    for (const int row : {3, 9, 16, 2, 4}) {
        SCOPED_TRACE(row);
        w.m_settings_page->on_language_combobox_activated(row);
        testing::pump();
        const auto placed = places();
        w.m_outer_layout->invalidate();
        w.m_outer_layout->activate();
        testing::pump();
        EXPECT_EQ(placed, places());
        EXPECT_EQ(w.m_header_bar->width(), w.contentsRect().width());
    }
}

// The open language list shows six rows and scrolls to the others, in every language: all
// twenty rows at once would run off the window.
TEST_F(MainWidgetLanguage, TheOpenLanguageListShowsSixRowsInEveryLanguage) {
    start_window();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    open_settings();
    auto& w = *window_;
    for (const auto& [row, entry] : settings_widget::language_table()) {
        if (row == 0)
            continue;
        SCOPED_TRACE(entry.locale_code);
        w.m_settings_page->on_language_combobox_activated(row);
        testing::pump();
        QComboBox* list = w.m_settings_page->language_list();
        ASSERT_EQ(list->count(), 20);
        list->showPopup();
        QAbstractItemView* view = list->view();
        ASSERT_TRUE(testing::pump_until([&] { return view->isVisible(); }));
        testing::pump();
        // Six rows high (those of Japanese, Korean and Chinese are taller than the others),
        // so that at most a seventh shows in part, and the rest is reached by scrolling.
        int shown = 0;
        int shortest = INT_MAX;
        int tallest = 0;
        for (int i = 0; i < list->count(); ++i) {
            const QRect item = view->visualRect(list->model()->index(i, 0));
            shortest = std::min(shortest, item.height());
            tallest = std::max(tallest, item.height());
            shown += view->viewport()->rect().intersects(item);
        }
        EXPECT_GE(shown, 6);
        EXPECT_LE(shown, 7);
        EXPECT_GE(view->viewport()->height(), 6 * shortest);
        EXPECT_LE(view->viewport()->height(), 6 * tallest);
        EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
        // Below the box, and inside the window.
        const QRect popup = view->window()->geometry();
        EXPECT_GE(popup.top(), list->mapToGlobal(QPoint(0, 0)).y());
        EXPECT_LE(popup.bottom(), w.geometry().bottom());
        list->hidePopup();
        ASSERT_TRUE(testing::pump_until([&] { return !view->isVisible(); }));
    }
}

TEST_F(MainWidgetLanguage, UseSystemLanguageIsStoredAndTakesTheSystemsLanguage) {
    start_window();
    open_settings();
    window_->m_settings_page->on_language_combobox_activated(2);
    ASSERT_EQ(window_->m_translator.filePath(), QStringLiteral(":/translations/de.qm"));
    clear_log();
    window_->m_settings_page->on_language_combobox_activated(0);
    testing::pump();
    EXPECT_TRUE(ombi::app_config::get_use_system_language());
    const auto lines = frontend_lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Current setting is to use system language: ", 0) == 0;
    }));
    restart_window();
    EXPECT_EQ(window_->m_settings_page->language_list()->currentIndex(), 0);
}

// A language set over the API, by key or in a whole record, is taken by the window as one
// chosen on its settings page: the screen it shows is built again in it, the settings page
// shows it chosen, and a write of another key changes nothing of it.
TEST_F(MainWidgetLanguage, ALanguageSetOverTheApiIsTaken) {
    start_window();
    const auto api_set = [](const ombi::protocol::application::Configuration& record) {
        const auto done = ombi::router::set("/configuration", &record);
        ASSERT_TRUE(done->wait_for(20000));
        ASSERT_TRUE(done->get()->succeeded());
    };
    const auto by_key = [](std::vector<std::pair<std::string, std::string>> entries) {
        ombi::protocol::application::Configuration record;
        for (const auto& [key, value] : entries) {
            auto* entry = record.add_key_value();
            entry->set_key(key);
            if (value == "true" || value == "false")
                entry->set_bool_value(value == "true");
            else
                entry->set_string_value(value);
        }
        return record;
    };
    const auto takes = [&](const QString& code) {
        return testing::pump_until([&] {
            return window_->m_translator.filePath() ==
                   QStringLiteral(":/translations/%1.qm").arg(code);
        });
    };
    const std::string home = window_->page_name();

    api_set(by_key({{"use_system_language", "false"}, {"language", "de-DE"}}));
    ASSERT_TRUE(takes("de")) << window_->m_translator.filePath().toStdString();
    EXPECT_EQ(window_->page_name(), home);
    EXPECT_EQ(window_->m_add_new_device_button->text(),
              expected("de", language_main_context, "add-device-button"));
    // Built again: the screen's own texts, not only those LanguageChange reaches.
    EXPECT_EQ(window_->m_title_label->text(),
              expected("de", language_main_context, "no-device-connected-title"));

    // Another key: the window keeps what it has.
    clear_log();
    api_set(by_key({{"notifications_enabled", "false"}}));
    testing::pump();
    EXPECT_EQ(window_->m_translator.filePath(), QStringLiteral(":/translations/de.qm"));

    // A whole record, while the settings page shows.
    open_settings();
    auto whole = window_->m_ui_endpoint->get_configuration();
    ASSERT_NE(whole, nullptr);
    whole->mutable_language()->set_value("ja-JP");
    whole->mutable_use_system_language()->set_value(false);
    api_set(*whole);
    ASSERT_TRUE(takes("ja"));
    EXPECT_EQ(window_->page_name(), "app_settings_pg");
    EXPECT_EQ(window_->m_settings_page->language_list()->currentIndex(), 9);
    EXPECT_EQ(window_->m_header_title_label->text(),
              expected("ja", language_main_context, "settings-title"));

    // The system's language again (the test's environment names none: English).
    api_set(by_key({{"use_system_language", "true"}}));
    ASSERT_TRUE(takes("en"));
    EXPECT_EQ(window_->m_settings_page->language_list()->currentIndex(), 0);
}

// Run as a child with the environment of a case: the window at its start.
TEST_F(MainWidgetLanguage, ChildPrintsTheTranslationItStartsWith) {
    if (!ombi::testing::is_child())
        GTEST_SKIP() << "run by SystemLanguageFollowsTheEnvironment";
    start_window();
    std::printf("TRANSLATION=%s\n", window_->m_translator.filePath().toStdString().c_str());
}

// The fonts are the process's: each start is a child of its own.
TEST_F(MainWidgetLanguage, ChildPrintsWhenTheCjkFamilyIsRegistered) {
    if (!ombi::testing::is_child())
        GTEST_SKIP() << "run by TheCjkFamilyIsThereBeforeTheFirstTextThatNeedsIt";
    static std::unique_ptr<QFont> font = install_brand_font();
    std::printf("CJK_BEFORE_WINDOW=%d\n", cjk_fallback_font_installed() ? 1 : 0);
    start_window();
    std::printf("CJK_BEFORE_PAINT=%d\n", cjk_fallback_font_installed() ? 1 : 0);
    window_->show();
    const bool painted = testing::pump_until([&] { return cjk_fallback_font_installed(); });
    std::printf("CJK_AFTER_PAINT=%d\n", painted ? 1 : 0);
}

// The fallback family of Japanese, Korean and Chinese is registered before the window's texts
// are laid out in one of those languages, and otherwise only after the first paint, for the
// texts that come later.
TEST(MainWidgetSystemLanguage, TheCjkFamilyIsThereBeforeTheFirstTextThatNeedsIt) {
    const struct {
        const char* lang;
        bool before_paint;
    } cases[] = {
        {"de_DE.UTF-8", false}, {"C", false},          {"ja_JP.UTF-8", true},
        {"ko_KR.UTF-8", true},  {"zh_TW.UTF-8", true}, {"zh_CN.UTF-8", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        const auto child = ombi::testing::run_self(
            "MainWidgetLanguage.ChildPrintsWhenTheCjkFamilyIsRegistered",
            {{"LANG", c.lang}, {"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}});
        ASSERT_TRUE(child.exited) << child.output;
        EXPECT_EQ(child.exit_code, 0) << child.output;
        const auto has = [&](const std::string& line) {
            return child.output.find(line + "\n") != std::string::npos;
        };
        EXPECT_TRUE(has("CJK_BEFORE_WINDOW=0")) << child.output;
        EXPECT_TRUE(has(std::string("CJK_BEFORE_PAINT=") + (c.before_paint ? "1" : "0")))
            << child.output;
        EXPECT_TRUE(has("CJK_AFTER_PAINT=1")) << child.output;
    }
}

TEST(MainWidgetSystemLanguage, SystemLanguageFollowsTheEnvironment) {
    const struct {
        const char* lang;
        const char* language;
        const char* file;
    } cases[] = {
        {"de_DE.UTF-8", "", ":/translations/de.qm"},
        {"pt_BR.UTF-8", "", ":/translations/pt-BR.qm"},
        {"zh_TW.UTF-8", "", ":/translations/zh-TW.qm"},
        {"nb_NO.UTF-8", "", ":/translations/en.qm"},
        {"C", "", ":/translations/en.qm"},
        // LANGUAGE names the user's languages in order, ahead of LANG.
        {"de_DE.UTF-8", "sv_SE:de", ":/translations/sv.qm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.language);
        const auto child = ombi::testing::run_self(
            "MainWidgetLanguage.ChildPrintsTheTranslationItStartsWith",
            {{"LANG", c.lang}, {"LANGUAGE", c.language}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}});
        ASSERT_TRUE(child.exited) << child.output;
        EXPECT_EQ(child.exit_code, 0) << child.output;
        EXPECT_NE(child.output.find(std::string("TRANSLATION=") + c.file + "\n"), std::string::npos)
            << child.output;
    }
}

} // namespace
} // namespace ombi::frontend
