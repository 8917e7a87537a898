// The custom controls: what each one promises beyond its Qt base.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFontDatabase>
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
#include <functional>

#include "controls/ombi_controls.h"
#include "controls/ombi_layouts.h"
#include "controls/ombi_translatable.h"
#include "controls/picture_prefetch.h"
#include "controls/rich_label_metrics.h"
#include "support/analytics_receiver.h"
#include "support/qt_app.h"

namespace ombi::frontend {
namespace {

using ombi::frontend::testing::pump;
using ombi::frontend::testing::pump_until;

// Returns whether the press is still accepted after delivery. sendEvent() runs the handlers before
// it returns, so the flag can be read straight away: true means the control kept the press, false
// means a handler ignored it.
bool controls_press(QWidget& widget) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Start from a known flag, so that a false result below can only come from a handler calling
    // ignore().
    press.setAccepted(true);
    QApplication::sendEvent(&widget, &press);
    return press.isAccepted();
}

// One row per label: the two flags set the label up, the two expected values say what one press
// must do. The emission and the consumption are separate results and need not agree.
struct controls_label_case {
    const char* name;
    bool clickable;
    bool other_cursor_later;
    int expected_clicks;
    bool expected_consumed; // false: the press reached QLabel, which ignores it
};

// Emission and forwarding hang on different things. The clickable flag given at construction
// decides whether clicked is emitted, while the cursor at the time of the press decides whether
// QLabel sees it. The third row separates them: with an I-beam set later the press still counts as
// one click, yet it stays accepted because QLabel was not reached.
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
        // clicked has two overloads, so qOverload has to pick one. This one carries the page name
        // and the object name; the spy below counts the one without arguments, and a press must
        // emit both equally often.
        QObject::connect(&label, qOverload<std::string, std::string>(&ombi_label::clicked),
                         [&](std::string page, std::string element) {
                             named.emplace_back(std::move(page), std::move(element));
                         });
        QSignalSpy plain(&label, qOverload<>(&ombi_label::clicked));
        EXPECT_EQ(controls_press(label), c.expected_consumed);
        EXPECT_EQ(static_cast<int>(named.size()), c.expected_clicks);
        EXPECT_EQ(plain.count(), c.expected_clicks);
        // Guards the indexing: with no click, or with a wrong count already reported above, there
        // is no single entry to look at.
        if (named.size() == 1) {
            EXPECT_EQ(named[0].first, "home_pg");
            EXPECT_EQ(named[0].second, "label-name");
        }
    }
}

// The constructor's shadow flag is remembered by the button and decides what set_enabled() does
// with the graphics effect. Enabling a button built without a shadow clears even an effect put on
// from outside, while a shadowed one loses its effect when disabled and has one again when
// enabled.
TEST(ControlsButton, ShadowFollowsEnabledOnlyWhenBuiltWithOne) {
    QWidget parent;
    ombi_button plain(&parent, false, ombi_button::PRIMARY_STYLE);
    // The widget takes ownership of the effect and deletes it when it is replaced or cleared, so
    // the test keeps no pointer to it.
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
    // QWidget deletes the installed effect when another, or null, is set in its place. shadow()
    // must therefore stop returning the old pointer, or a caller would touch a deleted object.
    EXPECT_EQ(shadowed.shadow(), nullptr);
    EXPECT_FALSE(shadowed.isEnabled());
    shadowed.set_enabled(true);
    EXPECT_NE(shadowed.graphicsEffect(), nullptr);
}

// The test connects nothing itself: handing the parent to the constructor is enough for the clicks
// to arrive there. Object and page names are set after construction, so they must be taken up
// later than the constructor, and a control that captured them there would report empty names.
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
    // Not clickable, so this press must leave no third entry in the list compared below.
    controls_press(silent);
    using click = std::pair<std::string, std::string>;
    // Comparing the whole vector checks the order and the count as well as the names.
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
    // ASSERT rather than EXPECT, because the next lines index the first entry and would read past
    // the end of an empty vector.
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].first, "home_pg");
    EXPECT_EQ(named[0].second, "add-device");
    // Only the one colour that tells the styles apart is looked for, so the rest of the sheet can
    // change without breaking this test.
    EXPECT_TRUE(button.styleSheet().contains("#814EFA"));
    button.set_button_style(ombi_button::SECONDARY_STYLE);
    EXPECT_TRUE(button.styleSheet().contains("#F0F0F0"));
    const QString before = button.styleSheet();
    button.set_button_style(7);
    EXPECT_EQ(button.styleSheet(), before) << "an unknown type changes no style";
}

// Counts calls to the virtual rescale() and then does the real work, so the pixmap is still made.
// A call made from the base constructor would not be counted, since virtual dispatch does not
// reach this class until the base is built.
class controls_counting_image : public scalable_image {
public:
    using scalable_image::scalable_image;
    int rescales = 0;
    void rescale() override {
        ++rescales;
        scalable_image::rescale();
    }
};

// Writes an 8 by 8 picture of one colour. save() picks the format from the suffix, so the name has
// to end in .png. The returned path is good only while the QTemporaryDir lives, as its destructor
// removes the folder.
QString controls_write_png(const QTemporaryDir& dir, const char* name, QColor colour) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

// The path acts as the key: setting the one already shown does no work, setting another loads and
// rescales once. A new target size is followed by an explicit rescale() before the pixmap is
// looked at.
TEST(ControlsScalableImage, SamePathNeitherReloadsNorRescalesAndTargetSizeApplies) {
    QTemporaryDir dir;
    const QString red = controls_write_png(dir, "red.png", Qt::red);
    const QString blue = controls_write_png(dir, "blue.png", Qt::blue);
    controls_counting_image image{QSize(24, 16)};
    image.set_image(red);
    EXPECT_EQ(image.rescales, 1);
    // The cache key identifies the pixmap's contents, so an unchanged key proves that the pixmap
    // was kept, not rebuilt with equal pixels.
    const qint64 key = image.scaled_pixmap().cacheKey();
    image.set_image(red);
    EXPECT_EQ(image.rescales, 1);
    EXPECT_EQ(image.scaled_pixmap().cacheKey(), key);
    // Target sizes are logical, pixmap sizes are in device pixels. At a ratio of 2, the 24 by 16
    // target gives 48 by 32 pixels. The source is square, so this also shows that the picture
    // fills the target and does not keep its aspect ratio.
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
    // Each row builds the same picture twice, once straight from the file and once through the
    // prefetch, and compares the two. The plain image is the reference, so no expected pixels need
    // to be stored.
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

        // The prefetch works in device pixels, hence the conversion of the logical size; with the
        // logical size it would not match on a screen whose ratio is not 1. It is declared before
        // the image that points to it, so it is destroyed after it.
        picture_prefetch ahead({r.path}, scalable_image::device_size(r.size),
                               scalable_image::device_pixel_ratio());
        controls_counting_image read_ahead{r.size};
        // Has to come before set_image(), which is the call that looks for a picture read ahead.
        read_ahead.set_prefetch(&ahead);
        read_ahead.set_image(r.path);
        // take() gives a picture out once only, so a null result here shows that set_image() had
        // already fetched it. Without this check a silent fall back to the file would pass the
        // comparisons below.
        EXPECT_TRUE(ahead.take(r.path, scalable_image::device_size(r.size)).isNull())
            << "the image took the picture read ahead";
        EXPECT_EQ(read_ahead.scaled_pixmap().toImage(), plain.scaled_pixmap().toImage());
        // Checked on its own because comparing two QImage objects looks at size, format and
        // pixels, not at the device pixel ratio.
        EXPECT_EQ(read_ahead.scaled_pixmap().devicePixelRatio(),
                  plain.scaled_pixmap().devicePixelRatio());

        // At another size it is read from the file again.
        read_ahead.set_target_size(r.size / 2);
        // The halved size no longer matches what was read ahead: 400 by 200 becomes 200 by 100,
        // and 13 by 13 becomes 7 by 7, as QSize division rounds.
        read_ahead.rescale();
        plain.set_target_size(r.size / 2);
        plain.rescale();
        EXPECT_EQ(read_ahead.scaled_pixmap().toImage(), plain.scaled_pixmap().toImage());
    }
}

// The rows share one prefetch and run in order, so each depends on those before it. Asking at the
// wrong size must not use the picture up, since the same path is still given two rows from the
// end; only the take that succeeds empties the entry.
TEST(ControlsScalableImage, APictureReadAheadIsHandedOutOnceAtItsSizeOnly) {
    const QString consent = QStringLiteral(":/img/share_analytics_2x.png");
    const QString home = QStringLiteral(":/img/no_device_connected_2x.png");
    const QString missing = QStringLiteral(":/img/no_such_image_2x.png");
    // The unreadable file sits in the middle on purpose of the last row's sake: the picture after
    // it must still be read. Nothing waits between this line and the first take(), so a picture
    // has to be complete by the time take() returns it.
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

// Values outside 0 to 359 are not wrapped: 400 is stored as 359, not as 40. The signal follows the
// stored value, not the argument, so the five calls give four changes: 359, 0, 180 and 359 again,
// with -1 adding none.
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
    // Read by name through Qt's property system, which checks that angle is declared as a property
    // and not just as a getter.
    EXPECT_EQ(spinner.property("angle").toInt(), 359);
}

// Side and divisor go into the constructor; pen and arc are what the resize must derive from them.
struct controls_spinner_case {
    int side;
    int divisor;
    int pen;
    QRect arc;
};

// In these rows the arc starts at pen / 2 + 1 and its side is the widget's side less twice that.
// For 40 with a pen of 4 the start is 3 and the side 40 - 6 = 34. The first three pens equal side
// / (side / divisor) in whole numbers, as 15 / 7 = 2; for a side of 1 or 0 the inner quotient is
// 0, and a divisor of 0 has none, which is why those rows exist.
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
        // Qt holds back the resize event of a widget that has not been shown, so it is sent by
        // hand to have the pen and arc worked out.
        QResizeEvent resize(QSize(c.side, c.side), QSize());
        QApplication::sendEvent(&spinner, &resize);
        EXPECT_EQ(spinner.pen_width(), c.pen);
        EXPECT_EQ(spinner.arc_rect(), c.arc);
        spinner.grab(); // paints without a fault
    }
}

// isVisible() is true only when the ancestors are visible too, so the holder is shown before
// start(). setParent() leaves the spinner hidden, which makes start() the call that has to show
// it.
TEST(ControlsSpinner, StartShowsAndSpinsStopHides) {
    QWidget holder;
    // Allocated on the heap because the holder owns it after setParent() and deletes it with its
    // other children.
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

// In a plain QComboBox keys such as Down or Page Down can move the current item while the list is
// closed. Here each key must open the list and leave index 0 chosen. A new list is made for each
// key, so an open popup or a moved choice cannot carry over.
TEST(ControlsDropDown, NavigationKeysOpenTheClosedListWithoutChangingTheChoice) {
    const int keys[] = {Qt::Key_Space, Qt::Key_Down, Qt::Key_Return, Qt::Key_PageDown};
    for (int key : keys) {
        SCOPED_TRACE(key);
        QDropDownList list;
        list.addItems({"English", "Deutsch", "Français"});
        list.show();
        EXPECT_EQ(list.focusPolicy(), Qt::NoFocus);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // Sent straight to the widget, since with Qt::NoFocus it would not gain the keyboard focus
        // by Tab or click.
        QApplication::sendEvent(&list, &press);
        EXPECT_TRUE(press.isAccepted());
        // The view lives inside the popup, so its visibility tells whether the popup is open.
        EXPECT_TRUE(list.view()->isVisible());
        EXPECT_EQ(list.currentIndex(), 0);
        list.hidePopup();
    }
}

// The third argument acts as a set of platform bits. 3 holds bits 1 and 2 while 2 holds only bit
// 2, so a count of one after both calls means that the first was added and the second left out.
TEST(ControlsLayout, SpacerOnlyForThisPlatformsBit) {
    ombi_vertical_layout vertical;
    EXPECT_EQ(vertical.direction(), QBoxLayout::TopToBottom);
    vertical.add_spacer(14, 20, 3);
    vertical.add_spacer(14, 20, 2);
    ASSERT_EQ(vertical.count(), 1);
    QSpacerItem* spacer = vertical.itemAt(0)->spacerItem();
    ASSERT_NE(spacer, nullptr);
    // Both sides of the hint are the second argument; the first, 14, does not show in it.
    EXPECT_EQ(spacer->sizeHint(), QSize(20, 20));
    ombi_horizontal_layout horizontal;
    EXPECT_EQ(horizontal.direction(), QBoxLayout::LeftToRight);
}

// Replaces retranslate() entirely with a counter, so the frame's event handling can be tested
// without any texts.
class controls_counting_frame : public ombi_frame {
public:
    int retranslations = 0;
    void retranslate() override { ++retranslations; }
};

TEST(ControlsTranslatable, LanguageChangeRetranslatesOnlyOnThatEvent) {
    controls_counting_frame frame;
    QEvent language(QEvent::LanguageChange);
    QApplication::sendEvent(&frame, &language);
    // A change event of another kind passes through the same handler and must not be taken for a
    // language change.
    QEvent other(QEvent::FontChange);
    QApplication::sendEvent(&frame, &other);
    EXPECT_EQ(frame.retranslations, 1);
}

// ---- the rich label's kept measurements ----------------------------------------------------

// The brand's faces, registered for the measurements below without becoming the application's
// font; where they do not register the system's font stands in, on both labels alike.
void controls_register_brand_faces() {
    // A static local is initialised on the first call only, so the fonts are registered once per
    // process however many tests ask for them.
    static const bool registered = [] {
        for (const char* file :
             {":/fonts/Lato-Bold.ttf", ":/fonts/Lato-Regular.ttf", ":/fonts/Lato-Light.ttf"})
            (void)QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        return true;
    }();
    (void)registered;
}

// UTF-8 bytes, partly written as escapes, so they must be decoded with fromUtf8. Entries 0 and 1
// are also used by index in the tests below, one of which counts the layouts of entry 0, so new
// texts belong at the end.
const char* const controls_rich_texts[] = {
    "<style>a { color: #814EFA; font-weight: bold; text-decoration: none; }</style>Helfen Sie "
    "uns, unsere Produkte und Dienste zu verbessern, indem Diagnose- und Nutzungsdaten "
    "automatisch gesendet werden. Mehr dazu in unserer <a href=\"https://example.com/p\">"
    "Datenschutzerkl\xc3\xa4rung</a>.",
    "<style>a { color: #814EFA; font-weight: bold; text-decoration: none; }</style>Vous avez la "
    "derni\xc3\xa8re version. <a href=\"https://example.com/r\">Voir les notes de version</a>",
    "\xe8\xa8\xba\xe6\x96\xad\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf\xe3\x81\xa8\xe4\xbd\xbf\xe7\x94"
    "\xa8\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf\xe3\x82\x92<a href=\"x\">\xe5\x85\xb1\xe6\x9c\x89"
    "</a>\xe3\x81\x97\xe3\x81\xa6\xe3\x81\x8f\xe3\x81\xa0\xe3\x81\x95\xe3\x81\x84\xe3\x80\x82",
    "<b>\xd0\x9f\xd0\xbe\xd0\xb4\xd0\xb5\xd0\xbb\xd0\xb8\xd1\x82\xd0\xb5\xd1\x81\xd1\x8c</b> "
    "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xbc\xd0\xb8<br>\xd0\xb4\xd0\xb8\xd0\xb0\xd0\xb3"
    "\xd0\xbd\xd0\xbe\xd1\x81\xd1\x82\xd0\xb8\xd0\xba\xd0\xb8",
    "<p>One <a href=\"x\">Unbreakablewordthatislongerthananylinewouldbe</a> and more.</p>",
    "<span style=\"color: #FF2947;\">Download fehlgeschlagen</span>",
};

// How a label of the table is set up; every setting is one QLabel's sizes depend on.
struct controls_label_setup {
    const char* name;
    const char* sheet;
    bool wrap;
    Qt::Alignment alignment;
    int margin;
    // -1 is QLabel's own default, which leaves the indent to the label.
    int indent;
    // Null margins mean that setContentsMargins() is not called at all.
    QMargins contents;
    int minimum_width;
    int frame_style;
};

// The rows may use only settings that rich_label_metrics::applies() accepts, because the size test
// asserts it for each pair. The sheets therefore hold font properties alone: a margin in a sheet
// would make a frame and hand the label back to QLabel.
const controls_label_setup controls_label_setups[] = {
    {"wrapped description",
     "font-family: Lato; font-weight: 300; font-size: 14px;",
     true,
     Qt::AlignLeft | Qt::AlignVCenter,
     0,
     -1,
     {},
     0,
     QFrame::NoFrame},
    {"wrapped, centred, fixed width",
     "font-family: Lato; font-weight: 300; font-size: 14px;",
     true,
     Qt::AlignCenter,
     0,
     -1,
     {},
     336,
     QFrame::NoFrame},
    {"unwrapped status",
     "font-family: Lato; font-weight: 300; font-size: 14px;",
     false,
     Qt::AlignLeft | Qt::AlignVCenter,
     0,
     -1,
     {},
     0,
     QFrame::NoFrame},
    {"bold title with margin and indent", "font-family: Lato; font-weight: 700; font-size: 16px;",
     true, Qt::AlignRight | Qt::AlignTop, 3, 7, QMargins(1, 2, 3, 4), 0, QFrame::NoFrame},
    {"small text, minimum width",
     "font-family: Lato; font-size: 11px;",
     true,
     Qt::AlignLeft | Qt::AlignBottom,
     2,
     -1,
     {},
     120,
     QFrame::NoFrame},
};

// Runs from no width at all to the largest Qt allows. 119 lies just below the 120 minimum of one
// setup and 336 is exactly that of another, so both sides of a minimum width are met.
const int controls_label_widths[] = {0,   1,   40,  119, 200,  336,
                                     392, 434, 436, 450, 1000, QWIDGETSIZE_MAX};

// Takes the base type so that both kinds of label go through the same calls. QLabel::setText() is
// not virtual, so even an ombi_label gets its text here through QLabel's version, and its sizes
// must still come out right.
void controls_set_up_label(QLabel& label, const controls_label_setup& setup, const char* text) {
    label.setStyleSheet(QStringLiteral("QLabel { %1 }").arg(QLatin1String(setup.sheet)));
    label.setFrameStyle(setup.frame_style);
    label.setWordWrap(setup.wrap);
    label.setAlignment(setup.alignment);
    label.setMargin(setup.margin);
    label.setIndent(setup.indent);
    if (!setup.contents.isNull())
        label.setContentsMargins(setup.contents);
    label.setMinimumWidth(setup.minimum_width);
    label.setText(QString::fromUtf8(text));
}

// Every size a layout asks of `ours`, beside what Qt's own label gives for the same.
void controls_expect_same_sizes(const ombi_label& ours, const QLabel& qt) {
    EXPECT_EQ(ours.sizeHint(), qt.sizeHint());
    EXPECT_EQ(ours.minimumSizeHint(), qt.minimumSizeHint());
    for (int width : controls_label_widths) {
        SCOPED_TRACE(width);
        EXPECT_EQ(ours.heightForWidth(width), qt.heightForWidth(width));
    }
}

// Five setups by six texts give 30 pairs of labels, each compared at twelve widths. The second
// pass runs from the widest to the narrowest, so an answer that depended on the width asked just
// before would show.
TEST(ControlsRichLabel, SizesAreQLabelsForEveryTextSetupAndWidth) {
    controls_register_brand_faces();
    for (const auto& setup : controls_label_setups) {
        for (const char* text : controls_rich_texts) {
            SCOPED_TRACE(std::string(setup.name) + " / " + text);
            ombi_label ours(nullptr, false);
            QLabel qt;
            controls_set_up_label(ours, setup, text);
            controls_set_up_label(qt, setup, text);
            // Without this, a label that left its sizes to QLabel would match trivially and the
            // kept measurements would go untested.
            ASSERT_TRUE(rich_label_metrics::applies(ours));
            controls_expect_same_sizes(ours, qt);
            // Asked again, in another order, from what was kept.
            for (int i = static_cast<int>(std::size(controls_label_widths)) - 1; i >= 0; --i)
                EXPECT_EQ(ours.heightForWidth(controls_label_widths[i]),
                          qt.heightForWidth(controls_label_widths[i]));
            // Asked once more after all the widths, to show that measuring heights does not
            // disturb the kept hint.
            EXPECT_EQ(ours.sizeHint(), qt.sizeHint());
        }
    }
}

// Each case fills the kept sizes, changes one thing on both labels and compares again. A size kept
// past its change then differs from QLabel's fresh answer. New labels per case keep one change
// from hiding another.
TEST(ControlsRichLabel, ForgetsWhatItKeptWhenAnythingTheSizesDependOnChanges) {
    controls_register_brand_faces();
    struct change_case {
        const char* name;
        std::function<void(QLabel&)> change;
    };
    const change_case cases[] = {
        {"text", [](QLabel& l) { l.setText(QString::fromUtf8(controls_rich_texts[1])); }},
        {"font",
         [](QLabel& l) { l.setStyleSheet("QLabel { font-family: Lato; font-size: 22px; }"); }},
        {"font set directly",
         [](QLabel& l) {
             // font() gives a read-only font, so a copy is changed and set back; only setFont()
             // tells the label about it.
             QFont f = l.font();
             f.setPixelSize(19);
             l.setFont(f);
         }},
        {"margin", [](QLabel& l) { l.setMargin(9); }},
        {"indent", [](QLabel& l) { l.setIndent(12); }},
        {"word wrap off", [](QLabel& l) { l.setWordWrap(false); }},
        {"alignment", [](QLabel& l) { l.setAlignment(Qt::AlignHCenter | Qt::AlignTop); }},
        {"contents margins", [](QLabel& l) { l.setContentsMargins(5, 6, 7, 8); }},
        {"minimum width", [](QLabel& l) { l.setMinimumWidth(300); }},
        {"text away and back, with another minimum size between",
         [](QLabel& l) {
             // Through the label's own type, as the window sets its texts.
             const auto set_text = [&](const QString& text) {
                 // As QLabel::setText() is not virtual, a call through the base reference would
                 // pass by a setText() of ombi_label; the cast reaches it.
                 if (auto* ours = dynamic_cast<ombi_label*>(&l))
                     ours->setText(text);
                 else
                     l.setText(text);
             };
             // The text has to be saved before it is cleared. The same text comes back after the
             // minimum size changed, so sizes kept under that text alone would be out of date.
             const QString text = l.text();
             set_text(QString());
             l.setMinimumSize(336, 90);
             set_text(text);
         }},
        {"a frame, left to QLabel", [](QLabel& l) { l.setFrameStyle(QFrame::Box); }},
        {"plain text", [](QLabel& l) { l.setTextFormat(Qt::PlainText); }},
    };
    // Indented from the left, so that alignment, indent and margin each count.
    const controls_label_setup setup{"wrapped",
                                     "font-family: Lato; font-size: 14px;",
                                     true,
                                     Qt::AlignLeft | Qt::AlignVCenter,
                                     0,
                                     4,
                                     {},
                                     0,
                                     QFrame::NoFrame};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ombi_label ours(nullptr, false);
        QLabel qt;
        controls_set_up_label(ours, setup, controls_rich_texts[0]);
        controls_set_up_label(qt, setup, controls_rich_texts[0]);
        // This first comparison also fills what the label keeps; without it there would be nothing
        // to forget after the change.
        controls_expect_same_sizes(ours, qt);
        c.change(ours);
        c.change(qt);
        controls_expect_same_sizes(ours, qt);
    }
}

// Equal sizes cannot show whether anything was measured twice, so this test reads the layout
// counter instead. The two hints share their layouts, and asking for them and for 436 again adds
// none.
TEST(ControlsRichLabel, LaysEachWidthOutOnceUntilTheTextChanges) {
    controls_register_brand_faces();
    ombi_label label(nullptr, false);
    label.setWordWrap(true);
    label.setText(QString::fromUtf8(controls_rich_texts[0]));
    (void)label.minimumSizeHint();
    (void)label.heightForWidth(436);
    // The metrics are dereferenced on the next line, hence ASSERT. They are looked at after the
    // first size queries have run.
    ASSERT_NE(label.text_metrics(), nullptr);
    const int first = label.text_metrics()->layouts();
    EXPECT_EQ(first, 4) << "the best width, the longest word, one line and 436";
    for (int i = 0; i < 3; ++i) {
        (void)label.sizeHint();
        (void)label.minimumSizeHint();
        (void)label.heightForWidth(436);
    }
    EXPECT_EQ(label.text_metrics()->layouts(), first);
    label.setText(QString::fromUtf8(controls_rich_texts[1]));
    (void)label.heightForWidth(436);
    // The counter runs on across texts and is not reset. Only the height at 436 is asked for the
    // new text, so one layout is added, from 4 to 5; the hints are not measured until someone
    // asks.
    EXPECT_EQ(label.text_metrics()->layouts(), first + 1);
}

// One label goes through all the states, so each step changes a single thing and the answer of
// applies() can be put down to it.
TEST(ControlsRichLabel, PlainTextAndPicturesAreLeftToQLabel) {
    ombi_label label(nullptr, false);
    label.setText("plain words, no tags");
    EXPECT_FALSE(rich_label_metrics::applies(label));
    // The words stay the same and only the format changes. Under the default automatic format,
    // text without tags counts as plain; forcing rich text is enough to bring the metrics in.
    label.setTextFormat(Qt::RichText);
    EXPECT_TRUE(rich_label_metrics::applies(label));
    label.setStyleSheet("QLabel { margin-bottom: 11px; }");
    EXPECT_FALSE(rich_label_metrics::applies(label)) << "a sheet's margin makes a frame";
    // Takes the sheet's frame away again, so that the picture alone is the reason for the next
    // refusal.
    label.setStyleSheet(QString());
    QPixmap picture(4, 4);
    picture.fill(Qt::red);
    label.setPixmap(picture);
    EXPECT_FALSE(rich_label_metrics::applies(label));
    // Where the metrics do not apply, the sizes must still be those of a QLabel holding the same
    // picture.
    QLabel qt;
    qt.setPixmap(picture);
    EXPECT_EQ(label.sizeHint(), qt.sizeHint());
    EXPECT_EQ(label.heightForWidth(100), qt.heightForWidth(100));
}

} // namespace
} // namespace ombi::frontend
