// The custom controls: what each one promises beyond its Qt base.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QTemporaryDir>

#include "controls/ombi_controls.h"
#include "controls/ombi_layouts.h"
#include "controls/ombi_translatable.h"
#include "controls/picture_prefetch.h"
#include "support/analytics_receiver.h"
#include "support/qt_app.h"

namespace ombi::frontend {
namespace {

using ombi::frontend::testing::pump;
using ombi::frontend::testing::pump_until;

bool controls_press(QWidget& widget) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    press.setAccepted(true);
    QApplication::sendEvent(&widget, &press);
    return press.isAccepted();
}

struct controls_label_case {
    const char* name;
    bool clickable;
    bool other_cursor_later;
    int expected_clicks;
    bool expected_consumed; // false: the press reached QLabel, which ignores it
};

TEST(ControlsLabel, PressEmitsWhenClickableAndReachesQLabelOnlyUnderThePointingHand) {
    const controls_label_case cases[] = {
        {"clickable", true, false, 1, false},
        {"not clickable", false, false, 0, true},
        {"clickable with another cursor later", true, true, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ombi_label label(nullptr, c.clickable);
        label.setObjectName("label-name");
        label.set_page_name("home_pg");
        if (c.other_cursor_later)
            label.setCursor(Qt::IBeamCursor);
        std::vector<std::pair<std::string, std::string>> named;
        QObject::connect(&label, qOverload<std::string, std::string>(&ombi_label::clicked),
                         [&](std::string page, std::string element) {
                             named.emplace_back(std::move(page), std::move(element));
                         });
        QSignalSpy plain(&label, qOverload<>(&ombi_label::clicked));
        EXPECT_EQ(controls_press(label), c.expected_consumed);
        EXPECT_EQ(static_cast<int>(named.size()), c.expected_clicks);
        EXPECT_EQ(plain.count(), c.expected_clicks);
        if (named.size() == 1) {
            EXPECT_EQ(named[0].first, "home_pg");
            EXPECT_EQ(named[0].second, "label-name");
        }
    }
}

TEST(ControlsButton, ShadowFollowsEnabledOnlyWhenBuiltWithOne) {
    QWidget parent;
    ombi_button plain(&parent, false, ombi_button::PRIMARY_STYLE);
    plain.setGraphicsEffect(new QGraphicsDropShadowEffect);
    plain.set_enabled(true);
    EXPECT_EQ(plain.graphicsEffect(), nullptr) << "a button without shadow gains none";
    EXPECT_TRUE(plain.isEnabled());

    ombi_button shadowed(&parent, true, ombi_button::SECONDARY_STYLE);
    ASSERT_NE(shadowed.shadow(), nullptr);
    EXPECT_EQ(shadowed.graphicsEffect(), shadowed.shadow());
    EXPECT_EQ(shadowed.shadow()->blurRadius(), 20);
    EXPECT_EQ(shadowed.shadow()->offset(), QPointF(5, 5));
    EXPECT_EQ(shadowed.shadow()->color(), QColor(0, 0, 0, 50));
    shadowed.set_enabled(false);
    EXPECT_EQ(shadowed.graphicsEffect(), nullptr);
    EXPECT_EQ(shadowed.shadow(), nullptr);
    EXPECT_FALSE(shadowed.isEnabled());
    shadowed.set_enabled(true);
    EXPECT_NE(shadowed.graphicsEffect(), nullptr);
}

TEST(ControlsButton, ClicksReachTheParentsAnalyticsSlot) {
    testing::analytics_receiver parent;
    ombi_button button(&parent, false, ombi_button::PRIMARY_STYLE);
    button.setObjectName("connect-button");
    button.set_page_name("device_search_pg");
    button.click();
    ombi_label label(&parent, true);
    label.setObjectName("privacy-link");
    label.set_page_name("home_pg");
    controls_press(label);
    ombi_label silent(&parent, false);
    controls_press(silent);
    using click = std::pair<std::string, std::string>;
    EXPECT_EQ(parent.clicks, (std::vector<click>{{"device_search_pg", "connect-button"},
                                                 {"home_pg", "privacy-link"}}));
}

TEST(ControlsButton, ClickCarriesPageAndObjectNameAndStylesByType) {
    QWidget parent; // no analytics slot: the click still works
    ombi_button button(&parent, false, ombi_button::PRIMARY_STYLE);
    button.setObjectName("add-device");
    button.set_page_name("home_pg");
    std::vector<std::pair<std::string, std::string>> named;
    QObject::connect(&button, qOverload<std::string, std::string>(&ombi_button::clicked),
                     [&](std::string page, std::string element) {
                         named.emplace_back(std::move(page), std::move(element));
                     });
    button.click();
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].first, "home_pg");
    EXPECT_EQ(named[0].second, "add-device");
    EXPECT_TRUE(button.styleSheet().contains("#814EFA"));
    button.set_button_style(ombi_button::SECONDARY_STYLE);
    EXPECT_TRUE(button.styleSheet().contains("#F0F0F0"));
    const QString before = button.styleSheet();
    button.set_button_style(7);
    EXPECT_EQ(button.styleSheet(), before) << "an unknown type changes no style";
}

class controls_counting_image : public scalable_image {
public:
    using scalable_image::scalable_image;
    int rescales = 0;
    void rescale() override {
        ++rescales;
        scalable_image::rescale();
    }
};

QString controls_write_png(const QTemporaryDir& dir, const char* name, QColor colour) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

TEST(ControlsScalableImage, SamePathNeitherReloadsNorRescalesAndTargetSizeApplies) {
    QTemporaryDir dir;
    const QString red = controls_write_png(dir, "red.png", Qt::red);
    const QString blue = controls_write_png(dir, "blue.png", Qt::blue);
    controls_counting_image image{QSize(24, 16)};
    image.set_image(red);
    EXPECT_EQ(image.rescales, 1);
    const qint64 key = image.scaled_pixmap().cacheKey();
    image.set_image(red);
    EXPECT_EQ(image.rescales, 1);
    EXPECT_EQ(image.scaled_pixmap().cacheKey(), key);
    const qreal ratio = QGuiApplication::screens().first()->devicePixelRatio();
    EXPECT_EQ(image.scaled_pixmap().size(), QSize(qRound(24 * ratio), qRound(16 * ratio)));

    image.set_image(blue);
    EXPECT_EQ(image.rescales, 2);
    EXPECT_EQ(image.scaled_pixmap().toImage().pixelColor(0, 0), QColor(Qt::blue));
    image.set_target_size(QSize(10, 10));
    image.rescale();
    EXPECT_EQ(image.scaled_pixmap().size(), QSize(qRound(10 * ratio), qRound(10 * ratio)));

    scalable_image missing(QStringLiteral(":/img/no_such_image_2x.png"), QSize(4, 4));
    EXPECT_TRUE(missing.scaled_pixmap().isNull()) << "an unloadable path gives an empty image";
}

// A picture read ahead is the one the image makes of the file itself: same pixels, format
// and ratio, for each kind of picture (see-through, opaque, already at the size) and size.
TEST(ControlsScalableImage, APictureReadAheadIsTheFilesOwnPixelForPixel) {
    QTemporaryDir dir;
    const QString opaque = controls_write_png(dir, "opaque.png", QColor(10, 200, 30));
    struct row {
        QString path;
        QSize size;
    };
    const std::vector<row> rows = {
        {QStringLiteral(":/img/share_analytics_2x.png"), QSize(400, 200)},
        {QStringLiteral(":/img/no_device_connected_2x.png"), QSize(400, 200)},
        {QStringLiteral(":/img/share_analytics_2x.png"), QSize(800, 400)},
        {QStringLiteral(":/img/pairing_success_2x.png"), QSize(150, 75)},
        {QStringLiteral(":/img/unpair_2x.png"), QSize(13, 13)},
        {opaque, QSize(24, 16)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path.toStdString() + " at " + std::to_string(r.size.width()));
        scalable_image plain{r.size};
        plain.set_image(r.path);
        ASSERT_FALSE(plain.scaled_pixmap().isNull());

        picture_prefetch ahead({r.path}, scalable_image::device_size(r.size),
                               scalable_image::device_pixel_ratio());
        controls_counting_image read_ahead{r.size};
        read_ahead.set_prefetch(&ahead);
        read_ahead.set_image(r.path);
        EXPECT_TRUE(ahead.take(r.path, scalable_image::device_size(r.size)).isNull())
            << "the image took the picture read ahead";
        EXPECT_EQ(read_ahead.scaled_pixmap().toImage(), plain.scaled_pixmap().toImage());
        EXPECT_EQ(read_ahead.scaled_pixmap().devicePixelRatio(),
                  plain.scaled_pixmap().devicePixelRatio());

        // At another size it is read from the file again.
        read_ahead.set_target_size(r.size / 2);
        read_ahead.rescale();
        plain.set_target_size(r.size / 2);
        plain.rescale();
        EXPECT_EQ(read_ahead.scaled_pixmap().toImage(), plain.scaled_pixmap().toImage());
    }
}

TEST(ControlsScalableImage, APictureReadAheadIsHandedOutOnceAtItsSizeOnly) {
    const QString consent = QStringLiteral(":/img/share_analytics_2x.png");
    const QString home = QStringLiteral(":/img/no_device_connected_2x.png");
    const QString missing = QStringLiteral(":/img/no_such_image_2x.png");
    picture_prefetch ahead({consent, missing, home}, QSize(400, 200), 1.0);
    struct row {
        const char* name;
        QString path;
        QSize size;
        bool given;
    };
    const row rows[] = {
        {"another size", consent, QSize(800, 400), false},
        {"not asked for", QStringLiteral(":/img/pairing_success_2x.png"), QSize(400, 200), false},
        {"a file that does not read", missing, QSize(400, 200), false},
        {"asked for, the last", home, QSize(400, 200), true},
        {"asked for", consent, QSize(400, 200), true},
        {"handed out before", consent, QSize(400, 200), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const QImage image = ahead.take(r.path, r.size);
        EXPECT_EQ(!image.isNull(), r.given);
        if (r.given)
            EXPECT_EQ(image.size(), QSize(400, 200));
    }
}

TEST(ControlsSpinner, AngleOutsideTheCircleBecomes359) {
    spinner_image spinner(QSize(16, 16), 2);
    QSignalSpy changed(&spinner, &spinner_image::angleChanged);
    const std::pair<int, int> cases[] = {{400, 359}, {-1, 359}, {0, 0}, {180, 180}, {359, 359}};
    for (const auto& [in, stored] : cases) {
        SCOPED_TRACE(in);
        spinner.set_angle(in);
        EXPECT_EQ(spinner.angle(), stored);
    }
    EXPECT_EQ(changed.count(), 4) << "-1 repeats the stored 359 and emits nothing";
    EXPECT_EQ(spinner.property("angle").toInt(), 359);
}

struct controls_spinner_case {
    int side;
    int divisor;
    int pen;
    QRect arc;
};

TEST(ControlsSpinner, PenAndArcFollowTheSideAndSmallSidesDoNotDivideByZero) {
    const controls_spinner_case cases[] = {
        {16, 2, 2, QRect(2, 2, 12, 12)}, // the window's spinner
        {15, 2, 2, QRect(2, 2, 11, 11)}, {40, 4, 4, QRect(3, 3, 34, 34)},
        {1, 2, 1, QRect(1, 1, -1, -1)},                                    // below the divisor
        {0, 2, 1, QRect(1, 1, -2, -2)},  {16, 0, 16, QRect(9, 9, -2, -2)}, // no divisor
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.side << "/" << c.divisor);
        spinner_image spinner(QSize(c.side, c.side), c.divisor);
        QResizeEvent resize(QSize(c.side, c.side), QSize());
        QApplication::sendEvent(&spinner, &resize);
        EXPECT_EQ(spinner.pen_width(), c.pen);
        EXPECT_EQ(spinner.arc_rect(), c.arc);
        spinner.grab(); // paints without a fault
    }
}

TEST(ControlsSpinner, StartShowsAndSpinsStopHides) {
    QWidget holder;
    auto* spinner = new spinner_image(QSize(16, 16), 2);
    spinner->setParent(&holder);
    holder.show();
    spinner->start();
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(spinner->is_spinning());
    spinner->stop();
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(spinner->is_spinning());
}

TEST(ControlsDropDown, NavigationKeysOpenTheClosedListWithoutChangingTheChoice) {
    const int keys[] = {Qt::Key_Space, Qt::Key_Down, Qt::Key_Return, Qt::Key_PageDown};
    for (int key : keys) {
        SCOPED_TRACE(key);
        QDropDownList list;
        list.addItems({"English", "Deutsch", "Français"});
        list.show();
        EXPECT_EQ(list.focusPolicy(), Qt::NoFocus);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&list, &press);
        EXPECT_TRUE(press.isAccepted());
        EXPECT_TRUE(list.view()->isVisible());
        EXPECT_EQ(list.currentIndex(), 0);
        list.hidePopup();
    }
}

TEST(ControlsLayout, SpacerOnlyForThisPlatformsBit) {
    ombi_vertical_layout vertical;
    EXPECT_EQ(vertical.direction(), QBoxLayout::TopToBottom);
    vertical.add_spacer(14, 20, 3);
    vertical.add_spacer(14, 20, 2);
    ASSERT_EQ(vertical.count(), 1);
    QSpacerItem* spacer = vertical.itemAt(0)->spacerItem();
    ASSERT_NE(spacer, nullptr);
    EXPECT_EQ(spacer->sizeHint(), QSize(20, 20));
    ombi_horizontal_layout horizontal;
    EXPECT_EQ(horizontal.direction(), QBoxLayout::LeftToRight);
}

class controls_counting_frame : public ombi_frame {
public:
    int retranslations = 0;
    void retranslate() override { ++retranslations; }
};

TEST(ControlsTranslatable, LanguageChangeRetranslatesOnlyOnThatEvent) {
    controls_counting_frame frame;
    QEvent language(QEvent::LanguageChange);
    QApplication::sendEvent(&frame, &language);
    QEvent other(QEvent::FontChange);
    QApplication::sendEvent(&frame, &other);
    EXPECT_EQ(frame.retranslations, 1);
}

} // namespace
} // namespace ombi::frontend
