// Every screen and overlay of the program's window, reached by the roads of the click-through
// against the simulator: drawn to PNG files (`make screenshots`), and walked in the test
// pseudo-locale for any text that does not come from a translation.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>

#include <ombi/protocol/devices.pb.h>

#include "main_widget.h"
#include "overlays/generic_overlay.h"
#include "settings_widget.h"
#include "support/pseudo_locale.h"
#include "support/qt_app.h"
#include "support/window_sim.h"

namespace ombi::frontend {
namespace {

// The screens every walk reaches; the toast only shows while a new device's is up.
const std::vector<std::string> walk_screens = {"consent",
                                               "consent_menu",
                                               "home",
                                               "more_settings_menu",
                                               "settings",
                                               "language_list",
                                               "no_bluetooth_settings_popup",
                                               "connection_list",
                                               "device_search",
                                               "device_search_result",
                                               "passkey",
                                               "device_connected",
                                               "two_button",
                                               "failed_popup",
                                               "abort_pairing_popup",
                                               "timeout_popup",
                                               "varrow_lock_open",
                                               "varrow_confirmation",
                                               "varrow_connected",
                                               "unpair_popup"};

// The window as a person sees it: an open overlay, and an open list's popup, drawn over it
// where they stand.
QPixmap walk_picture(QWidget& window, generic_overlay* overlay) {
    QPixmap picture = window.grab();
    QPainter painter(&picture);
    const auto draw = [&](QWidget* over) {
        painter.drawPixmap(over->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)),
                           over->grab());
    };
    if (overlay)
        draw(overlay);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != &window && top->windowType() == Qt::Popup && top->isVisible())
            draw(top);
    painter.end();
    return picture;
}

// The labels of a sheet drawn on anything but the sheet's own background: most of a label's
// pixels (all around its text) are the sheet's colour, read where no part of it stands.
std::vector<std::string> sheet_labels_on_another_background(generic_overlay& sheet) {
    const QImage picture = sheet.grab().toImage();
    const QRgb own = picture.pixel(10, picture.height() / 2);
    std::vector<std::string> found;
    for (QLabel* label : sheet.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->hasFocus())
            continue;
        const QRect area(label->mapTo(&sheet, QPoint(0, 0)), label->size());
        long same = 0;
        long all = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x, ++all)
                same += picture.pixel(x, y) == own ? 1 : 0;
        if (all == 0 || same * 2 < all)
            found.push_back(label->objectName().toStdString() + " \"" +
                            label->text().toStdString() + "\": " + std::to_string(same) + " of " +
                            std::to_string(all) + " pixels are the sheet's " +
                            QColor(own).name().toStdString());
    }
    return found;
}

class WindowScreens : public testing::window_sim_fixture {};

// The settings list's code of a translation file's code: "ja" -> "ja-JP", "pt-BR" -> "pt-BR".
std::string walk_locale_code(const std::string& file_code) {
    for (const auto& [row, entry] : settings_widget::language_table())
        if (row != 0 &&
            (entry.locale_code == file_code || entry.locale_code.rfind(file_code + "-", 0) == 0))
            return entry.locale_code;
    return file_code;
}

// OMBI_SCREENSHOTS_DIR names the folder (`make screenshots`: build/screenshots/<language>) and
// OMBI_SCREENSHOTS_LANGUAGE the language; without them the pictures go below the test's root.
// Every sheet the roads raise (the unpair question, the Bluetooth message, the pairing failures
// and the abort question) shows its title and text on its own white, with no rectangle of the
// window's grey behind them.
TEST_F(WindowScreens, EveryScreenIsDrawnToItsFile) {
    const char* dir = std::getenv("OMBI_SCREENSHOTS_DIR");
    const char* code = std::getenv("OMBI_SCREENSHOTS_LANGUAGE");
    // The store holds the settings list's codes ("ja-JP", "pt-BR"): the file code picks its row.
    const std::string file_code = code && *code ? code : "en";
    language = walk_locale_code(file_code);
    const std::filesystem::path folder =
        dir && *dir ? std::filesystem::path(dir) : root_->temp() / "screenshots" / file_code;
    std::filesystem::create_directories(folder);
    std::set<std::string> drawn;
    visit = [&](const std::string& name, QWidget& window, generic_overlay* overlay) {
        testing::pump();
        const auto file = folder / (name + ".png");
        EXPECT_TRUE(walk_picture(window, overlay).save(QString::fromStdString(file.string())))
            << file;
        drawn.insert(name);
        if (overlay) {
            const auto found = sheet_labels_on_another_background(*overlay);
            EXPECT_TRUE(found.empty()) << name << ":\n" << ::testing::PrintToString(found);
        }
    };
    start("window_roads.json", 2);
    walk_every_screen(visit);
    for (const auto& name : walk_screens) {
        EXPECT_EQ(drawn.count(name), 1u) << name;
        std::error_code ec;
        EXPECT_GT(std::filesystem::file_size(folder / (name + ".png"), ec), 0u) << name;
    }
}

class WindowPseudo : public testing::window_sim_fixture {};

TEST_F(WindowPseudo, EveryScreenShowsOnlyTranslatedTexts) {
    std::unique_ptr<testing::pseudo_locale> pseudo;
    std::set<std::string> walked;
    // Data, not texts: the names of devices and receivers, numbers, and the languages, each
    // named in its own.
    const auto is_data = [&](const QWidget*, const QString& text) {
        static const QRegularExpression numbers(QStringLiteral("^[\\d\\s%.:,/-]*$"));
        if (numbers.match(text).hasMatch())
            return true;
        for (const auto& [row, entry] : settings_widget::language_table())
            if (row != 0 && text == entry.native_name)
                return true;
        for (const auto& [id, d] : window().m_paired_devices)
            if (d && text.contains(QString::fromStdString(d->display_name())))
                return true;
        for (const auto& [id, r] : window().m_receivers)
            if (r && text.contains(QString::fromStdString(r->display_name())))
                return true;
        for (const auto& [address, a] : window().m_discovered_devices)
            if (a && text.contains(QString::fromStdString(a->name())))
                return true;
        return false;
    };
    visit = [&](const std::string& name, QWidget& window, generic_overlay* overlay) {
        if (!pseudo) {
            // Installed over the window's own translation, which it then shows through; the
            // first screen, drawn before, is drawn again as a change of language would.
            pseudo = std::make_unique<testing::pseudo_locale>();
            ASSERT_TRUE(pseudo->loaded());
            auto& machine = this->window().state_machine();
            ASSERT_GT(machine.StackSize(), 0u);
            this->window().update_ui(machine.StateAt(machine.StackSize() - 1)->m_state_type);
        }
        testing::pump();
        walked.insert(name);
        const auto found = testing::find_unmarked_texts(&window, is_data);
        EXPECT_TRUE(found.empty()) << name << ":\n" << testing::describe(found).toStdString();
        if (overlay) {
            const auto in_overlay = testing::find_unmarked_texts(overlay, is_data);
            EXPECT_TRUE(in_overlay.empty()) << name << ":\n"
                                            << testing::describe(in_overlay).toStdString();
        }
    };
    start("window_roads.json", 2);
    walk_every_screen(visit);
    for (const auto& name : walk_screens)
        EXPECT_EQ(walked.count(name), 1u) << name;
}

} // namespace
} // namespace ombi::frontend
