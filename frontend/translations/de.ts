<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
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
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>App beenden</translation>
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
        <translation>INSTALLIEREN UND NEU STARTEN</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>yes-share-button</source>
        <translation>JA, TEILEN</translation>
    </message>
    <message>
        <source>no-thanks-button</source>
        <translation>NEIN, DANKE</translation>
    </message>
    <message>
        <source>add-device-button</source>
        <translation>GERÄT HINZUFÜGEN</translation>
    </message>
    <message>
        <source>add-new-device-button</source>
        <translation>NEUES GERÄT HINZUFÜGEN</translation>
    </message>
    <message>
        <source>stop-searching-button</source>
        <translation>SUCHE BEENDEN</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>ERNEUT SUCHEN</translation>
    </message>
    <message>
        <source>cancel-button</source>
        <translation>ABBRECHEN</translation>
    </message>
    <message>
        <source>continue-button</source>
        <translation>WEITER</translation>
    </message>
    <message>
        <source>select-connection-type-description</source>
        <translation>Auf unserer &lt;a href=&quot;%1&quot;&gt;Support-Website&lt;/a&gt; erfahren Sie, mit welchem Empfänger Ihr Gerät kompatibel ist.</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>Diagnose- und Nutzungsdaten teilen</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>Helfen Sie uns, unsere Produkte und Dienste zu verbessern, indem Diagnose- und Nutzungsdaten automatisch gesendet werden. Sie können Ihre Wahl jederzeit in den App-Einstellungen ändern. Mehr dazu in unserer &lt;a href=&quot;%1&quot;&gt;Datenschutzerklärung&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>Keine Geräte verbunden</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Verbinden Sie Ihr Gerät über Bluetooth oder einen unserer Empfänger</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>Verbindungsart wählen</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>Suche nach Geräten...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>Zum Verbinden lange drücken</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>Halten Sie die Verbindungstaste Ihres Geräts 3 Sekunden lang gedrückt, um den Kopplungsmodus zu starten</translation>
    </message>
    <message>
        <source>no-device-found-title</source>
        <translation>Kein Gerät gefunden</translation>
    </message>
    <message>
        <source>no-device-in-range-title</source>
        <translation>Es wurde kein Gerät gefunden</translation>
    </message>
    <message>
        <source>no-device-in-range-description</source>
        <translation>Versetzen Sie Ihr Gerät erneut in den Kopplungsmodus und suchen Sie noch einmal. Wird es weiterhin nicht gefunden, besuchen Sie unsere &lt;a href=&quot;%1&quot;&gt;Support-Website&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>one-device-found-title</source>
        <translation>1 Gerät gefunden</translation>
    </message>
    <message numerus="yes">
        <source>more-than-one-device-found-title</source>
        <translation>
            <numerusform>%1 Gerät gefunden</numerusform>
            <numerusform>%1 Geräte gefunden</numerusform>
        </translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-title</source>
        <translation>Maus %1 erkannt</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>Bitte bestätigen Sie, dass es Ihre Maus ist, indem Sie damit den Zeiger bewegen.</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-yes-button</source>
        <translation>BESTÄTIGEN</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-no-button</source>
        <translation>ABBRECHEN</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-title</source>
        <translation>Tastatur %1 erkannt</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-description</source>
        <translation>Bitte bestätigen Sie, dass es Ihre Tastatur ist, indem Sie damit tippen.</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-yes-button</source>
        <translation>BESTÄTIGEN</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-no-button</source>
        <translation>ABBRECHEN</translation>
    </message>
    <message>
        <source>device-connected-title</source>
        <translation>Gerät verbunden</translation>
    </message>
    <message>
        <source>device-connected-description</source>
        <translation>Ihr Gerät wurde erfolgreich mit Ihrem Ombi Quen-Empfänger verbunden</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>Ihr Gerät wurde erfolgreich mit Ihrem Ombi Varrow-Empfänger verbunden</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>Ihr Gerät wurde erfolgreich mit Ihrem Ombi USB-Empfänger verbunden</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>Gerät überprüfen</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>Gerät überprüfen</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;Folgen Sie den Anweisungen&lt;/b&gt; und klicken Sie die Tasten Ihrer Maus, um dieses Gerät zu überprüfen.</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>&lt;b&gt;Geben Sie die folgenden Ziffern&lt;/b&gt; auf Ihrer Tastatur ein und drücken Sie dann &lt;b&gt;Enter&lt;/b&gt;, um dieses Gerät zu überprüfen.</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>Gerät neu starten</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>Schalten Sie Ihr Gerät aus und wieder ein, um es zu verbinden.</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>Zeitüberschreitung</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>Ihre Sitzung ist wegen Inaktivität abgelaufen.&lt;br/&gt; Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>Gerät konnte nicht überprüft werden</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>Offenbar wurde falsch geklickt und wir konnten&lt;br/&gt; Ihr Gerät nicht überprüfen</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>Offenbar wurde falsch getippt und wir konnten&lt;br/&gt; Ihr Gerät nicht überprüfen</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>Ihre Sitzung ist wegen Inaktivität abgelaufen.&lt;br/&gt; Hilfe finden Sie auf unserer &lt;a href=&quot;%1&quot;&gt;Support-Website&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>Kopplungsfehler</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>Ihr Gerät konnte nicht gekoppelt werden.&lt;br/&gt; Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>Nicht unterstütztes Gerät</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>Das Gerät, das Sie koppeln möchten, ist nicht kompatibel.&lt;br/&gt; Bitte verwenden Sie ein unterstütztes Gerät.</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>Kein Platz im Empfänger frei</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>Der Empfänger hat die maximale Anzahl an Geräten.&lt;br/&gt; Entfernen Sie ein Gerät, um fortzufahren.</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>Lebensdauer erschöpft</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>Mit dem Empfänger kann kein neues Gerät gekoppelt werden,&lt;br/&gt; da er seine Lösch-/Schreibzyklen aufgebraucht hat.&lt;br/&gt; Schließen Sie einen neuen Empfänger an.</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>ERNEUT VERSUCHEN</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>Berechtigung zur Eingabeüberwachung nötig</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>Eingabeüberwachung erlauben</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>EINGABEÜBERWACHUNG ÖFFNEN</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>Wählen Sie Ombi Quen im Menü „Eingabeüberwachung“ und klicken Sie bei Nachfrage auf &lt;b&gt;„Jetzt beenden“&lt;/b&gt;, um die Berechtigung zu erteilen.</translation>
    </message>
    <message>
        <source>bluetooth-permission-header</source>
        <translation>Bluetooth-Berechtigung nötig</translation>
    </message>
    <message>
        <source>bluetooth-permission-title</source>
        <translation>Bluetooth-Zugriff erlauben</translation>
    </message>
    <message>
        <source>bluetooth-permission-button</source>
        <translation>BLUETOOTH-EINSTELLUNGEN ÖFFNEN</translation>
    </message>
    <message>
        <source>bluetooth-permission-description</source>
        <translation>Wählen Sie Ombi Quen im Menü „Bluetooth“ und klicken Sie bei Nachfrage auf &lt;b&gt;„Beenden und erneut öffnen“&lt;/b&gt;, um die Berechtigung zu erteilen.</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>Die App kann nicht verwendet werden!</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>Einige benötigte Komponenten fehlen. Bitte installieren Sie die Anwendung neu.</translation>
    </message>
    <message>
        <source>quit-button</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>install-update-notification-title</source>
        <translation>Neues Software-Update verfügbar</translation>
    </message>
    <message>
        <source>install-update-notification-description</source>
        <translation>Klicken Sie unten auf „Installieren und neu starten“, um das Update zu installieren</translation>
    </message>
    <message>
        <source>install-update-title</source>
        <translation>Ein neues Software-Update ist verfügbar.&lt;br/&gt; Möchten Sie es installieren?</translation>
    </message>
    <message>
        <source>install-confirm-yes-button</source>
        <translation>INSTALLIEREN UND NEU STARTEN</translation>
    </message>
    <message>
        <source>install-confirm-no-button</source>
        <translation>NOCH NICHT</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>device-notification-title</source>
        <translation>Neue %1 verbunden</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>Klicken, um den Gerätestatus anzuzeigen</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>Kopplung abbrechen?</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>Sie sind dabei, die Kopplung Ihres Geräts abzubrechen</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>KOPPLUNG ABBRECHEN</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>KOPPLUNG FORTSETZEN</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>%1&lt;br/&gt; von %2 entkoppeln?</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>JA, ENTKOPPELN</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>Es wurde kein Programm für die Bluetooth-Einstellungen gefunden</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>Installieren Sie die Bluetooth-Einstellungen Ihres Desktops, oder tragen Sie den Befehl, der sie öffnet, unter %1 in der Bereitstellungsdatei %2 ein.</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::connection_list_widget</name>
    <message>
        <source>connection-type-quen</source>
        <translation>Ombi Quen-Empfänger</translation>
    </message>
    <message>
        <source>connection-type-varrow</source>
        <translation>Ombi Varrow-Empfänger</translation>
    </message>
    <message>
        <source>connection-type-non-varrow</source>
        <translation>Ombi USB-Empfänger</translation>
    </message>
    <message>
        <source>connection-type-bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-receiver-connected</source>
        <translation>Kein Empfänger verbunden</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>Bis zu 6 Quen-Geräte verbinden</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>Bis zu 6 Varrow-Geräte verbinden</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>Gerät verbinden</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>Empfänger ist voll. Es können keine Geräte mehr gekoppelt werden!</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Bluetooth ist an</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Bluetooth ist aus</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>Mehrere Quen-Empfänger erkannt</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>Wussten Sie, dass Sie bis zu 6 Quen-Geräte mit einem Quen-Empfänger koppeln können?</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>Mehrere Varrow-Empfänger erkannt</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>Wussten Sie, dass Sie bis zu 6 Varrow-Geräte mit einem Varrow-Empfänger koppeln können?</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::discovered_device_list_widget</name>
    <message>
        <source>connect-button</source>
        <translation>VERBINDEN</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::paired_device_list_widget</name>
    <message>
        <source>device-disconnected</source>
        <translation>Inaktiv</translation>
    </message>
    <message>
        <source>device-connected-with-receiver</source>
        <translation>Verbunden mit %1</translation>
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
        <translation>EINGABE</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::two_button_pairing_widget</name>
    <message>
        <source>click-left-and-right-button</source>
        <translation>LINKS UND RECHTS KLICKEN</translation>
    </message>
    <message>
        <source>click-right-button</source>
        <translation>RECHTS KLICKEN</translation>
    </message>
    <message>
        <source>click-left-button</source>
        <translation>LINKS KLICKEN</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::settings_widget</name>
    <message>
        <source>ombi-connect</source>
        <translation>Ombi Quen App – Version %1</translation>
    </message>
    <message>
        <source>check-for-update-button</source>
        <translation>NACH UPDATES SUCHEN</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>ERNEUT VERSUCHEN</translation>
    </message>
    <message>
        <source>restart-to-update-button</source>
        <translation>INSTALLIEREN UND NEU STARTEN</translation>
    </message>
    <message>
        <source>automatically-install-update-title</source>
        <translation>Automatisch nach Updates suchen</translation>
    </message>
    <message>
        <source>language-title</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>language-use-system-language</source>
        <translation>Systemsprache verwenden</translation>
    </message>
    <message>
        <source>share-usage-data-title</source>
        <translation>Diagnose- und Nutzungsdaten teilen</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>Helfen Sie uns, unsere Produkte und Dienste zu verbessern, indem Diagnose- und Nutzungsdaten automatisch gesendet werden. Mehr dazu in unserer &lt;a href=&quot;%1&quot;&gt;Datenschutzerklärung&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>Endbenutzer-Lizenzvertrag</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. Alle Rechte vorbehalten. Ombi, Quen, Halcyn und Varrow sind Marken oder eingetragene Marken von Ombi in den Vereinigten Staaten und anderen Ländern. Alle anderen Marken sind Eigentum ihrer jeweiligen Inhaber.</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>Suche nach Updates...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>Sie haben die neueste Version. &lt;a href=&quot;%1&quot;&gt;Versionshinweise ansehen&lt;/a&gt;</translation>
    </message>
    <message>
        <source>automatic-update-turned-off</source>
        <translation>Automatische Updates sind ausgeschaltet.</translation>
    </message>
    <message>
        <source>new-app-version-available</source>
        <translation>Eine neue Version ist verfügbar (%1). &lt;a href=&quot;%2&quot;&gt;Neuerungen ansehen&lt;/a&gt;</translation>
    </message>
    <message>
        <source>failed-to-download</source>
        <translation>&lt;span style=&quot;color: #FF2947;&quot;&gt;Download fehlgeschlagen, bitte erneut versuchen&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>Version %1 wird heruntergeladen (%2)</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::notification_provider_system</name>
    <message>
        <source>tray-tooltip</source>
        <translation>Ombi Quen</translation>
    </message>
    <message>
        <source>quit-app-menu</source>
        <translation>App beenden</translation>
    </message>
</context>
</TS>
