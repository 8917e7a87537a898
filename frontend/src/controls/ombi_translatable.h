#pragma once

#include <QFrame>
#include <QWidget>

class QEvent;

namespace ombi::frontend {

// A widget whose texts are translations: it sets them all again when the language changes.
class ombi_translatable {
public:
    virtual ~ombi_translatable() = default;
    virtual void retranslate() = 0;
};

// Frame and widget bases that answer Qt's LanguageChange with `retranslate`.
class ombi_frame : public QFrame, public ombi_translatable {
    Q_OBJECT
public:
    explicit ombi_frame(QWidget* parent = nullptr);
    void retranslate() override {}

protected:
    void changeEvent(QEvent* event) override;
};

class ombi_widget : public QWidget, public ombi_translatable {
    Q_OBJECT
public:
    explicit ombi_widget(QWidget* parent = nullptr);
    void retranslate() override {}

protected:
    void changeEvent(QEvent* event) override;
};

// A row of a stacked card list: the list tells each row where it stands so that only the
// outer corners are rounded.
class row_widget {
public:
    static constexpr int FIRST_ROW = 0;
    static constexpr int MIDDLE_ROW = 1;
    static constexpr int LAST_ROW = 2;
    static constexpr int SINGLE_ROW = 3;

    virtual ~row_widget() = default;
    virtual void set_row_position(int position) = 0;
};

} // namespace ombi::frontend
