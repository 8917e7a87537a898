#include "window_utilities.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <grp.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QSizeF>
#include <QWidget>

#include "ombi/platform/deployment_config.h"
#include "ombi/platform/process.h"
#include "ombi/util/logging.h"

namespace ombi::frontend {

namespace {

constexpr const char* window_utilities_channel = "frontend";

const char* const window_close_style =
    "QPushButton { border: none; margin: 0px; padding: 6px; padding-top: 2px; "
    "color: rgb(47, 49, 50); background-color: transparent; }";
const char* const window_minimize_style =
    "QPushButton { border: none; margin: 0px; padding: 6px; padding-top: 2px; "
    "color: rgb(47, 49, 50); background-color: transparent; opacity:0.5; }";

// Where the glyphs of the symbol font stood: a cross of 14 px and a bar of 24 px type.
constexpr int window_close_icon_size = 14;
constexpr int window_minimize_icon_size = 16;

enum class window_glyph { close, minimize };

// Our own drawings of the two glyphs, at one and two device pixels per pixel.
QIcon window_button_icon(window_glyph glyph) {
    const int size =
        glyph == window_glyph::close ? window_close_icon_size : window_minimize_icon_size;
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(47, 49, 50));
        pen.setCapStyle(Qt::RoundCap);
        if (glyph == window_glyph::close) {
            pen.setWidthF(2.0);
            painter.setPen(pen);
            const qreal inset = 3.0;
            painter.drawLine(QPointF(inset, inset), QPointF(size - inset, size - inset));
            painter.drawLine(QPointF(size - inset, inset), QPointF(inset, size - inset));
        } else {
            pen.setWidthF(2.0);
            painter.setPen(pen);
            // Low in its box, as the font's bar sits on the baseline.
            painter.drawLine(QPointF(3.0, size - 4.0), QPointF(size - 3.0, size - 4.0));
        }
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void window_style_button(QPushButton* button, window_glyph glyph) {
    const bool close = glyph == window_glyph::close;
    button->setStyleSheet(close ? window_close_style : window_minimize_style);
    button->setIcon(window_button_icon(glyph));
    const int size = close ? window_close_icon_size : window_minimize_icon_size;
    button->setIconSize(QSize(size, size));
}

QPushButton* window_make_button(QWidget* window, const char* name, window_glyph glyph) {
    auto* button = new QPushButton(window);
    button->setObjectName(name);
    window_style_button(button, glyph);
    button->setFlat(true);
    button->adjustSize();
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// One box pass along rows (horizontal) or columns, with what lies outside counted as 0, over
// every channel. It walks the images' memory directly: asking the image for a line per pixel
// cost most of a resize. The window's own shadow blurs the alpha alone (alpha_plane_blur).
void window_box_pass(const QImage& from, QImage& to, int radius, bool horizontal) {
    const int w = from.width();
    const int h = from.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    const int window = 2 * radius + 1;
    // Both are 32-bit images, so a line holds a whole number of pixels.
    const QRgb* const source = reinterpret_cast<const QRgb*>(from.constBits());
    QRgb* const target = reinterpret_cast<QRgb*>(to.bits());
    const qsizetype from_line = from.bytesPerLine() / 4;
    const qsizetype to_line = to.bytesPerLine() / 4;
    const qsizetype from_next = horizontal ? 1 : from_line;
    const qsizetype to_next = horizontal ? 1 : to_line;
    for (int line = 0; line < lines; ++line) {
        const QRgb* const in = source + (horizontal ? line * from_line : line);
        QRgb* const out = target + (horizontal ? line * to_line : line);
        long sum[4] = {0, 0, 0, 0};
        const auto add = [&](int i, int sign) {
            if (i < 0 || i >= length)
                return;
            const QRgb p = in[i * from_next];
            sum[0] += sign * qAlpha(p);
            sum[1] += sign * qRed(p);
            sum[2] += sign * qGreen(p);
            sum[3] += sign * qBlue(p);
        };
        for (int i = -radius; i < radius; ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            add(i + radius, 1);
            const auto avg = [&](long s) { return static_cast<int>((s + window / 2) / window); };
            out[i * to_next] = qRgba(avg(sum[1]), avg(sum[2]), avg(sum[3]), avg(sum[0]));
            add(i - radius, -1);
        }
    }
}

} // namespace

bool is_admin_identity(uid_t effective_user, const std::vector<gid_t>& groups,
                       std::optional<gid_t> sudo_group) {
    if (effective_user == 0)
        return true;
    return sudo_group && std::find(groups.begin(), groups.end(), *sudo_group) != groups.end();
}

bool is_user_admin() {
    std::vector<gid_t> groups;
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        groups.resize(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, groups.data());
        groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    groups.push_back(::getegid());
    std::optional<gid_t> sudo;
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrnam_r("sudo", &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        sudo = found->gr_gid;
    return is_admin_identity(::geteuid(), groups, sudo);
}

bool open_bluetooth_settings() {
    std::vector<std::vector<std::string>> commands;
    try {
        commands = platform::deployment_config::instance().get_command_list(
            bluetooth_settings_commands_key);
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR(window_utilities_channel, "Bluetooth settings not opened: %s\n", e.what());
        return false;
    }
    if (commands.empty()) {
        OMBI_LOG_WARNING(window_utilities_channel,
                         "Bluetooth settings not opened: the deployment file lists no %s\n",
                         bluetooth_settings_commands_key);
        return false;
    }
    // One desktop's program is rarely on another's: a missing one is the usual case, not a fault.
    // The start itself finds the program, so the one found is the one run.
    for (const auto& command : commands) {
        if (command.empty() || command.front().empty()) {
            OMBI_LOG_WARNING(window_utilities_channel, "An empty command of %s is left out\n",
                             bluetooth_settings_commands_key);
            continue;
        }
        const auto started = platform::process::spawn_detached({command, {}});
        if (!started.error.empty()) {
            OMBI_LOG_INFO(window_utilities_channel, "Bluetooth settings: %s\n",
                          started.error.c_str());
            continue;
        }
        OMBI_LOG_INFO(window_utilities_channel, "Bluetooth settings opened: %s (pid %d)\n",
                      command.front().c_str(), static_cast<int>(started.pid));
        return true;
    }
    OMBI_LOG_WARNING(window_utilities_channel,
                     "Bluetooth settings not opened: none of the %zu commands of %s could start\n",
                     commands.size(), bluetooth_settings_commands_key);
    return false;
}

std::string deployment_file_in_use() {
    try {
        return platform::deployment_config::instance().source().string();
    } catch (const std::exception& e) {
        OMBI_LOG_WARNING(window_utilities_channel, "The deployment file cannot be read: %s\n",
                         e.what());
    }
    return platform::deployment_config::default_file().string();
}

namespace {

// The program's icon as a window manager reads it: each standard size drawn for itself (a task
// bar's small icon is not a large one scaled down), and handed out at that size in pixels.
// Qt's own engine multiplies a size it is asked for by the screen's scale, so that at a scale
// of 1.04 (a 100 dpi screen) the window's icon property held 17, 25, 33, 50, 67, 133 and 267
// pixel images, each the nearest drawing scaled off its size; the property's sizes are a
// display's pixels, which no scale changes. Painted into a widget, the drawing of the
// painter's device pixels is used.
class program_icon_engine final : public QIconEngine {
public:
    program_icon_engine() {
        for (int size : program_icon_sizes)
            images_.push_back(QPixmap(QStringLiteral(":/icons/ombiquen_%1.png").arg(size)));
    }

    QIconEngine* clone() const override { return new program_icon_engine(*this); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) const override {
        QList<QSize> sizes;
        for (const QPixmap& image : images_)
            if (!image.isNull())
                sizes.push_back(image.size());
        return sizes;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    // The drawing of that size; another size is the next larger drawing scaled down (the
    // largest scaled up past it).
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        if (size.isEmpty())
            return QPixmap();
        const QPixmap* best = nullptr;
        for (const QPixmap& image : images_) {
            if (image.isNull())
                continue;
            best = &image;
            if (image.width() >= size.width() && image.height() >= size.height())
                break;
        }
        if (best == nullptr)
            return QPixmap();
        if (best->size() == size)
            return *best;
        return best->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal ratio =
            painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap drawn = pixmap((QSizeF(rect.size()) * ratio).toSize(), mode, state);
        drawn.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, drawn);
    }

    // QIcon::pixmap asks with the size times the scale: the size asked for is given, as it is.
    void virtual_hook(int id, void* data) override {
        if (id == QIconEngine::ScaledPixmapHook) {
            auto* argument = static_cast<QIconEngine::ScaledPixmapArgument*>(data);
            const QSize asked = argument->scale > 0
                                    ? (QSizeF(argument->size) / argument->scale).toSize()
                                    : argument->size;
            argument->pixmap = pixmap(asked, argument->mode, argument->state);
            return;
        }
        QIconEngine::virtual_hook(id, data);
    }

private:
    std::vector<QPixmap> images_;
};

} // namespace

QIcon program_icon() {
    return QIcon(new program_icon_engine);
}

bool add_window_buttons(QWidget* window, bool normal) {
    if (window == nullptr || !window->isWindow())
        return false;
    window->setWindowFlags(window->windowFlags() & ~Qt::FramelessWindowHint);
    window->setWindowFlags(window->windowFlags() & ~Qt::WindowFlags(0x12));
    window->setWindowFlags(normal ? Qt::FramelessWindowHint
                                  : Qt::FramelessWindowHint | Qt::SubWindow);

    auto* close = window->findChild<QPushButton*>("CloseButton");
    if (close != nullptr) {
        window_style_button(close, window_glyph::close);
    } else {
        close = window_make_button(window, "CloseButton", window_glyph::close);
        close->move(window->width() - close->width() - 137, 18);
        QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    }

    if (auto* minimize = window->findChild<QPushButton*>("MinimizeButton")) {
        window_style_button(minimize, window_glyph::minimize);
        return true;
    }
    auto* minimize = window_make_button(window, "MinimizeButton", window_glyph::minimize);
    minimize->move(close->x() - minimize->width(), 8);
    QObject::connect(minimize, &QPushButton::clicked, window, [window] {
        // A window whose own button is clicked is on screen, whatever Qt still counts: a task
        // bar's restore need not reach Qt, and Qt takes a request for the state it believes the
        // window has for nothing to do.
        if (window->windowState() & Qt::WindowMinimized)
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->showMinimized();
    });
    return true;
}

overlay_effect::overlay_effect(QWidget* main_window, const QRect& rect)
    : QGraphicsEffect(main_window), main_window_(main_window), rect_(rect) {}

void overlay_effect::draw(QPainter* painter) {
    QPoint offset;
    QPixmap pixmap;
    if (sourceIsPixmap()) {
        pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset,
                              QGraphicsEffect::PadToEffectiveBoundingRect);
    } else {
        pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset,
                              QGraphicsEffect::PadToEffectiveBoundingRect);
        painter->setWorldTransform(QTransform());
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 255));
    painter->drawRoundedRect(rect_.adjusted(8, 8, -8, -8), 8, 8, Qt::AbsoluteSize);
    painter->setOpacity(0.6);
    painter->drawPixmap(offset, pixmap);
}

QPixmap render_widget_pixmap(QWidget* widget, const QRect& rect, int margin) {
    QPixmap pixmap(rect.size());
    pixmap.fill(Qt::transparent);
    widget->render(&pixmap, QPoint(margin, margin),
                   QRegion(rect.adjusted(margin, margin, -margin, -margin)),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return pixmap;
}

namespace {

// The shadow's passes, on the alpha alone (black is left, as the shadow's colour is painted
// over it anyway), on one byte a pixel: rows by a running sum, columns by a running sum
// per column while walking the rows, so both read memory in order; the average of a window
// comes from a table. The result is the same as window_box_pass's, byte for byte.
// Each channel of `x` times a / 255, rounded as the raster engine rounds it.
std::uint32_t shadow_byte_mul(std::uint32_t x, std::uint32_t a) {
    std::uint64_t t = ((static_cast<std::uint64_t>(x) | (static_cast<std::uint64_t>(x) << 24)) &
                       0x00ff00ff00ff00ffULL) *
                      a;
    t = (t + ((t >> 8) & 0xff00ff00ff00ffULL) + 0x80008000800080ULL) >> 8;
    t &= 0x00ff00ff00ff00ffULL;
    return static_cast<std::uint32_t>(t) | static_cast<std::uint32_t>(t >> 24);
}

class alpha_plane_blur {
public:
    // A transparent plane, to be drawn into through row().
    alpha_plane_blur(int width, int height)
        : w_(width), h_(height),
          plane_(static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_)),
          scratch_(plane_.size()) {}

    explicit alpha_plane_blur(const QImage& source)
        : alpha_plane_blur(source.width(), source.height()) {
        for (int y = 0; y < h_; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
            std::uint8_t* out = row(plane_, y);
            for (int x = 0; x < w_; ++x)
                out[x] = static_cast<std::uint8_t>(qAlpha(line[x]));
        }
    }

    std::uint8_t* row(int y) { return row(plane_, y); }

    void pass(int radius) {
        const int window = 2 * radius + 1;
        average_.resize(static_cast<std::size_t>(255 * window + 1));
        for (std::size_t sum = 0; sum < average_.size(); ++sum)
            average_[sum] =
                static_cast<std::uint8_t>((static_cast<long>(sum) + window / 2) / window);
        rows(radius);
        columns(radius);
    }

    // Into the image the plane was taken from (same size and format).
    void write_into(QImage& out) const {
        for (int y = 0; y < h_; ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            const std::uint8_t* in = row(plane_, y);
            for (int x = 0; x < w_; ++x)
                line[x] = qRgba(0, 0, 0, in[x]);
        }
    }

    // Into an image of the plane's size: the premultiplied colour scaled by each alpha, as
    // painting the colour "source in" over the plane would give it (Qt's byte product).
    void write_coloured_into(QImage& out, QRgb premultiplied) const {
        std::uint32_t by_alpha[256];
        for (std::uint32_t a = 0; a < 256; ++a)
            by_alpha[a] = shadow_byte_mul(premultiplied, a);
        for (int y = 0; y < h_; ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            const std::uint8_t* in = row(plane_, y);
            if (y > 0 && std::memcmp(in, row(plane_, y - 1), static_cast<std::size_t>(w_)) == 0) {
                std::memcpy(line, out.constScanLine(y - 1), static_cast<std::size_t>(w_) * 4);
                continue;
            }
            for (int x = 0; x < w_; ++x)
                line[x] = by_alpha[in[x]];
        }
    }

private:
    std::uint8_t* row(std::vector<std::uint8_t>& plane, int y) const {
        return plane.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w_);
    }
    const std::uint8_t* row(const std::vector<std::uint8_t>& plane, int y) const {
        return plane.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w_);
    }

    // plane_ to scratch_. A row like the one above it blurs the same: a window is mostly runs
    // of equal rows (its opaque card between the margins), and those are copied, not summed.
    void rows(int radius) {
        const std::size_t width = static_cast<std::size_t>(w_);
        for (int y = 0; y < h_; ++y) {
            const std::uint8_t* in = row(plane_, y);
            std::uint8_t* out = row(scratch_, y);
            if (y > 0 && std::memcmp(in, row(plane_, y - 1), width) == 0) {
                std::memcpy(out, row(scratch_, y - 1), width);
                continue;
            }
            int sum = 0;
            for (int x = 0; x < std::min(radius, w_); ++x)
                sum += in[x];
            for (int x = 0; x < w_; ++x) {
                if (x + radius < w_)
                    sum += in[x + radius];
                out[x] = average_[static_cast<std::size_t>(sum)];
                if (x - radius >= 0)
                    sum -= in[x - radius];
            }
        }
    }

    // scratch_ back to plane_. The window of row y holds the rows y - radius .. y + radius (those
    // outside the image count as 0); when the row that enters it equals the one that leaves it,
    // the sums stay as they were and row y comes out as row y - 1 did.
    void columns(int radius) {
        const std::size_t width = static_cast<std::size_t>(w_);
        sums_.assign(width, 0);
        zeros_.assign(width, 0);
        for (int y = 0; y <= std::min(radius, h_ - 1); ++y) {
            const std::uint8_t* in = row(scratch_, y);
            for (int x = 0; x < w_; ++x)
                sums_[static_cast<std::size_t>(x)] += in[x];
        }
        for (int y = 0; y < h_; ++y) {
            std::uint8_t* out = row(plane_, y);
            if (y > 0) {
                const std::uint8_t* leaving = scratch_row_or_zeros(y - 1 - radius);
                const std::uint8_t* entering = scratch_row_or_zeros(y + radius);
                if (std::memcmp(leaving, entering, width) == 0) {
                    std::memcpy(out, row(plane_, y - 1), width);
                    continue;
                }
                for (int x = 0; x < w_; ++x)
                    sums_[static_cast<std::size_t>(x)] += entering[x] - leaving[x];
            }
            for (int x = 0; x < w_; ++x)
                out[x] = average_[static_cast<std::size_t>(sums_[static_cast<std::size_t>(x)])];
        }
    }

    const std::uint8_t* scratch_row_or_zeros(int y) const {
        return y < 0 || y >= h_ ? zeros_.data() : row(scratch_, y);
    }

    int w_;
    int h_;
    std::vector<std::uint8_t> plane_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> average_;
    std::vector<int> sums_;
    std::vector<std::uint8_t> zeros_;
};

// Three box passes of these radii come close to a Gaussian of sigma = radius / 2 (a radius of 0
// leaves its pass out).
std::array<int, 3> window_blur_boxes(double radius) {
    const double sigma = radius / 2.0;
    const int passes = 3;
    const double ideal = std::sqrt(12.0 * sigma * sigma / passes + 1.0);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double m_ideal =
        (12.0 * sigma * sigma - passes * lower * lower - 4.0 * passes * lower - 3.0 * passes) /
        (-4.0 * lower - 4.0);
    const int m = static_cast<int>(std::lround(m_ideal));
    std::array<int, 3> boxes{};
    for (int pass = 0; pass < passes; ++pass)
        boxes[static_cast<std::size_t>(pass)] = std::max(0, ((pass < m ? lower : upper) - 1) / 2);
    return boxes;
}

// The passes on the alpha alone; false when the radius leaves every pass out.
bool window_blur_plane(alpha_plane_blur& plane, double radius) {
    if (radius < 1.0)
        return false;
    bool blurred = false;
    for (const int box_radius : window_blur_boxes(radius)) {
        if (box_radius <= 0)
            continue;
        plane.pass(box_radius);
        blurred = true;
    }
    return blurred;
}

QImage window_blur(QImage image, double radius, bool alpha_only) {
    QImage source = image.format() == QImage::Format_ARGB32_Premultiplied
                        ? std::move(image)
                        : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (radius < 1.0 || source.isNull())
        return source;
    if (alpha_only) {
        alpha_plane_blur plane(source);
        if (window_blur_plane(plane, radius))
            plane.write_into(source);
        return source;
    }
    QImage scratch(source.size(), QImage::Format_ARGB32_Premultiplied);
    for (const int box_radius : window_blur_boxes(radius)) {
        if (box_radius <= 0)
            continue;
        window_box_pass(source, scratch, box_radius, true);
        window_box_pass(scratch, source, box_radius, false);
    }
    return source;
}

// The colour as painting it "source in" over an opaque pixel leaves it: premultiplied the way
// the raster engine premultiplies a brush.
QRgb shadow_fill_colour(const QColor& color) {
    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    pixel.fill(0xff000000u);
    QPainter painter(&pixel);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixel.rect(), color);
    painter.end();
    return pixel.pixel(0, 0);
}

} // namespace

QImage blur_image(const QImage& image, double radius) {
    return window_blur(image, radius, false);
}

QImage make_shadow_image(QWidget* widget, const QRect& rect, double blur_radius, double extent,
                         const QColor& color, int sides) {
    if (widget == nullptr || rect.isEmpty())
        return QImage();
    const int margin = static_cast<int>(extent);
    // Drawn straight into the image the blur then works on in place, as render_widget_pixmap
    // would draw it: a pixmap and its copy were two more buffers of the window's size on every
    // resize.
    QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    widget->render(&image, QPoint(margin, margin),
                   QRegion(rect.adjusted(margin, margin, -margin, -margin)),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren);
    if (extent <= 0)
        return QImage();
    // With every side kept the colour covers the whole image, and painting it "source in"
    // keeps only the blurred alpha: the colours need no blurring then.
    const int all_sides = SHADOW_LEFT | SHADOW_TOP | SHADOW_RIGHT | SHADOW_BOTTOM;
    image = window_blur(std::move(image), blur_radius, (sides & all_sides) == all_sides);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    const QRect area = image.rect().adjusted(
        (sides & SHADOW_LEFT) ? 0 : margin, (sides & SHADOW_TOP) ? 0 : margin,
        (sides & SHADOW_RIGHT) ? 0 : -margin, (sides & SHADOW_BOTTOM) ? 0 : -margin);
    painter.fillRect(area, color);
    painter.end();
    return image;
}

QImage make_card_shadow_image(QWidget* widget, const QRect& rect, double blur_radius, double extent,
                              const QColor& color, int corner) {
    if (widget == nullptr || rect.isEmpty() || extent <= 0)
        return QImage();
    const int margin = static_cast<int>(extent);
    const QRect card = QRect(QPoint(0, 0), rect.size()).adjusted(margin, margin, -margin, -margin);
    alpha_plane_blur plane(rect.width(), rect.height());
    if (!card.isEmpty()) {
        for (int y = card.top(); y <= card.bottom(); ++y)
            std::memset(plane.row(y) + card.left(), 255, static_cast<std::size_t>(card.width()));
        // The corners, drawn as make_shadow_image draws the whole card.
        // On a card narrower or lower than two corners the squares overlap, up to all of it.
        const int across = std::max(0, std::min(corner, card.width()));
        const int down = std::max(0, std::min(corner, card.height()));
        if (across > 0 && down > 0) {
            const QRect squares[] = {
                {card.left(), card.top(), across, down},
                {card.right() - across + 1, card.top(), across, down},
                {card.left(), card.bottom() - down + 1, across, down},
                {card.right() - across + 1, card.bottom() - down + 1, across, down},
            };
            QRegion corners;
            for (const QRect& square : squares)
                corners += square.translated(rect.topLeft());
            QImage drawn(rect.size(), QImage::Format_ARGB32_Premultiplied);
            drawn.fill(0);
            widget->render(&drawn, QPoint(margin, margin), corners,
                           QWidget::DrawWindowBackground | QWidget::DrawChildren);
            for (const QRect& square : squares)
                for (int y = square.top(); y <= square.bottom(); ++y) {
                    const QRgb* line = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
                    std::uint8_t* out = plane.row(y);
                    for (int x = square.left(); x <= square.right(); ++x)
                        out[x] = static_cast<std::uint8_t>(qAlpha(line[x]));
                }
        }
    }
    (void)window_blur_plane(plane, blur_radius);
    QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
    plane.write_coloured_into(image, shadow_fill_colour(color));
    return image;
}

QRegion card_shadow_region(const QRect& rect, int extent, int corner) {
    // Two pixels in from the card's straight edges, which a scaled painter may leave partly
    // covered; the corners as drawn for the shadow.
    constexpr int edge = 2;
    const QRect card = rect.adjusted(extent, extent, -extent, -extent);
    QRegion shown(rect);
    shown -= QRegion(card.adjusted(corner, edge, -corner, -edge));
    shown -= QRegion(card.adjusted(edge, corner, -edge, -corner));
    return shown;
}

} // namespace ombi::frontend
