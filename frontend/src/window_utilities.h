#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <QColor>
#include <QGraphicsEffect>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QRegion>

class QPainter;
class QWidget;

// Small utilities of the main window: the administrator test, the system's Bluetooth settings,
// the program's icon, the frameless window's own close and minimise buttons, the effect that
// darkens the window behind an overlay, and the blurred shadow painted around it.

namespace ombi::frontend {

// True when the program runs as root or its user is in the group "sudo".
bool is_user_admin();
// The same from given ids: the effective user, its groups, the gid of "sudo" (none when the
// group does not exist).
bool is_admin_identity(uid_t effective_user, const std::vector<gid_t>& groups,
                       std::optional<gid_t> sudo_group);

// The deployment file's commands (each a list: program, then arguments) that open the
// Bluetooth settings of the desktops, one desktop's after another's.
constexpr const char* bluetooth_settings_commands_key = "desktop.bluetooth_settings_commands";
// Starts the first of those commands whose program is there (in PATH, or at its path), detached;
// false (logged) when there is none or none of them can start.
bool open_bluetooth_settings();
// The deployment file the program reads (the one it would read, when that cannot be read), where
// a person names the command of a desktop the file does not know.
std::string deployment_file_in_use();

// Makes the top-level window frameless (normal) or a frameless sub-window (while it is shown
// invisibly at a background start) and gives it the close button "CloseButton" and minimise
// button "MinimizeButton", or only restyles them when it has them. False for a null widget or
// one that is not a window.
bool add_window_buttons(QWidget* window, bool normal);

// The program's icon (our own artwork, ":/icons/ombiquen_<size>.png" at each size a window
// manager, task bar or switcher asks for), each size in pixels whatever the screen's scale.
inline constexpr int program_icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};
QIcon program_icon();

// The window's content at 60 % over an opaque black card with 8 px corners, inset by 8 px.
class overlay_effect : public QGraphicsEffect {
public:
    overlay_effect(QWidget* main_window, const QRect& rect);

protected:
    void draw(QPainter* painter) override;

private:
    QWidget* main_window_;
    QRect rect_;
};

// A pixmap of the rectangle's size, transparent, with the widget drawn at (margin, margin)
// within the rectangle shrunk by the margin.
QPixmap render_widget_pixmap(QWidget* widget, const QRect& rect, int margin);

// Sides of make_shadow_image that keep their full extent.
enum shadow_side : int { SHADOW_LEFT = 1, SHADOW_RIGHT = 2, SHADOW_BOTTOM = 4, SHADOW_TOP = 8 };

// The widget rendered (with `extent` as margin), blurred, and coloured inside the rectangle
// shrunk by `extent` on the sides not named in `sides`. Null for a null widget or rectangle,
// or an extent of 0 or less.
QImage make_shadow_image(QWidget* widget, const QRect& rect, double blur_radius, double extent,
                         const QColor& color, int sides);

// make_shadow_image(widget, rect, blur_radius, extent, color, every side) for a widget that
// paints the rectangle shrunk by `extent` opaque, but for its corners of `corner` pixels (a
// card with rounded corners, whatever lies on it): only those corners are rendered, the rest
// of the card is known to be opaque. The same image, for a fraction of the work.
QImage make_card_shadow_image(QWidget* widget, const QRect& rect, double blur_radius, double extent,
                              const QColor& color, int corner);

// Where a shadow painted under such a card (the rectangle shrunk by `extent`, opaque but for
// its corners of `corner` pixels) still shows once the card is painted over it: the frame
// around the card and its corners, at any scale of the painter. Painting the shadow only there
// gives the same pixels.
QRegion card_shadow_region(const QRect& rect, int extent, int corner);

// Gaussian-like blur of a premultiplied image (three box passes each way): what lies outside
// the image counts as transparent. A radius below 1 gives the image unchanged.
QImage blur_image(const QImage& image, double radius);

} // namespace ombi::frontend
