#pragma once

#include <QFrame>

#include "controls/ombi_translatable.h"

class QGraphicsDropShadowEffect;
class QLabel;
class QPushButton;
class QSignalMapper;
class QVBoxLayout;

namespace ombi::frontend {

class focus_navigation;
class ombi_button;

// The strip at the top of the window: the more-settings button and the product title.
class header_app_widget : public ombi_frame {
    Q_OBJECT
public:
    explicit header_app_widget(QWidget* analytics_parent);

    ombi_button* more_settings_button() const { return m_more_settings_button; }
    QLabel* title_label() const { return m_title_label; }
    void retranslate() override;

private:
    ombi_button* m_more_settings_button;
    QLabel* m_title_label;
};

// The two-row popup under the header button: Settings (0) and Quit App (1).
class more_settings_overlay : public ombi_frame {
    Q_OBJECT
public:
    static constexpr int SETTINGS_ITEM = 0;
    static constexpr int QUIT_APP_ITEM = 1;

    more_settings_overlay(QWidget* parent, focus_navigation& navigation);
    ~more_settings_overlay() override;
    more_settings_overlay(const more_settings_overlay&) = delete;
    more_settings_overlay& operator=(const more_settings_overlay&) = delete;

    // Lays the overlay out before its first real showing without reporting a hiding.
    void prepare();
    // Whether the Settings row is offered: not while the usage-data question waits for its
    // answer, which comes before everything else. Without it the menu holds Quit App alone.
    void offer_settings(bool offered);
    bool settings_offered() const { return m_settings_offered; }
    void retranslate() override;
    QPushButton* settings_row() const { return m_first; }
    QPushButton* quit_row() const { return m_last; }

Q_SIGNALS:
    void more_settings_overlay_clicked(int item);
    void more_settings_overlay_hidden();

public Q_SLOTS:
    void on_row_clicked(int item);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QVBoxLayout* m_layout;
    QSignalMapper* m_mapper;
    QPushButton* m_first;
    QPushButton* m_last;
    QGraphicsDropShadowEffect* m_shadow;
    bool m_preparing = false;
    bool m_settings_offered = true;
};

} // namespace ombi::frontend
