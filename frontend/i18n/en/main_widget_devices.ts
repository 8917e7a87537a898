<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>device-notification-title</source>
        <translation>New %1 connected</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>Click to view device status</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>Abort pairing process?</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>You are about to abort your device pairing process</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>ABORT PAIRING</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>CONTINUE PAIRING</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>Unpair %1&lt;br/&gt; from %2?</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>YES, UNPAIR</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>No Bluetooth settings program was found</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>Install your desktop's Bluetooth settings, or name the command that opens them under %1 in the deployment file %2.</translation>
    </message>
</context>
</TS>
