#pragma once

#include <string>

#include <QFrame>
#include <QPushButton>
#include <QString>

#include "device_classification.h"

class QEvent;
class QSignalMapper;
class QVBoxLayout;

namespace ombi::frontend {

class focus_navigation;

// A vertical stack of device cards, one per entry of a device map; a click on a card reports
// the card's device id.
class device_list_widget : public QFrame {
    Q_OBJECT
public:
    device_list_widget();
    ~device_list_widget() override;

    // Adds one row per device; returns the height that shows at most five rows.
    virtual int add_devices(const device_info_map& devices, focus_navigation& navigation);
    virtual QWidget* create_device_item(const ombi::devices::Device_Info_Ptr& device,
                                        const int& index, const int& count,
                                        focus_navigation& navigation) = 0;

    QVBoxLayout* list_layout() const { return m_layout; }

Q_SIGNALS:
    void device_clicked(std::string device_id);

public Q_SLOTS:
    void click_device(QString id);

protected:
    QVBoxLayout* m_layout = nullptr;
    QSignalMapper* m_signal_mapper = nullptr;
    int m_row_spacing = 0;
};

// A row of the discovered-device list: its call to action lights up under the pointer.
class discovered_device_button : public QPushButton {
    Q_OBJECT
public:
    discovered_device_button() = default;

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void show_call_to_action(bool lit);
};

// The devices a Halcyn discovery found, each with a CONNECT call to action.
class discovered_device_list_widget : public device_list_widget {
    Q_OBJECT
public:
    discovered_device_list_widget();

    QWidget* create_device_item(const ombi::devices::Device_Info_Ptr& device, const int& index,
                                const int& count, focus_navigation& navigation) override;
};

// The devices paired on the chosen receiver: name, connection, battery and an unpair button.
class paired_device_list_widget : public device_list_widget {
    Q_OBJECT
public:
    paired_device_list_widget();

    void set_devices(const device_info_map& devices);
    const device_info_map& devices() const { return m_devices; }

    QWidget* create_device_item(const ombi::devices::Device_Info_Ptr& device, const int& index,
                                const int& count, focus_navigation& navigation) override;

    // Whether the card shows `device` as connected, from its state and battery.
    bool is_device_connected(const ombi::devices::Device_Info_Ptr& device) const;

Q_SIGNALS:
    void input_monitoring_link_clicked();

public Q_SLOTS:
    void on_input_monitoring_link_activated(QString link);

private:
    device_info_map m_devices;
};

// The battery picture and level colour a paired card shows.
struct battery_look {
    QString image;      // empty: no picture
    QString level_name; // "green_state", "orange_state" or "red_state"
};
battery_look battery_look_for(const ombi::devices::Device_Info_Ptr& device, bool on_non_varrow);

} // namespace ombi::frontend
