#pragma once

#include <functional>

#include <QDialog>
#include <QPointer>

class QBoxLayout;
class QLabel;
class QSpacerItem;

namespace ombi::frontend {

class focus_navigation;
class ombi_button;

// The modal yes/no card at the bottom of the window. Its answers are a ring of the window's
// focus navigation (whose focus_keys serve the overlay too) while it runs; however it ends (a
// yes or no, Escape), the keyboard goes back to the window's ring and the focus to the control
// that opened it. It opens with the focus on its default answer: the "no" answer (what Escape
// answers) when it has one, else its only button.
// Texts are rich text: the caller escapes names it puts into them (QString::toHtmlEscaped).
class generic_overlay : public QDialog {
    Q_OBJECT
public:
    static constexpr int MINIMUM_HEIGHT = 200;
    static constexpr int WIDTH = 500;

    explicit generic_overlay(QWidget* parent);

    void set_content(const QString& title, const QString& description, const QString& yes_text,
                     const QString& no_text, focus_navigation& navigation);

    QLabel* title_label() const { return m_title; }
    QLabel* description_label() const { return m_description; }
    ombi_button* yes_button() const { return m_yes; }
    ombi_button* no_button() const { return m_no; }

    void done(int result) override;

public Q_SLOTS:
    void on_yes_button_clicked();
    void on_no_button_clicked();
    void on_description_link_activated(QString link);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_description;
    ombi_button* m_yes;
    ombi_button* m_no;
    // The navigation set_content registered the answers with.
    focus_navigation* m_navigation = nullptr;
};

// A window shorter than an overlay needs grows to OVERLAY_WINDOW_HEIGHT for as long as the
// object lives (a spacer at the end of its layout), and returns to its old height after.
class overlay_window_growth {
public:
    static constexpr int OVERLAY_WINDOW_HEIGHT = 320;

    // `adjust_sizes` lays the window out again (the window's own size adjustment).
    overlay_window_growth(QWidget& window, QBoxLayout& layout, std::function<void()> adjust_sizes);
    ~overlay_window_growth();
    overlay_window_growth(const overlay_window_growth&) = delete;
    overlay_window_growth& operator=(const overlay_window_growth&) = delete;

    bool grew() const { return m_spacer != nullptr; }

private:
    QPointer<QWidget> m_window;
    QPointer<QBoxLayout> m_layout;
    std::function<void()> m_adjust_sizes;
    QSpacerItem* m_spacer = nullptr;
    int m_old_height;
};

} // namespace ombi::frontend
