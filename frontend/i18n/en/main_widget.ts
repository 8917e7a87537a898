<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>yes-share-button</source>
        <translation>YES, SHARE</translation>
    </message>
    <message>
        <source>no-thanks-button</source>
        <translation>NO, THANKS</translation>
    </message>
    <message>
        <source>add-device-button</source>
        <translation>ADD DEVICE</translation>
    </message>
    <message>
        <source>add-new-device-button</source>
        <translation>ADD NEW DEVICE</translation>
    </message>
    <message>
        <source>stop-searching-button</source>
        <translation>STOP SEARCHING</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>SEARCH AGAIN</translation>
    </message>
    <message>
        <source>cancel-button</source>
        <translation>CANCEL</translation>
    </message>
    <message>
        <source>continue-button</source>
        <translation>CONTINUE</translation>
    </message>
    <message>
        <source>select-connection-type-description</source>
        <translation>Check our &lt;a href="%1"&gt;support site&lt;/a&gt; to find out which receiver your device is compatible with.</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>Share diagnostics and usage data</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>Help us improve our products and services by automatically sending diagnostics and usage data. You can change your preference at any time from the app settings. Learn more about our &lt;a href="%1"&gt;privacy policy&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>No devices connected</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Connect your device via Bluetooth or one of our receivers</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>Select connection type</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>Searching devices...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>Long press to connect</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>Long press the connect button for 3 seconds on your device to put it in pairing mode</translation>
    </message>
    <message>
        <source>no-device-found-title</source>
        <translation>No device found</translation>
    </message>
    <message>
        <source>no-device-in-range-title</source>
        <translation>Unable to find a device</translation>
    </message>
    <message>
        <source>no-device-in-range-description</source>
        <translation>Please try again putting your device in pairing mode and searching again. If it still cannot be found, visit our &lt;a href="%1"&gt;support site&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>one-device-found-title</source>
        <translation>1 device found</translation>
    </message>
    <message numerus="yes">
        <source>more-than-one-device-found-title</source>
        <translation>
            <numerusform>%1 devices found</numerusform>
            <numerusform>%1 devices found</numerusform>
        </translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-title</source>
        <translation>Detected %1 mouse</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>Please confirm if it is your mouse by moving the cursor with it.</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-yes-button</source>
        <translation>CONFIRM</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-no-button</source>
        <translation>CANCEL</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-title</source>
        <translation>Detected %1 keyboard</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-description</source>
        <translation>Please confirm if it is your keyboard by typing with it.</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-yes-button</source>
        <translation>CONFIRM</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-no-button</source>
        <translation>CANCEL</translation>
    </message>
    <message>
        <source>device-connected-title</source>
        <translation>Device connected</translation>
    </message>
    <message>
        <source>device-connected-description</source>
        <translation>Your device has been successfully connected to your Ombi Quen receiver</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>Your device has been successfully connected to your Ombi Varrow receiver</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>Your device has been successfully connected to your Ombi USB receiver</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>Verify your device</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>Verify your device</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;Follow the instructions&lt;/b&gt; and click buttons on your mouse to verify this device.</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>&lt;b&gt;Type the following numbers&lt;/b&gt; on your keyboard and then press &lt;b&gt;Enter&lt;/b&gt; to verify this device.</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>Restart your device</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>Turn off your device and turn it back on to connect it.</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>Timeout</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>Your session has expired due to inactivity.&lt;br/&gt; Please try again.</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>Failed to verify device</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>Looks like you misclicked and we were not able to&lt;br/&gt; verify your device</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>Looks like you mistyped and we were not able to&lt;br/&gt; verify your device</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>Your session has expired due to inactivity.&lt;br/&gt; For help, visit our &lt;a href="%1"&gt;support site&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>Pairing error</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>We could not pair your device.&lt;br/&gt; Please try again.</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>Unsupported device</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>The device you are trying pair is not compatible.&lt;br/&gt; Please try with a supported device.</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>No space available in the receiver</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>The receiver is at its limit of devices.&lt;br/&gt; Please remove a device to continue.</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>Lifespan exhausted</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>Receiver cannot be used to pair a new device&lt;br/&gt;  as it has reached it's erase/write cycles limit.&lt;br/&gt; Connect a new receiver to continue.</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>TRY AGAIN</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>Input monitoring permission needed</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>Grant Input monitoring permission</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>OPEN INPUT MONITORING PANEL</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>Select Ombi Quen in the Input Monitoring menu and press &lt;b&gt;'Quit now'&lt;/b&gt; when prompted to grant permission.</translation>
    </message>
    <message>
        <source>bluetooth-permission-header</source>
        <translation>Bluetooth permission needed</translation>
    </message>
    <message>
        <source>bluetooth-permission-title</source>
        <translation>Grant Bluetooth permission</translation>
    </message>
    <message>
        <source>bluetooth-permission-button</source>
        <translation>OPEN BLUEOOTH PANEL</translation>
    </message>
    <message>
        <source>bluetooth-permission-description</source>
        <translation>Select Ombi Quen in the Bluetooth menu and press &lt;b&gt;'Quit &amp; Reopen'&lt;/b&gt; when prompted to grant permission.</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>App can't be used!</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>Some required components missing. Please reinstall the application.</translation>
    </message>
    <message>
        <source>quit-button</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>install-update-notification-title</source>
        <translation>New software update available</translation>
    </message>
    <message>
        <source>install-update-notification-description</source>
        <translation>Click the install and relaunch button below to install the new update</translation>
    </message>
    <message>
        <source>install-update-title</source>
        <translation>A new software update is available.&lt;br/&gt; Do you want to install it?</translation>
    </message>
    <message>
        <source>install-confirm-yes-button</source>
        <translation>INSTALL AND RELAUNCH</translation>
    </message>
    <message>
        <source>install-confirm-no-button</source>
        <translation>NOT YET</translation>
    </message>
</context>
</TS>
