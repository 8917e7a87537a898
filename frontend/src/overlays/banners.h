#pragma once

#include <QFrame>
#include <QPushButton>

#include "controls/ombi_translatable.h"

class QLabel;
class QLineEdit;

namespace ombi::frontend {

class focus_navigation;
class scalable_image;

// The card in the connection list telling that two or more receivers of one kind are plugged
// in; closing it reports its id (HALCYN_BANNER_ID or VARROW_BANNER_ID).
class multi_receiver_widget : public QPushButton, public row_widget {
    Q_OBJECT
public:
    static constexpr int HALCYN_BANNER_ID = 1001;
    static constexpr int VARROW_BANNER_ID = 1002;

    multi_receiver_widget(const QString& title, const QString& description,
                          const QString& icon_path, int id, focus_navigation& navigation);

    void set_row_position(int position) override;
    int banner_id() const { return m_id; }
    QPushButton* close_button() const { return m_close; }
    QLabel* title_label() const { return m_title; }
    QLabel* description_label() const { return m_description; }

Q_SIGNALS:
    void close_clicked(int id);

public Q_SLOTS:
    void on_close_clicked();

private:
    QLabel* m_title;
    QLabel* m_description;
    QPushButton* m_close;
    int m_id;
};

// The box in which the user types on a newly paired keyboard to confirm it.
class keyboard_confirmation_field : public QFrame {
    Q_OBJECT
public:
    explicit keyboard_confirmation_field(QWidget* parent);

    void set_fixed_size(int width, int height);
    void set_text(const QString& text);
    void add_to_focus_navigation(focus_navigation& navigation);
    QLineEdit* line_edit() const { return m_edit; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_edit;
};

// The banner of another platform's input-monitoring permission: built so the window's layout
// is the same everywhere, and kept hidden here. Its content is a connection row (a row_widget
// with a `connection_clicked()` signal) that the window makes and hands over.
class input_monitoring_banner_widget : public QFrame {
    Q_OBJECT
public:
    explicit input_monitoring_banner_widget(QWidget* content_row);

    QWidget* content_row() const { return m_content; }

Q_SIGNALS:
    void clicked();

public Q_SLOTS:
    void on_content_widget_clicked();

private:
    QWidget* m_content;
};

} // namespace ombi::frontend
