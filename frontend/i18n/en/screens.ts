<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>ombi::frontend::connection_list_widget</name>
    <message>
        <source>connection-type-quen</source>
        <translation>Ombi Quen receiver</translation>
    </message>
    <message>
        <source>connection-type-varrow</source>
        <translation>Ombi Varrow receiver</translation>
    </message>
    <message>
        <source>connection-type-non-varrow</source>
        <translation>Ombi USB receiver</translation>
    </message>
    <message>
        <source>connection-type-bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-receiver-connected</source>
        <translation>No receiver connected</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>Connect up to 6 Quen devices</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>Connect up to 6 Varrow devices</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>Connect device</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>Receiver is full. Can't pair any more devices!</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Bluetooth is on</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Bluetooth is off</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>Multiple Quen receivers detected</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>Did you know you could pair up to 6 Quen devices with one Quen receiver?</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>Multiple Varrow receivers detected</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>Did you know you could pair up to 6 Varrow devices with one Varrow receiver?</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::discovered_device_list_widget</name>
    <message>
        <source>connect-button</source>
        <translation>CONNECT</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::paired_device_list_widget</name>
    <message>
        <source>device-disconnected</source>
        <translation>Inactive</translation>
    </message>
    <message>
        <source>device-connected-with-receiver</source>
        <translation>Connected with %1</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::passkey_pairing_widget</name>
    <message>
        <source>passkey-enter-cell</source>
        <translation>ENTER</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::two_button_pairing_widget</name>
    <message>
        <source>click-left-and-right-button</source>
        <translation>CLICK BOTH LEFT AND RIGHT</translation>
    </message>
    <message>
        <source>click-right-button</source>
        <translation>CLICK RIGHT</translation>
    </message>
    <message>
        <source>click-left-button</source>
        <translation>CLICK LEFT</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::settings_widget</name>
    <message>
        <source>ombi-connect</source>
        <translation>Ombi Quen App - Version %1</translation>
    </message>
    <message>
        <source>check-for-update-button</source>
        <translation>CHECK FOR UPDATE</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>TRY AGAIN</translation>
    </message>
    <message>
        <source>restart-to-update-button</source>
        <translation>INSTALL AND RELAUNCH</translation>
    </message>
    <message>
        <source>automatically-install-update-title</source>
        <translation>Automatically check for updates</translation>
    </message>
    <message>
        <source>language-title</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>language-use-system-language</source>
        <translation>Use system language</translation>
    </message>
    <message>
        <source>share-usage-data-title</source>
        <translation>Share diagnostics and usage data</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>Help us improve our products and services by automatically sending diagnostics and usage data. Learn more about our &lt;a href="%1"&gt;privacy policy&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>End User License Agreement</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. All rights reserved. Ombi, Quen, Halcyn and Varrow are trademarks or registered trademarks of Ombi in the United States and other countries. All other trademarks are the property of their respective owners.</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>Checking for updates...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>You have the latest version. &lt;a href="%1"&gt;See release notes&lt;/a&gt;</translation>
    </message>
    <message>
        <source>automatic-update-turned-off</source>
        <translation>Automatic update is turned off.</translation>
    </message>
    <message>
        <source>new-app-version-available</source>
        <translation>A new version is available (%1). &lt;a href="%2"&gt;See what's new&lt;/a&gt;</translation>
    </message>
    <message>
        <source>failed-to-download</source>
        <translation>&lt;span style="color: #FF2947;"&gt;Failed to download, please try again&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>Downloading version %1 (%2)</translation>
    </message>
</context>
</TS>
