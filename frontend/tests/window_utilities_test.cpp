// The main window's small utilities: the administrator test, the Bluetooth settings command,
// the window's own buttons, the overlay effect and the shadow with its blur.

#include <gtest/gtest.h>

#include <QDir>
#include <QGraphicsEffect>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QWidget>

#include <cstdlib>
#include <filesystem>

#include "ombi/platform/deployment_config.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/files.h"
#include "ombi/testing/test_root.h"
#include "support/qt_app.h"
#include "window_utilities.h"

namespace {

namespace fs = std::filesystem;
using ombi::frontend::add_window_buttons;
using ombi::frontend::blur_image;
using ombi::frontend::is_admin_identity;
using ombi::frontend::is_user_admin;
using ombi::frontend::make_card_shadow_image;
using ombi::frontend::make_shadow_image;
using ombi::frontend::open_bluetooth_settings;
using ombi::frontend::overlay_effect;
using ombi::frontend::SHADOW_LEFT;
using ombi::frontend::testing::different_pixels;

void window_utilities_shot(QWidget& widget, const char* name) {
    const QString folder = "/tmp/shots/system";
    QDir().mkpath(folder);
    widget.grab().save(folder + "/" + name + ".png");
}

TEST(WindowUtilities, AdministratorIsRootOrAMemberOfSudo) {
    struct row {
        const char* what;
        uid_t user;
        std::vector<gid_t> groups;
        std::optional<gid_t> sudo;
        bool admin;
    };
    const std::vector<row> rows = {
        {"root", 0, {}, std::nullopt, true},
        {"root without sudo group", 0, {100}, 27, true},
        {"in sudo", 1000, {1000, 27}, 27, true},
        {"not in sudo", 1000, {1000, 24}, 27, false},
        {"no sudo group here", 1000, {1000, 27}, std::nullopt, false},
        {"no groups", 1000, {}, 27, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(is_admin_identity(r.user, r.groups, r.sudo), r.admin);
    }
    if (::geteuid() == 0)
        EXPECT_TRUE(is_user_admin());
}

class WindowUtilitiesDeployment : public ::testing::Test {
protected:
    void TearDown() override { ombi::platform::deployment_config::reset(); }
    void deploy(const std::string& desktop) {
        ASSERT_TRUE(ombi::testing::write_file(root.exe_dir() / "ombiquen-deployment.json",
                                              "{" + desktop + "}"));
        ombi::platform::deployment_config::reset();
    }
    ombi::testing::test_root root;
};

// The first command whose program is there runs, detached, with its arguments as they stand:
// the first of the list, or one after programs that are not there or empty commands.
TEST_F(WindowUtilitiesDeployment, BluetoothSettingsRunTheFirstCommandWhoseProgramIsThere) {
    const fs::path marker = root.temp() / "opened";
    const std::string writes =
        R"(["/bin/sh", "-c", "echo \"$1\" > \"$0\"", ")" + marker.string() + R"(", "with blanks"])";
    const std::string other =
        R"(["/bin/sh", "-c", "echo other > \"$0\"", ")" + marker.string() + R"("])";
    struct row {
        const char* what;
        std::string commands;
    };
    const std::vector<row> rows = {
        {"the first", "[" + writes + ", " + other + "]"},
        {"after missing programs",
         R"([["ombi-no-such-settings", "bluetooth"], ["/nonexistent/ombi-settings"], )" + writes +
             ", " + other + "]"},
        {"after an empty command", R"([[], [""], )" + writes + "]"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(marker);
        deploy(R"("desktop": {"bluetooth_settings_commands": )" + r.commands + "}");
        EXPECT_TRUE(open_bluetooth_settings());
        ASSERT_TRUE(ombi::testing::eventually([&] { return fs::exists(marker); },
                                              std::chrono::seconds(20)));
        EXPECT_TRUE(ombi::testing::eventually(
            [&] { return ombi::testing::read_file(marker) == "with blanks\n"; }));
    }
}

TEST_F(WindowUtilitiesDeployment, BluetoothSettingsFailQuietlyWithoutAUsableCommand) {
    struct row {
        const char* what;
        std::string desktop;
    };
    const std::vector<row> rows = {
        {"no key", R"("brand": {})"},
        {"empty list", R"("desktop": {"bluetooth_settings_commands": []})"},
        {"empty program", R"("desktop": {"bluetooth_settings_commands": [[""]]})"},
        {"not a list", R"("desktop": {"bluetooth_settings_commands": "gnome-control-center"})"},
        {"a command not a list",
         R"("desktop": {"bluetooth_settings_commands": ["gnome-control-center"]})"},
        {"not texts", R"("desktop": {"bluetooth_settings_commands": [[1, 2]]})"},
        {"missing program",
         R"("desktop": {"bluetooth_settings_commands": [["ombi-no-such-settings"]]})"},
        {"missing programs",
         R"("desktop": {"bluetooth_settings_commands": [["ombi-no-such-settings"], [],)"
         R"( ["/nonexistent/ombi-settings", "bluetooth"]]})"},
        {"the former single command",
         R"("desktop": {"bluetooth_settings_command": ["/bin/true"]})"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        deploy(r.desktop);
        EXPECT_FALSE(open_bluetooth_settings());
    }
}

TEST(WindowUtilities, WindowButtonsAreMadeOnceInTheirPlaces) {
    EXPECT_FALSE(add_window_buttons(nullptr, true));
    QWidget window;
    window.resize(516, 680);
    window.setStyleSheet("background-color: #FBFBFB;");
    auto* inner = new QWidget(&window);
    EXPECT_FALSE(add_window_buttons(inner, true)) << "not a window";

    ASSERT_TRUE(add_window_buttons(&window, true));
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_NE(window.windowFlags() & Qt::SubWindow, Qt::SubWindow);
    auto* close = window.findChild<QPushButton*>("CloseButton");
    auto* minimize = window.findChild<QPushButton*>("MinimizeButton");
    ASSERT_NE(close, nullptr);
    ASSERT_NE(minimize, nullptr);
    EXPECT_EQ(close->pos(), QPoint(window.width() - close->width() - 137, 18));
    EXPECT_EQ(minimize->pos(), QPoint(close->x() - minimize->width(), 8));
    for (QPushButton* b : {close, minimize}) {
        EXPECT_FALSE(b->icon().isNull());
        EXPECT_TRUE(b->text().isEmpty()) << "no symbol-font glyph";
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
        EXPECT_TRUE(b->isFlat());
        EXPECT_EQ(b->styleSheet().indexOf("Webdings"), -1);
    }

    // Again, not normal: the same two buttons, restyled; the window a frameless sub-window.
    close->setStyleSheet("");
    ASSERT_TRUE(add_window_buttons(&window, false));
    EXPECT_EQ(window.findChildren<QPushButton*>("CloseButton").size(), 1);
    EXPECT_EQ(window.findChildren<QPushButton*>("MinimizeButton").size(), 1);
    EXPECT_FALSE(close->styleSheet().isEmpty());
    EXPECT_EQ(window.windowFlags() & Qt::SubWindow, Qt::SubWindow);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);

    ASSERT_TRUE(add_window_buttons(&window, true));
    window.show();
    ombi::frontend::testing::pump();
    window_utilities_shot(window, "window_buttons");
    // The close button's cross is drawn: dark pixels inside it.
    const QImage shot = window.grab().toImage();
    bool dark = false;
    for (int y = close->y(); y < close->y() + close->height(); ++y)
        for (int x = close->x(); x < close->x() + close->width(); ++x)
            dark = dark || qGray(shot.pixel(x, y)) < 128;
    EXPECT_TRUE(dark);
    close->click();
    EXPECT_FALSE(window.isVisible());
}

TEST(WindowUtilities, BlurSpreadsAPointEvenlyAndKeepsItsWeight) {
    QImage point(41, 41, QImage::Format_ARGB32_Premultiplied);
    point.fill(0);
    point.setPixel(20, 20, qRgba(255, 255, 255, 255));
    EXPECT_EQ(blur_image(point, 0.5), point) << "below 1: unchanged";
    const QImage blurred = blur_image(point, 8);
    ASSERT_EQ(blurred.size(), point.size());
    EXPECT_LT(qAlpha(blurred.pixel(20, 20)), 255);
    EXPECT_GT(qAlpha(blurred.pixel(20, 20)), 0);
    EXPECT_EQ(blurred.pixel(17, 20), blurred.pixel(23, 20));
    EXPECT_EQ(blurred.pixel(20, 17), blurred.pixel(20, 23));
    EXPECT_GE(qAlpha(blurred.pixel(20, 20)), qAlpha(blurred.pixel(22, 20)));
    EXPECT_EQ(qAlpha(blurred.pixel(0, 0)), 0) << "a point reaches only as far as the blur";

    // A full opaque image stays opaque in its middle, fades at its border.
    QImage full(60, 40, QImage::Format_ARGB32_Premultiplied);
    full.fill(qRgba(0, 0, 0, 255));
    const QImage edge = blur_image(full, 10);
    EXPECT_EQ(qAlpha(edge.pixel(30, 20)), 255);
    EXPECT_LT(qAlpha(edge.pixel(0, 0)), 128);
}

TEST(WindowUtilities, ShadowColoursTheAreaTheSidesLeave) {
    QWidget window;
    window.resize(200, 120);
    window.setStyleSheet("background-color: #FFFFFF;");
    const QRect rect = window.rect();
    const QColor shade(0, 0, 0, 128);
    EXPECT_TRUE(make_shadow_image(&window, rect, 20, 0, shade, 15).isNull());
    EXPECT_TRUE(make_shadow_image(nullptr, rect, 20, 8, shade, 15).isNull());

    // All sides kept: every pixel with any alpha takes the colour.
    const QImage all = make_shadow_image(&window, rect, 20, 8.0, shade, 15);
    ASSERT_EQ(all.size(), rect.size());
    EXPECT_EQ(qRed(all.pixel(100, 60)), 0);
    EXPECT_GT(qAlpha(all.pixel(100, 60)), 0);
    EXPECT_LE(qAlpha(all.pixel(100, 60)), 128);
    EXPECT_LT(qAlpha(all.pixel(0, 0)), qAlpha(all.pixel(100, 60))) << "blurred towards the edge";

    // No side kept: the border strip keeps the blurred window, only the inside is coloured.
    const QImage inner = make_shadow_image(&window, rect, 20, 8.0, shade, 0);
    EXPECT_EQ(qRed(inner.pixel(100, 60)), 0);
    const QRgb border = inner.pixel(4, 60);
    EXPECT_GT(qAlpha(border), 0);
    EXPECT_EQ(qRed(border), qAlpha(border)) << "white, premultiplied";

    // Only the left kept: the left strip coloured, the right one not.
    const QImage left = make_shadow_image(&window, rect, 20, 8.0, shade, SHADOW_LEFT);
    EXPECT_EQ(qRed(left.pixel(4, 60)), 0);
    EXPECT_GT(qRed(left.pixel(195, 60)), 0);

    QImage shown(rect.size() + QSize(40, 40), QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::white);
    QPainter painter(&shown);
    painter.drawImage(20, 20, all);
    painter.end();
    QDir().mkpath("/tmp/shots/system");
    shown.save("/tmp/shots/system/shadow.png");
}

// A widget of pixels with every alpha, so that a blur has something to get wrong everywhere.
class window_utilities_speckled : public QWidget {
public:
    explicit window_utilities_speckled(QSize size)
        : pixels_(size, QImage::Format_ARGB32_Premultiplied) {
        std::srand(7);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const int alpha = std::rand() % 256;
                pixels_.setPixel(x, y, qRgba(alpha * (x % 3) / 2, 0, alpha, alpha));
            }
        setAttribute(Qt::WA_TranslucentBackground);
        resize(size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(0, 0, pixels_);
    }

private:
    QImage pixels_;
};

// A card like the main window's: long runs of equal rows and columns, which the blur copies
// instead of summing, broken by rows and columns of other alphas (runs shorter and longer than
// a box, and a change in the last row) where it must sum again.
class window_utilities_card : public QWidget {
public:
    explicit window_utilities_card(QSize size) {
        setAttribute(Qt::WA_TranslucentBackground);
        resize(size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xFB, 0xFB, 0xFB));
        painter.drawRoundedRect(rect().adjusted(8, 8, -8, -8), 8, 8, Qt::AbsoluteSize);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(8, 100, width() - 16, 1), QColor(0, 0, 0, 40));
        painter.fillRect(QRect(30, 200, 3, height() - 300), QColor(0, 0, 0, 90));
        painter.fillRect(QRect(8, 300, width() / 2, 60), QColor(10, 0, 0, 10));
        painter.fillRect(QRect(0, height() - 1, width(), 1), QColor(0, 0, 0, 255));
    }
};

// The main window's kind of card: opaque with rounded corners, a label drawn over it.
class window_utilities_opaque_card : public QWidget {
public:
    explicit window_utilities_opaque_card(QSize size, int margin = 8) : margin_(margin) {
        setAttribute(Qt::WA_TranslucentBackground);
        resize(size);
        auto* label = new QLabel("Card <b>text</b>", this);
        label->setStyleSheet("QLabel { background-color: rgba(0, 0, 200, 60); font-size: 14px; }");
        label->setGeometry(0, size.height() / 3, size.width(), 24);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xFB, 0xFB, 0xFB));
        painter.drawRoundedRect(rect().adjusted(margin_, margin_, -margin_, -margin_), 8, 8,
                                Qt::AbsoluteSize);
        painter.fillRect(QRect(20, 20, width() / 2, 6), QColor(0, 0, 0, 90));
    }

private:
    int margin_;
};

// The window's shadow blurs the alpha alone; it must come out as the blur of every channel,
// coloured the same way, pixel for pixel: at the image's edges, with radii wider than the
// image, and where a small radius leaves passes out.
TEST(WindowUtilities, TheShadowsAlphaBlurEqualsTheFullBlurColoured) {
    const struct {
        QSize size; // of the speckled widget; none: the text window
        double radius;
        bool card = false; // the size is the card's
    } rows[] = {{{516, 640}, 20},       {{60, 40}, 4},         {{30, 12}, 33},
                {{17, 23}, 1.5},        {{40, 40}, 1},         {{}, 20},
                {{516, 640}, 20, true}, {{516, 90}, 33, true}, {{40, 300}, 4, true}};
    const QColor shade(0, 0, 0, 128);
    // And a window drawn as a real one is: text, a style sheet, a child.
    QLabel text("Shadow text <b>bold</b>");
    text.setAttribute(Qt::WA_TranslucentBackground);
    text.setStyleSheet("QLabel { background-color: rgba(250, 250, 250, 200); border-radius: 8px;"
                       " font-size: 18px; color: #222425; }");
    new QPushButton("OK", &text);
    text.resize(200, 120);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.size.width()) + "x" + std::to_string(row.size.height()) +
                     " radius " + std::to_string(row.radius) + (row.card ? " card" : ""));
        window_utilities_speckled speckled(row.size.isValid() && !row.card ? row.size
                                                                           : QSize(1, 1));
        window_utilities_card card(row.card ? row.size : QSize(1, 1));
        QWidget& widget = row.card             ? static_cast<QWidget&>(card)
                          : row.size.isValid() ? static_cast<QWidget&>(speckled)
                                               : text;
        const QRect rect = widget.rect();
        const QImage shadow = make_shadow_image(&widget, rect, row.radius, 8.0, shade, 15);

        QImage expected(rect.size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(0);
        {
            QPainter painter(&expected);
            painter.drawPixmap(0, 0, ombi::frontend::render_widget_pixmap(&widget, rect, 8));
        }
        expected = blur_image(expected, row.radius);
        QPainter painter(&expected);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(expected.rect(), shade);
        painter.end();

        ASSERT_EQ(shadow.size(), expected.size());
        EXPECT_EQ(different_pixels(shadow, expected), 0);
    }
}

// A card that is opaque but for its corners, whatever is drawn on it, gives the same shadow
// from its corners alone as from the whole of it: sizes down to a card smaller than its
// corners, radii that leave passes out, other colours, a widget away from the origin.
TEST(WindowUtilities, TheShadowOfACardComesFromItsCornersAlone) {
    const struct {
        QSize size;
        double radius;
        double extent;
        QColor colour;
    } rows[] = {
        {{516, 640}, 20, 8.0, {0, 0, 0, 128}}, {{516, 90}, 33, 8.0, {0, 0, 0, 128}},
        {{60, 40}, 4, 8.0, {30, 60, 200, 77}}, {{30, 24}, 20, 8.0, {0, 0, 0, 255}},
        {{40, 40}, 1, 8.0, {0, 0, 0, 128}},    {{40, 40}, 0.5, 8.0, {0, 0, 0, 128}},
        {{100, 80}, 20, 3.9, {255, 0, 0, 10}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.size.width()) + "x" + std::to_string(row.size.height()) +
                     " radius " + std::to_string(row.radius));
        window_utilities_opaque_card card(row.size, static_cast<int>(row.extent));
        const QRect rect = card.rect();
        const QImage whole = make_shadow_image(&card, rect, row.radius, row.extent, row.colour, 15);
        const QImage corners =
            make_card_shadow_image(&card, rect, row.radius, row.extent, row.colour, 10);
        ASSERT_EQ(corners.size(), whole.size());
        EXPECT_EQ(different_pixels(corners, whole), 0);
    }
    window_utilities_opaque_card card(QSize(40, 40));
    EXPECT_TRUE(make_card_shadow_image(&card, card.rect(), 20, 0, Qt::black, 10).isNull());
    EXPECT_TRUE(make_card_shadow_image(nullptr, card.rect(), 20, 8, Qt::black, 10).isNull());
}

// The window paints its shadow only where the card leaves it showing: at every scale a screen
// may give the painter, the card over a shadow clipped so must look as over the whole shadow
// (a shadow of random pixels, so that any pixel of it left out shows).
TEST(WindowUtilities, AShadowClippedToTheCardsFrameLooksAsTheWholeShadow) {
    const QSize size(516, 300);
    QImage noise(size, QImage::Format_ARGB32_Premultiplied);
    std::srand(11);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const int alpha = std::rand() % 256;
            noise.setPixel(x, y, qRgba(alpha / 2, 0, alpha, alpha));
        }
    const QPixmap shadow = QPixmap::fromImage(noise);
    const QRect rect(QPoint(0, 0), size);
    for (const double scale : {1.0, 1.0417, 1.25, 1.5, 1.75, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const auto paint = [&](bool clipped) {
            QImage out(size * scale, QImage::Format_ARGB32_Premultiplied);
            out.fill(0);
            QPainter painter(&out);
            painter.scale(scale, scale);
            if (clipped)
                painter.setClipRegion(ombi::frontend::card_shadow_region(rect, 8, 10));
            painter.drawPixmap(0, 0, shadow);
            painter.setClipping(false);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xFB, 0xFB, 0xFB));
            painter.drawRoundedRect(rect.adjusted(8, 8, -8, -8), 8, 8, Qt::AbsoluteSize);
            painter.end();
            return out;
        };
        const QImage whole = paint(false);
        const QImage clipped = paint(true);
        EXPECT_EQ(different_pixels(clipped, whole), 0);
    }
}

TEST(WindowUtilities, OverlayEffectDarkensTheWindowOnARoundedCard) {
    QWidget window;
    window.resize(200, 120);
    window.setStyleSheet("background-color: #FFFFFF;");
    window.setGraphicsEffect(new overlay_effect(&window, window.rect()));
    window.show();
    ombi::frontend::testing::pump();
    const QImage shot = window.grab().toImage();
    window_utilities_shot(window, "overlay_effect");
    // Inside the card: white at 60 % over black.
    const int middle = qGray(shot.pixel(100, 60));
    EXPECT_GT(middle, 140);
    EXPECT_LT(middle, 170);
}

} // namespace
