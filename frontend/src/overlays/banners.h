#pragma once

#include <functional>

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

// The box in which the user types on a newly paired keyboard to confirm it. Its edit is made
// when the field is first shown (or reached): most starts never show it, and the first edit of
// a program is dear to make.
class keyboard_confirmation_field : public QFrame {
    Q_OBJECT
public:
    explicit keyboard_confirmation_field(QWidget* parent);

    void set_fixed_size(int width, int height);
    void set_text(const QString& text);
    void add_to_focus_navigation(focus_navigation& navigation);
    QLineEdit* line_edit();
    bool edit_built() const { return m_edit != nullptr; }
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_edit = nullptr;
    QSize m_edit_size;
    QString m_text;
};

// The banner of another platform's input-monitoring permission: built so the window's layout
// is the same everywhere, and kept hidden here. Its content is a connection row (a row_widget
// with a `connection_clicked()` signal) that the window makes and hands over.
class input_monitoring_banner_widget : public QFrame {
    Q_OBJECT
public:
    explicit input_monitoring_banner_widget(QWidget* content_row);
    // The content row is made by `make_content_row` when the banner is first shown or asked for
    // its row: a banner that stays hidden never makes it.
    explicit input_monitoring_banner_widget(std::function<QWidget*()> make_content_row);

    QWidget* content_row();
    bool content_row_made() const { return !m_make_content; }
    void setVisible(bool visible) override;

Q_SIGNALS:
    void clicked();

public Q_SLOTS:
    void on_content_widget_clicked();

private:
    void take_content_row(QWidget* content_row);

    std::function<QWidget*()> m_make_content;
    QWidget* m_content = nullptr;
};

} // namespace ombi::frontend
