<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>ombi::frontend::header_app_widget</name>
    <message>
        <source>wemb-pairing-tool-title</source>
        <translation>OMBI QUEN</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::more_settings_overlay</name>
    <message>
        <source>settings-menu-option</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>Quit App</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::notification_content_widget</name>
    <message>
        <source>notification-app-name</source>
        <translation>Ombi Quen App</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::update_notification_content_widget</name>
    <message>
        <source>install-update-notification-app-name</source>
        <translation>Ombi Quen App</translation>
    </message>
    <message>
        <source>install-update-notification-button</source>
        <translation>INSTALL AND RELAUNCH</translation>
    </message>
</context>
</TS>
