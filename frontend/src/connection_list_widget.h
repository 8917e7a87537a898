#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QFrame>
#include <QPushButton>
#include <QString>

#include "controls/ombi_translatable.h"
#include "device_classification.h"

class QEvent;
class QHBoxLayout;
class QLabel;
class QSignalMapper;
class QVBoxLayout;

namespace ombi::frontend {

class focus_navigation;
class scalable_image;

// The row chosen on the connection list.
enum ConnectionType {
    HALCYN_RECEIVER = 0,
    VARROW_RECEIVER = 1,
    NON_VARROW_RECEIVER = 2,
    BLUETOOTH = 3,
};

// The content of one row: built, copied into the row and dropped.
struct connection_row_data {
    ConnectionType type = HALCYN_RECEIVER;
    QString title;       // plain text
    QString description; // rich text
    QString icon;
    std::string receiver_id;
    bool enabled = false;
};

// One row of the connection list: a receiver, a family's placeholder, or Bluetooth.
class connection_widget : public QPushButton, public row_widget {
    Q_OBJECT
public:
    connection_widget(const QString& title, const QString& description, const QString& icon_path,
                      bool enabled);
    ~connection_widget() override = default;

    void set_row_position(int position) override;

    QLabel* title_label() const { return m_title; }
    QLabel* description_label() const { return m_description; }
    bool row_enabled() const { return m_enabled; }

Q_SIGNALS:
    void connection_clicked();
    void description_link_activated(QString link);

public Q_SLOTS:
    void on_clicked();
    void on_description_link_activated(QString link);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void show_next_image(const QString& path);

    bool m_enabled = false;
    scalable_image* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
    scalable_image* m_next_button = nullptr;
};

// The "Select connection type" screen: one row per plugged receiver, a placeholder per family
// with none plugged, and the Bluetooth row, under a banner per family with several receivers.
class connection_list_widget : public QFrame {
    Q_OBJECT
public:
    connection_list_widget();
    ~connection_list_widget() override = default;

    // Rebuilds the rows; returns (row count, height of the area that shows the list).
    std::pair<unsigned, int>& update_connections(std::pair<unsigned, int>& result,
                                                 const device_info_map& receivers,
                                                 const receiver_device_ids_map& receiver_devices,
                                                 const device_info_map& paired_devices,
                                                 focus_navigation& navigation);

Q_SIGNALS:
    void select_connection(ConnectionType type, QString receiver_id);
    void multi_quen_receivers_banner_clicked();
    void multi_varrow_receivers_banner_clicked();

public Q_SLOTS:
    void clear();
    void on_connection_selected(QString receiver_id);
    void on_multi_receiver_banner_clicked(int id);
    void on_permission_link_activated(QString link);

private:
    void add_connection_rows(const connection_row_data& row_template, const device_info_map& family,
                             const receiver_device_ids_map& receiver_device_ids,
                             const device_info_map& paired_devices,
                             const QString& default_description, focus_navigation& navigation,
                             std::vector<connection_widget*>& rows);
    connection_row_data bluetooth_row_data(const device_info_map& paired_devices) const;
    connection_widget* create_row(const connection_row_data& data);

    QVBoxLayout* m_layout = nullptr;
    QSignalMapper* m_signal_mapper = nullptr;
    std::map<std::string, ConnectionType> m_connection_types;
};

// The names of `devices` joined by ", ", as rich text that shows each name literally.
QString device_names_text(const std::vector<ombi::devices::Device_Info_Ptr>& devices);
// The resource path of a row kind's 48 x 48 icon; empty for any other value.
QString connection_icon(int type);

} // namespace ombi::frontend

Q_DECLARE_METATYPE(ombi::frontend::ConnectionType)
