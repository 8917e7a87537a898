#pragma once

#include <functional>
#include <string>
#include <utility>

#include <QSize>
#include <QWidget>

class QLabel;
class QPushButton;

namespace ombi::frontend {

class ombi_button;
class scalable_image;

enum class notification_type : int {
    general = 0,
    app_update = 1,
};

// The inside of a device toast: title, description, the application's name and logo, a close
// button. Texts are shown as written (plain text): a device name is data, not markup.
class notification_content_widget : public QWidget {
    Q_OBJECT
public:
    static constexpr int WIDTH = 302;
    static constexpr int HEIGHT = 101;

    explicit notification_content_widget(QWidget* parent);

    virtual void set_texts(const std::string& title, const std::string& description);
    virtual void adjust_sizes();
    virtual QSize preferred_size();
    virtual void create_layout();

    QLabel* title_label() const { return m_title; }
    QLabel* description_label() const { return m_description; }
    QLabel* app_name_label() const { return m_app_name; }
    QPushButton* close_button() const { return m_close; }

Q_SIGNALS:
    void close_button_clicked();

public Q_SLOTS:
    void on_close_button_clicked();

protected:
    QLabel* m_title;
    QLabel* m_description;
    scalable_image* m_logo;
    QLabel* m_app_name;
    QPushButton* m_close;
};

// The inside of an update toast: the device toast's pieces and an install button.
class update_notification_content_widget : public notification_content_widget {
    Q_OBJECT
public:
    static constexpr int MINIMUM_WIDTH = 334;
    static constexpr int MINIMUM_HEIGHT = 180;

    explicit update_notification_content_widget(QWidget* parent);

    void adjust_sizes() override;
    QSize preferred_size() override;
    void create_layout() override;

    ombi_button* install_button() const { return m_install; }

Q_SIGNALS:
    void install_button_clicked();

public Q_SLOTS:
    void on_install_button_clicked();

private:
    ombi_button* m_install;
};

// A toast in the bottom-right corner of the primary screen. It fades in, stays until it is
// clicked, closed or installed, and then deletes itself.
class notification_widget : public QWidget {
    Q_OBJECT
public:
    // Room kept between a toast and the edges of the screen's available area.
    static constexpr int SCREEN_MARGIN = 20;

    explicit notification_widget(notification_type type);

    // The texts are made again, and the toast laid out and placed again, at each change of
    // language while it shows.
    void set_content(std::function<std::pair<std::string, std::string>()> texts);
    void set_content(const std::string& title, const std::string& description);
    void set_clickable(bool clickable) { m_clickable = clickable; }
    void show_with_fade_in();
    notification_type type() const { return m_type; }
    notification_content_widget* content() const { return m_content; }

Q_SIGNALS:
    void notification_clicked();
    void notification_dismissed();
    void notification_install_button_clicked();

public Q_SLOTS:
    void on_close_button_clicked();
    void on_app_update_install_button_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fade_in();
    void close_and_destroy();
    // Makes the content from the texts (in place of the one before), sizes it and places the
    // toast in the screen's corner.
    void build_content();

    std::function<std::pair<std::string, std::string>()> m_texts;

    notification_content_widget* m_content = nullptr;
    notification_type m_type;
    bool m_clickable = true;
};

} // namespace ombi::frontend
