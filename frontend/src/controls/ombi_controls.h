#pragma once

#include <memory>
#include <string>

#include <QComboBox>
#include <QLabel>
#include <QMetaObject>
#include <QPen>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScrollBar>
#include <QSize>
#include <QString>

class QGraphicsDropShadowEffect;
class QPropertyAnimation;

namespace ombi::frontend {

class picture_prefetch;

// A push button in one of the two house styles that reports its clicks, with the page it is
// on and its object name, to its parent's analytics slot
// `on_handle_click_for_analytics(std::string, std::string)` when the parent has one.
class ombi_button : public QPushButton {
    Q_OBJECT
public:
    static constexpr int PRIMARY_STYLE = 1;
    static constexpr int SECONDARY_STYLE = 2;

    ombi_button(QWidget* parent, bool with_shadow, int style_type);
    // Reporting to `analytics_receiver` rather than the parent: a button made in the widget a
    // layout puts it in is not polished again when the layout would move it there.
    ombi_button(QWidget* parent, bool with_shadow, int style_type, QObject* analytics_receiver);
    ~ombi_button() override;
    ombi_button(const ombi_button&) = delete;
    ombi_button& operator=(const ombi_button&) = delete;

    void set_page_name(std::string page_name);
    const std::string& page_name() const { return m_page_name; }
    void set_button_style(int style_type);
    int button_style() const { return m_style_type; }
    void set_enabled(bool enabled);
    void remove_shadow();
    virtual void add_shadow();
    // The drop shadow installed now, null when none.
    QGraphicsDropShadowEffect* shadow() const;

Q_SIGNALS:
    // Hides QAbstractButton::clicked(bool) for name lookup: connect to that one as
    // `&QPushButton::clicked`.
    void clicked(std::string page_name, std::string elemecnt_name);

public Q_SLOTS:
    void on_clicked();

private:
    void apply_style();

    std::string m_page_name;
    QPointer<QGraphicsDropShadowEffect> m_shadow;
    bool m_with_shadow;
    int m_style_type;
    QMetaObject::Connection m_analytics_connection;
    QMetaObject::Connection m_clicked_connection;
};

class rich_label_metrics;

// A label that, when clickable, reports presses to an analytics receiver and as `clicked()`.
// Showing rich text, it answers its layout's questions about its size from its own kept
// measurements (rich_label_metrics): the same sizes as QLabel's, for far fewer layouts of the
// text.
class ombi_label : public QLabel {
    Q_OBJECT
public:
    ombi_label(QObject* analytics_receiver, bool clickable);
    ~ombi_label() override;
    ombi_label(const ombi_label&) = delete;
    ombi_label& operator=(const ombi_label&) = delete;

    void set_page_name(std::string page_name) { m_page_name = std::move(page_name); }
    bool is_clickable() const { return m_clickable; }

    // QLabel's; a new text also renews the kept hints, as QLabel renews its own on every
    // change of text, even one back to a text shown before.
    void setText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;
    // The measurements of its rich text, null while it has shown none.
    const rich_label_metrics* text_metrics() const { return m_metrics.get(); }

Q_SIGNALS:
    void clicked(std::string page_name, std::string elemecnt_name);
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    rich_label_metrics* metrics() const;

    std::string m_page_name;
    bool m_clickable;
    QMetaObject::Connection m_analytics_connection;
    mutable std::unique_ptr<rich_label_metrics> m_metrics;
};

// A clickable label underlined while the pointer is over it or it has keyboard focus.
class ombi_label_underline_focused : public ombi_label {
    Q_OBJECT
public:
    ombi_label_underline_focused(QObject* analytics_receiver, bool clickable);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void set_underline(bool on);
};

// A thin vertical scroll bar that widens while the pointer is over it.
class ombi_scroll_bar : public QScrollBar {
    Q_OBJECT
public:
    ombi_scroll_bar(Qt::Orientation orientation, QWidget* parent);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// A combo box that opens its list on the navigation keys instead of changing the choice while
// closed; keyboard focus reaches it through the window's focus rings only.
class QDropDownList : public QComboBox {
    Q_OBJECT
public:
    QDropDownList();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// An image scaled once per path or size change to the screen's pixel density, so that the
// "_2x" resources stay sharp.
class scalable_image : public QLabel {
    Q_OBJECT
public:
    scalable_image();
    explicit scalable_image(QSize target_size);
    scalable_image(const QString& path, QSize target_size);

    void set_image(const QString& path);
    void set_target_size(QSize target_size);
    // Where the pictures read ahead for this image wait (it must outlive the image); a picture
    // not found there is read from its file.
    void set_prefetch(picture_prefetch* prefetch) { m_prefetch = prefetch; }
    // The size in pixels that `target_size` takes on the first screen, and that screen's ratio.
    static QSize device_size(QSize target_size);
    static qreal device_pixel_ratio();
    const QString& image_path() const { return m_path; }
    QSize target_size() const { return m_target_size; }
    const QPixmap& scaled_pixmap() const { return m_scaled; }
    virtual void rescale();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_dirty = false;
    QSize m_target_size;
    QString m_path;
    QPixmap m_source; // read from m_path when a scale needs it
    QPixmap m_scaled;
    picture_prefetch* m_prefetch = nullptr;
};

// The busy indicator: a 270 degree arc in the accent colour turning once a second.
class spinner_image : public QLabel {
    Q_OBJECT
    Q_PROPERTY(int angle READ angle WRITE set_angle NOTIFY angleChanged)
public:
    spinner_image(QSize size, int pen_width_divisor);
    ~spinner_image() override;
    spinner_image(const spinner_image&) = delete;
    spinner_image& operator=(const spinner_image&) = delete;

    void start();
    void stop();
    int angle() const { return m_angle; }
    void set_angle(int angle);
    bool is_spinning() const;
    const QRect& arc_rect() const { return m_arc_rect; }
    int pen_width() const { return m_pen.width(); }

Q_SIGNALS:
    void angleChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_angle = 0;
    int m_divisor;
    QRect m_arc_rect;
    QPen m_pen;
    QPropertyAnimation* m_animation;
};

} // namespace ombi::frontend
