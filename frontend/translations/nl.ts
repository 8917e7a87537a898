<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="nl_NL" sourcelanguage="en">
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
        <translation>Instellingen</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>App afsluiten</translation>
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
        <translation>INSTALLEREN EN HERSTARTEN</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>yes-share-button</source>
        <translation>JA, DELEN</translation>
    </message>
    <message>
        <source>no-thanks-button</source>
        <translation>NEE, BEDANKT</translation>
    </message>
    <message>
        <source>add-device-button</source>
        <translation>APPARAAT TOEVOEGEN</translation>
    </message>
    <message>
        <source>add-new-device-button</source>
        <translation>NIEUW APPARAAT TOEVOEGEN</translation>
    </message>
    <message>
        <source>stop-searching-button</source>
        <translation>ZOEKEN STOPPEN</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>OPNIEUW ZOEKEN</translation>
    </message>
    <message>
        <source>cancel-button</source>
        <translation>ANNULEREN</translation>
    </message>
    <message>
        <source>continue-button</source>
        <translation>DOORGAAN</translation>
    </message>
    <message>
        <source>select-connection-type-description</source>
        <translation>Kijk op onze &lt;a href=&quot;%1&quot;&gt;supportwebsite&lt;/a&gt; met welke ontvanger je apparaat compatibel is.</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>Diagnose- en gebruiksgegevens delen</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>Help ons onze producten en diensten te verbeteren door automatisch diagnose- en gebruiksgegevens te verzenden. Je kunt je voorkeur altijd wijzigen in de app-instellingen. Lees meer in ons &lt;a href=&quot;%1&quot;&gt;privacybeleid&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>Geen apparaten verbonden</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Verbind je apparaat via Bluetooth of een van onze ontvangers</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>Kies het verbindingstype</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>Apparaten zoeken...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>Lang indrukken om te verbinden</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>Houd de verbindingsknop van je apparaat 3 seconden ingedrukt om het in koppelmodus te zetten</translation>
    </message>
    <message>
        <source>no-device-found-title</source>
        <translation>Geen apparaat gevonden</translation>
    </message>
    <message>
        <source>no-device-in-range-title</source>
        <translation>Kan geen apparaat vinden</translation>
    </message>
    <message>
        <source>no-device-in-range-description</source>
        <translation>Zet je apparaat opnieuw in koppelmodus en zoek nogmaals. Wordt het nog steeds niet gevonden, ga dan naar onze &lt;a href=&quot;%1&quot;&gt;supportwebsite&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>one-device-found-title</source>
        <translation>1 apparaat gevonden</translation>
    </message>
    <message numerus="yes">
        <source>more-than-one-device-found-title</source>
        <translation>
            <numerusform>%1 apparaat gevonden</numerusform>
            <numerusform>%1 apparaten gevonden</numerusform>
        </translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-title</source>
        <translation>Muis %1 gedetecteerd</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>Bevestig dat dit je muis is door er de cursor mee te bewegen.</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-yes-button</source>
        <translation>BEVESTIGEN</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-no-button</source>
        <translation>ANNULEREN</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-title</source>
        <translation>Toetsenbord %1 gedetecteerd</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-description</source>
        <translation>Bevestig dat dit je toetsenbord is door ermee te typen.</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-yes-button</source>
        <translation>BEVESTIGEN</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-no-button</source>
        <translation>ANNULEREN</translation>
    </message>
    <message>
        <source>device-connected-title</source>
        <translation>Apparaat verbonden</translation>
    </message>
    <message>
        <source>device-connected-description</source>
        <translation>Je apparaat is verbonden met je Ombi Quen-ontvanger</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>Je apparaat is verbonden met je Ombi Varrow-ontvanger</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>Je apparaat is verbonden met je Ombi USB-ontvanger</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>Controleer je apparaat</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>Controleer je apparaat</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;Volg de instructies&lt;/b&gt; en klik op de knoppen van je muis om dit apparaat te controleren.</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>&lt;b&gt;Typ de volgende cijfers&lt;/b&gt; op je toetsenbord en druk dan op &lt;b&gt;Enter&lt;/b&gt; om dit apparaat te controleren.</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>Herstart je apparaat</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>Zet je apparaat uit en weer aan om het te verbinden.</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>Time-out</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>Je sessie is verlopen wegens inactiviteit.&lt;br/&gt; Probeer het opnieuw.</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>Apparaat controleren mislukt</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>Het lijkt erop dat je verkeerd klikte en we konden&lt;br/&gt; je apparaat niet controleren</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>Het lijkt erop dat je verkeerd typte en we konden&lt;br/&gt; je apparaat niet controleren</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>Je sessie is verlopen wegens inactiviteit.&lt;br/&gt; Ga voor hulp naar onze &lt;a href=&quot;%1&quot;&gt;supportwebsite&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>Koppelfout</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>We konden je apparaat niet koppelen.&lt;br/&gt; Probeer het opnieuw.</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>Apparaat niet ondersteund</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>Het apparaat dat je probeert te koppelen is niet compatibel.&lt;br/&gt; Probeer een ondersteund apparaat.</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>Geen ruimte meer in de ontvanger</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>De ontvanger heeft het maximale aantal apparaten.&lt;br/&gt; Verwijder een apparaat om door te gaan.</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>Levensduur verbruikt</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>De ontvanger kan geen nieuw apparaat meer koppelen&lt;br/&gt; omdat de limiet van wis-/schrijfcycli is bereikt.&lt;br/&gt; Sluit een nieuwe ontvanger aan om door te gaan.</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>OPNIEUW PROBEREN</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>Toestemming voor invoermonitoring nodig</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>Geef toestemming voor invoermonitoring</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>INVOERMONITORING OPENEN</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>Selecteer Ombi Quen in het menu Invoermonitoring en druk op &lt;b&gt;&apos;Nu stoppen&apos;&lt;/b&gt; als daarom wordt gevraagd.</translation>
    </message>
    <message>
        <source>bluetooth-permission-header</source>
        <translation>Bluetooth-toestemming nodig</translation>
    </message>
    <message>
        <source>bluetooth-permission-title</source>
        <translation>Geef toestemming voor Bluetooth</translation>
    </message>
    <message>
        <source>bluetooth-permission-button</source>
        <translation>BLUETOOTH-PANEEL OPENEN</translation>
    </message>
    <message>
        <source>bluetooth-permission-description</source>
        <translation>Selecteer Ombi Quen in het menu Bluetooth en druk op &lt;b&gt;&apos;Stop en heropen&apos;&lt;/b&gt; als daarom wordt gevraagd.</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>Instellingen</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>De app kan niet worden gebruikt!</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>Er ontbreken vereiste onderdelen. Installeer de applicatie opnieuw.</translation>
    </message>
    <message>
        <source>quit-button</source>
        <translation>Afsluiten</translation>
    </message>
    <message>
        <source>install-update-notification-title</source>
        <translation>Nieuwe software-update beschikbaar</translation>
    </message>
    <message>
        <source>install-update-notification-description</source>
        <translation>Klik hieronder op Installeren en herstarten om de nieuwe update te installeren</translation>
    </message>
    <message>
        <source>install-update-title</source>
        <translation>Er is een nieuwe software-update.&lt;br/&gt; Wil je deze installeren?</translation>
    </message>
    <message>
        <source>install-confirm-yes-button</source>
        <translation>INSTALLEREN EN HERSTARTEN</translation>
    </message>
    <message>
        <source>install-confirm-no-button</source>
        <translation>NIET NU</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>device-notification-title</source>
        <translation>Nieuwe %1 verbonden</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>Klik om de apparaatstatus te bekijken</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>Koppelen afbreken?</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>Je staat op het punt het koppelen van je apparaat af te breken</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>KOPPELEN AFBREKEN</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>DOORGAAN MET KOPPELEN</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>%1&lt;br/&gt; ontkoppelen van %2?</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>JA, ONTKOPPELEN</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>Er is geen programma voor Bluetooth-instellingen gevonden</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>Installeer de Bluetooth-instellingen van uw bureaublad, of geef de opdracht die ze opent op onder %1 in het implementatiebestand %2.</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::connection_list_widget</name>
    <message>
        <source>connection-type-quen</source>
        <translation>Ombi Quen-ontvanger</translation>
    </message>
    <message>
        <source>connection-type-varrow</source>
        <translation>Ombi Varrow-ontvanger</translation>
    </message>
    <message>
        <source>connection-type-non-varrow</source>
        <translation>Ombi USB-ontvanger</translation>
    </message>
    <message>
        <source>connection-type-bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-receiver-connected</source>
        <translation>Geen ontvanger verbonden</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>Verbind tot 6 Quen-apparaten</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>Verbind tot 6 Varrow-apparaten</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>Apparaat verbinden</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>Ontvanger is vol. Er kunnen geen apparaten meer worden gekoppeld!</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Bluetooth staat aan</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Bluetooth staat uit</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>Meerdere Quen-ontvangers gedetecteerd</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>Wist je dat je tot 6 Quen-apparaten kunt koppelen met één Quen-ontvanger?</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>Meerdere Varrow-ontvangers gedetecteerd</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>Wist je dat je tot 6 Varrow-apparaten kunt koppelen met één Varrow-ontvanger?</translation>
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
        <translation>Inactief</translation>
    </message>
    <message>
        <source>device-connected-with-receiver</source>
        <translation>Verbonden met %1</translation>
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
        <translation>INVOER</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::two_button_pairing_widget</name>
    <message>
        <source>click-left-and-right-button</source>
        <translation>KLIK LINKS EN RECHTS</translation>
    </message>
    <message>
        <source>click-right-button</source>
        <translation>KLIK RECHTS</translation>
    </message>
    <message>
        <source>click-left-button</source>
        <translation>KLIK LINKS</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::settings_widget</name>
    <message>
        <source>ombi-connect</source>
        <translation>Ombi Quen App – Versie %1</translation>
    </message>
    <message>
        <source>check-for-update-button</source>
        <translation>ZOEKEN NAAR UPDATES</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>OPNIEUW PROBEREN</translation>
    </message>
    <message>
        <source>restart-to-update-button</source>
        <translation>INSTALLEREN EN HERSTARTEN</translation>
    </message>
    <message>
        <source>automatically-install-update-title</source>
        <translation>Automatisch naar updates zoeken</translation>
    </message>
    <message>
        <source>language-title</source>
        <translation>Taal</translation>
    </message>
    <message>
        <source>language-use-system-language</source>
        <translation>Systeemtaal gebruiken</translation>
    </message>
    <message>
        <source>share-usage-data-title</source>
        <translation>Diagnose- en gebruiksgegevens delen</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>Help ons onze producten en diensten te verbeteren door automatisch diagnose- en gebruiksgegevens te verzenden. Lees meer in ons &lt;a href=&quot;%1&quot;&gt;privacybeleid&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>Licentieovereenkomst voor eindgebruikers</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. Alle rechten voorbehouden. Ombi, Quen, Halcyn en Varrow zijn handelsmerken of gedeponeerde handelsmerken van Ombi in de Verenigde Staten en andere landen. Alle andere handelsmerken zijn eigendom van hun respectieve eigenaars.</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>Zoeken naar updates...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>Je hebt de nieuwste versie. &lt;a href=&quot;%1&quot;&gt;Bekijk de release-opmerkingen&lt;/a&gt;</translation>
    </message>
    <message>
        <source>automatic-update-turned-off</source>
        <translation>Automatisch bijwerken staat uit.</translation>
    </message>
    <message>
        <source>new-app-version-available</source>
        <translation>Er is een nieuwe versie beschikbaar (%1). &lt;a href=&quot;%2&quot;&gt;Bekijk wat er nieuw is&lt;/a&gt;</translation>
    </message>
    <message>
        <source>failed-to-download</source>
        <translation>&lt;span style=&quot;color: #FF2947;&quot;&gt;Downloaden mislukt, probeer het opnieuw&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>Versie %1 downloaden (%2)</translation>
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
        <translation>App afsluiten</translation>
    </message>
</context>
</TS>
