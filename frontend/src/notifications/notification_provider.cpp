/*
 * Shows two kinds of notification: toast widgets, created one per call, and system notifications,
 * handed to a replaceable tray notifier. What a person does with a toast travels outward by
 * signals: from the toast to the toasts' provider, then to the outer provider, which emits its own
 * signal for the rest of the program. The tray notifier has no part in that relay and may be
 * absent, in which case only system notifications fail.
 */
#include "notifications/notification_provider.h"

#include <stdexcept>

#include "notifications/notification_widget.h"

namespace ombi::frontend {

// ---- notification_provider_custom ----------------------------------------------------------

void notification_provider_custom::initialize(worker_result_callback callback, QObject* user_data) {
    // Both values are kept as given, and a second call replaces them. The object behind user_data
    // stays owned by the caller.
    m_callback = callback;
    m_user_data = user_data;
}

void notification_provider_custom::show_notification(const notification_texts& texts) {
    // Each call makes a new toast, so a second notification doesn't reuse or replace the first
    // here. No pointer to it is kept.
    auto* toast = new notification_widget(notification_type::general);
    toast->set_content(texts);
    toast->show_with_fade_in();
    connect(toast, &notification_widget::notification_clicked, this,
            &notification_provider_custom::on_notification_clicked);
    connect(toast, &notification_widget::notification_dismissed, this,
            &notification_provider_custom::on_notification_dismissed);
}

void notification_provider_custom::show_update_notification(const notification_texts& texts) {
    auto* toast = new notification_widget(notification_type::app_update);
    // A click on this toast's body is turned off; the install button reports through its own
    // signal, connected below.
    toast->set_clickable(false);
    toast->set_content(texts);
    toast->show_with_fade_in();
    connect(toast, &notification_widget::notification_clicked, this,
            &notification_provider_custom::on_notification_clicked);
    connect(toast, &notification_widget::notification_dismissed, this,
            &notification_provider_custom::on_notification_dismissed);
    connect(toast, &notification_widget::notification_install_button_clicked, this,
            &notification_provider_custom::on_app_update_install_button_clicked);
}

void notification_provider_custom::on_notification_clicked() {
    // The signal carries no argument, so with several toasts open a receiver can't tell which one
    // was clicked.
    Q_EMIT notification_clicked();
}

void notification_provider_custom::on_notification_dismissed() {
    Q_EMIT notification_dismissed();
}

void notification_provider_custom::on_app_update_install_button_clicked() {
    Q_EMIT notification_install_button_clicked();
}

// ---- notification_provider -----------------------------------------------------------------

notification_provider::notification_provider(std::unique_ptr<system_notifier> tray)
    : m_custom(std::make_unique<notification_provider_custom>()), m_tray(std::move(tray)) {
    // Connecting once is enough, because the toasts' provider stays the same object until the
    // destructor.
    connect(m_custom.get(), &notification_provider_custom::notification_clicked, this,
            &notification_provider::on_custom_notification_clicked);
    connect(m_custom.get(), &notification_provider_custom::notification_dismissed, this,
            &notification_provider::on_custom_notification_dismissed);
    connect(m_custom.get(), &notification_provider_custom::notification_install_button_clicked,
            this, &notification_provider::on_custom_notification_app_update_install_button_clicked);
}

notification_provider::~notification_provider() {
    // The tray provider stops its thread first; the toasts' provider goes after it.
    m_tray.reset();
    m_custom.reset();
}

void notification_provider::set_system_notifier(std::unique_ptr<system_notifier> tray) {
    // The old notifier is destroyed while the member is already null, before the new one takes its
    // place. Passing null leaves the provider without a tray.
    m_tray.reset();
    m_tray = std::move(tray);
}

void notification_provider::initialize(worker_result_callback callback, QObject* user_data) {
    m_custom->initialize(callback, user_data);
}

void notification_provider::show_notification(const notification_texts& texts) {
    m_custom->show_notification(texts);
}

void notification_provider::show_update_notification(const notification_texts& texts) {
    m_custom->show_update_notification(texts);
}

void notification_provider::show_notification(const std::string& title,
                                              const std::string& description) {
    // The lambda holds its own copies of both strings, so it stays valid after the caller's are
    // gone, and each call to it gives the same pair.
    show_notification([title, description] { return std::make_pair(title, description); });
}

void notification_provider::show_update_notification(const std::string& title,
                                                     const std::string& description) {
    show_update_notification([title, description] { return std::make_pair(title, description); });
}

void notification_provider::show_system_notification(const std::string& title,
                                                     const std::string& info) {
    // Without a tray this throws instead of dropping the message, so callers must be ready for it;
    // toasts still work.
    if (!m_tray)
        throw std::runtime_error("NotificationProvider is not initialized");
    m_tray->show_notification(title, info);
}

void notification_provider::on_custom_notification_clicked() {
    Q_EMIT custom_notification_clicked();
}

void notification_provider::on_custom_notification_dismissed() {
    Q_EMIT custom_notification_dismissed();
}

void notification_provider::on_custom_notification_app_update_install_button_clicked() {
    Q_EMIT custom_notification_app_update_install_button_clicked();
}

notification_provider& process_notification_provider() {
    // Built at the first call, which C++ guards against concurrent callers, and shared by every
    // later one until the process exits.
    static notification_provider provider;
    return provider;
}

} // namespace ombi::frontend
