/*
 * Turns Qt's LanguageChange event into a `retranslate` call for frames and plain widgets.
 */
#include "controls/ombi_translatable.h"

#include <QEvent>

namespace ombi::frontend {

ombi_frame::ombi_frame(QWidget* parent) : QFrame(parent) {}

void ombi_frame::changeEvent(QEvent* event) {
    // Texts are renewed before the base class handles the event, which it receives in either case.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QFrame::changeEvent(event);
}

ombi_widget::ombi_widget(QWidget* parent) : QWidget(parent) {}

void ombi_widget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

} // namespace ombi::frontend
