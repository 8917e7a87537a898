#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <QString>

#include "worker_thread_result.h"

class QMenu;
class QObject;
class QSystemTrayIcon;

// The application's icon in the desktop's system tray (a StatusNotifierItem or XEmbed tray,
// through QSystemTrayIcon), its balloon notifications, and the two things a person does with
// it: selecting the icon or clicking a balloon asks for the window (APPRESTORE), the menu's
// only item "Quit App" ends the application (APPEXIT). Results go to the callback with the
// value false.
//
// Qt's tray icon is a GUI-thread object, so unlike the Bluetooth watcher this provider has no
// thread of its own: initialize(), show_notification() and the stop run on the GUI thread and
// the callback is called there too (the window hands it on queued all the same).

namespace ombi::frontend {

class notification_provider_system {
public:
    static constexpr int max_title_characters = 63;
    static constexpr int max_info_characters = 255;

    notification_provider_system();
    virtual ~notification_provider_system();
    notification_provider_system(const notification_provider_system&) = delete;
    notification_provider_system& operator=(const notification_provider_system&) = delete;

    // Puts the icon up. Throws std::runtime_error "NotificationProvider already initialized"
    // on a second call.
    virtual void initialize(worker_thread_callback callback, QObject* user_data);
    // A balloon on the icon: the title cut to 63 characters, the text to 255 (never inside a
    // character). Throws std::runtime_error "NotificationProvider is not initialized" before
    // initialize().
    virtual void show_notification(const std::string& title, const std::string& info);
    // Takes the icon down; while it was up, that is APPEXIT as from the menu. Also what the
    // destructor does.
    void event_loop_stop();

    // The balloon's title and text as shown, from UTF-8.
    static std::pair<QString, QString> balloon_texts(const std::string& title,
                                                     const std::string& info);

    // For the tests and the notification facade: null before initialize() and after stop.
    QSystemTrayIcon* tray_icon() const { return icon.get(); }
    QMenu* tray_menu() const { return menu.get(); }

private:
    void publish(worker_thread_result::event_code event);
    void delete_notification_icon(bool inside_its_signal);
    void quit_app();

    worker_thread_callback callback = nullptr;
    QObject* user_data = nullptr;
    std::mutex api_mutex;
    bool initialized = false;
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<QSystemTrayIcon> icon;
};

} // namespace ombi::frontend
