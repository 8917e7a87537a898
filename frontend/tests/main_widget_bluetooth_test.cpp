// The Bluetooth choice of the connection list, clicked (and keyed) through over the shipped
// deployment file's list of the desktops' Bluetooth settings programs, with a PATH that holds
// none of them, only the second, or the first two: the first program there runs, and without
// one the window says so. Runs under Xvfb (tools/with-xvfb.sh).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QTextDocumentFragment>

#include <sys/stat.h>

#include <ombi/platform/deployment_config.h>
#include <ombi/testing/files.h>

#include "controls/ombi_controls.h"
#include "main_widget.h"
#include "overlays/generic_overlay.h"
#include "support/qt_app.h"
#include "support/window_sim.h"

namespace ombi::frontend {
namespace {

namespace fs = std::filesystem;

class WindowBluetooth : public testing::window_sim_fixture {
protected:
    void SetUp() override {
        window_sim_fixture::SetUp();
        // The deployment file as it ships, where the program looks for it.
        const char* source = std::getenv("OMBI_TEST_SOURCE_DIR");
        const fs::path shipped = fs::path(source && *source ? source : "frontend") / ".." /
                                 "deploy" / "ombiquen-deployment.json";
        ASSERT_TRUE(ombi::testing::write_file(ombi::platform::deployment_config::default_file(),
                                              ombi::testing::read_file(shipped)))
            << shipped;
        ombi::platform::deployment_config::reset();
        if (const char* path = std::getenv("PATH"))
            saved_path_ = path;
        bin_ = root_->temp() / "bin";
        fs::create_directories(bin_);
        ASSERT_EQ(::setenv("PATH", bin_.c_str(), 1), 0);
        start("window_roads.json", 2);
    }
    void TearDown() override {
        (void)::setenv("PATH", saved_path_.c_str(), 1);
        window_sim_fixture::TearDown();
        ombi::platform::deployment_config::reset();
    }

    // A program of that name in the PATH's only folder, which writes its name and arguments to
    // `opened_`.
    void install(const std::string& name) {
        const fs::path program = bin_ / name;
        ASSERT_TRUE(ombi::testing::write_file(program, "#!/bin/sh\necho \"${0##*/} $*\" > '" +
                                                           opened_.string() + "'\n"));
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    }

    std::string saved_path_;
    fs::path bin_;
    fs::path opened_;
};

TEST_F(WindowBluetooth, TheFirstProgramThereOpensOrTheWindowSaysNoneWasFound) {
    const struct {
        const char* name;
        std::vector<std::string> installed;
        bool by_keyboard;
        const char* opened; // empty: none, the window says so
    } rows[] = {
        {"none", {}, false, ""},
        {"none, by keys", {}, true, ""},
        {"only the second", {"systemsettings"}, false, "systemsettings kcm_bluetooth"},
        {"the first two",
         {"systemsettings", "gnome-control-center"},
         false,
         "gnome-control-center bluetooth"},
        {"only the last", {"blueman-manager"}, true, "blueman-manager "},
    };
    int row_number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        by_keyboard = row.by_keyboard;
        for (const auto& entry : fs::directory_iterator(bin_))
            fs::remove(entry.path());
        opened_ = root_->temp() / ("opened-" + std::to_string(++row_number));
        for (const auto& program : row.installed)
            install(program);
        overlays.clear();

        press(window().m_add_new_device_button);
        ASSERT_TRUE(wait_for_page(page_names::SELECT_CONNECTION_TYPE)) << page();
        const bool none = *row.opened == '\0';
        if (none)
            answer_next_overlay(true);
        press([&] { return connection_row(BLUETOOTH); });
        if (none) {
            ASSERT_TRUE(wait_for_overlay_answered()) << page();
            ASSERT_EQ(overlays.size(), 1u);
            EXPECT_EQ(overlays[0].title.toStdString(), "No Bluetooth settings program was found");
            // It says what a person can do, and names the file this program reads.
            QString said = QTextDocumentFragment::fromHtml(overlays[0].description).toPlainText();
            said.remove(QChar(0x200B));
            EXPECT_EQ(said.toStdString(),
                      "Install your desktop's Bluetooth settings, or name the command that opens "
                      "them under desktop.bluetooth_settings_commands in the deployment file " +
                          ombi::platform::deployment_config::default_file().string() + ".");
            EXPECT_EQ(overlays[0].yes.toStdString(), "CONTINUE");
            EXPECT_TRUE(overlays[0].no.isEmpty());
            EXPECT_FALSE(fs::exists(opened_));
            // The message gone, the keyboard is on the row that brought it, by keys or mouse.
            EXPECT_TRUE(wait_for([&] {
                QWidget* row = connection_row(BLUETOOTH);
                return row && window().focusWidget() == row;
            }));
        } else {
            // A key's press reaches the row through the event loop, which the wait turns.
            ASSERT_TRUE(wait_for([&] { return fs::exists(opened_); }));
            EXPECT_TRUE(wait_for([&] {
                return ombi::testing::read_file(opened_) == std::string(row.opened) + "\n";
            })) << ombi::testing::read_file(opened_);
            EXPECT_TRUE(overlays.empty());
            EXPECT_FALSE(window().current_overlay());
        }
        // The connection list stays, and goes back home as before.
        EXPECT_EQ(page(), page_names::SELECT_CONNECTION_TYPE);
        press(window().m_back_button);
        ASSERT_TRUE(wait_for_page(page_names::HOME)) << page();
    }
}

} // namespace
} // namespace ombi::frontend
