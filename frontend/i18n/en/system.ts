<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>ombi::frontend::notification_provider_system</name>
    <message>
        <source>tray-tooltip</source>
        <translation>Ombi Quen</translation>
    </message>
    <message>
        <source>quit-app-menu</source>
        <translation>Quit App</translation>
    </message>
</context>
</TS>
