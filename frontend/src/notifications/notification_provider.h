#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <QObject>

namespace ombi::frontend {

// A notification's title and description, made in the current language: asked once when it is
// shown and again at each change of language while it shows.
using notification_texts = std::function<std::pair<std::string, std::string>()>;

struct worker_thread_result;
// How a worker hands its results to the window (kept by the providers, see `initialize`).
using worker_result_callback = void (*)(QObject*, worker_thread_result);

// What the notification facade needs of the tray provider (the system's notification area),
// which owns its own worker thread: the facade destroys it before anything else.
class system_notifier {
public:
    virtual ~system_notifier() = default;
    virtual void show_notification(const std::string& title, const std::string& info) = 0;
};

// The in-app provider: toasts for a new device and for an update waiting to be installed.
class notification_provider_custom : public QObject {
    Q_OBJECT
public:
    notification_provider_custom() = default;

    // Kept for the interface's sake: the toasts report through signals, never through it.
    virtual void initialize(worker_result_callback callback, QObject* user_data);
    virtual void show_notification(const notification_texts& texts);
    virtual void show_update_notification(const notification_texts& texts);

Q_SIGNALS:
    void notification_clicked();
    void notification_dismissed();
    void notification_install_button_clicked();

public Q_SLOTS:
    void on_notification_clicked();
    void on_notification_dismissed();
    void on_app_update_install_button_clicked();

private:
    worker_result_callback m_callback = nullptr;
    QObject* m_user_data = nullptr;
};

// The one entry point of the window for notifications: in-app toasts, and balloons of the tray
// provider once one is given.
class notification_provider : public QObject {
    Q_OBJECT
public:
    explicit notification_provider(std::unique_ptr<system_notifier> tray = nullptr);
    ~notification_provider() override;
    notification_provider(const notification_provider&) = delete;
    notification_provider& operator=(const notification_provider&) = delete;

    // Hands the tray provider over (replacing, and first destroying, any earlier one).
    void set_system_notifier(std::unique_ptr<system_notifier> tray);

    virtual void initialize(worker_result_callback callback, QObject* user_data);
    // A toast whose texts follow each change of language while it shows.
    virtual void show_notification(const notification_texts& texts);
    virtual void show_update_notification(const notification_texts& texts);
    // A toast of fixed texts.
    void show_notification(const std::string& title, const std::string& description);
    void show_update_notification(const std::string& title, const std::string& description);
    // Throws std::runtime_error "NotificationProvider is not initialized" while there is no
    // tray provider, as the tray provider itself does before it is started.
    virtual void show_system_notification(const std::string& title, const std::string& info);

    notification_provider_custom& custom_provider() const { return *m_custom; }

Q_SIGNALS:
    void custom_notification_clicked();
    void custom_notification_dismissed();
    void custom_notification_app_update_install_button_clicked();

public Q_SLOTS:
    void on_custom_notification_clicked();
    void on_custom_notification_dismissed();
    void on_custom_notification_app_update_install_button_clicked();

private:
    std::unique_ptr<notification_provider_custom> m_custom;
    std::unique_ptr<system_notifier> m_tray;
};

// The process-wide provider, made on first use (thread-safe) and destroyed at process exit,
// after the window. The program entry calls it just before it builds the main window.
notification_provider& process_notification_provider();

} // namespace ombi::frontend
