#pragma once

#include <memory>
#include <vector>

#include <QPoint>
#include <QString>

#include "pairing_widget.h"

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

namespace ombi::devices {
class passkey_helper;
}

namespace ombi::frontend {

class scalable_image;

// The pairing of a pointing device without keys: one click per passkey bit, left for 0 and
// right for 1, then both buttons; a row of dots shows the progress.
class two_button_pairing_widget : public pairing_widget {
    Q_OBJECT
public:
    two_button_pairing_widget();
    ~two_button_pairing_widget() override;

    void set_passkey(const std::vector<std::uint8_t>& passkey) override;
    void on_device_pairing_passkey_entry(const PassKeyCode& code) override;
    void reset() override;
    virtual void update_ui_for_pass_key_code(int code);

    // The delayed step after each entry: shows the instruction for the last code.
    void on_pass_key_clicked_timer_elapsed();

    int expected_click() const { return m_expected_click; }
    int progress() const { return m_progress; }
    QString instruction() const;
    QString mouse_image() const;
    std::vector<QString> dot_images() const;
    int pending_timers() const { return m_pending_timers; }

public Q_SLOTS:
    void stop_in_animation();
    void stop_out_animation();

private:
    void show_mouse(const QString& path);
    void show_dot(std::size_t index, const QString& path);

    int m_expected_click = 0;
    int m_number_of_clicks = 10;
    int m_progress = 0;
    std::unique_ptr<ombi::devices::passkey_helper> m_passkey_sequence;
    QWidget* m_progress_widget = nullptr;
    scalable_image* m_mouse_image = nullptr;
    QLabel* m_instruction = nullptr;
    QPoint m_home;
    QPoint m_slide_in_start;
    QPoint m_slide_out_end;
    QGraphicsOpacityEffect* m_opacity = nullptr;
    QPropertyAnimation* m_slide_in = nullptr;
    QPropertyAnimation* m_slide_out = nullptr;
    QPropertyAnimation* m_fade_in = nullptr;
    QPropertyAnimation* m_fade_out = nullptr;
    int m_animation_duration = 130;
    int m_last_code = 0;
    int m_pending_timers = 0;
    QString m_mouse_path;
    std::vector<scalable_image*> m_dots;
    std::vector<QString> m_dot_paths;
};

} // namespace ombi::frontend
