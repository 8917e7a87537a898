<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sv_SE" sourcelanguage="en">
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
        <translation>Inställningar</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>Avsluta appen</translation>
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
        <translation>INSTALLERA OCH STARTA OM</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>yes-share-button</source>
        <translation>JA, DELA</translation>
    </message>
    <message>
        <source>no-thanks-button</source>
        <translation>NEJ TACK</translation>
    </message>
    <message>
        <source>add-device-button</source>
        <translation>LÄGG TILL ENHET</translation>
    </message>
    <message>
        <source>add-new-device-button</source>
        <translation>LÄGG TILL NY ENHET</translation>
    </message>
    <message>
        <source>stop-searching-button</source>
        <translation>SLUTA SÖKA</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>SÖK IGEN</translation>
    </message>
    <message>
        <source>cancel-button</source>
        <translation>AVBRYT</translation>
    </message>
    <message>
        <source>continue-button</source>
        <translation>FORTSÄTT</translation>
    </message>
    <message>
        <source>select-connection-type-description</source>
        <translation>Besök vår &lt;a href=&quot;%1&quot;&gt;supportwebbplats&lt;/a&gt; för att se vilken mottagare din enhet är kompatibel med.</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>Dela diagnos- och användningsdata</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>Hjälp oss förbättra våra produkter och tjänster genom att automatiskt skicka diagnos- och användningsdata. Du kan ändra ditt val när som helst i appens inställningar. Läs mer i vår &lt;a href=&quot;%1&quot;&gt;integritetspolicy&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>Inga enheter anslutna</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Anslut din enhet via Bluetooth eller någon av våra mottagare</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>Välj anslutningstyp</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>Söker efter enheter...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>Håll in för att ansluta</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>Håll in anslutningsknappen på din enhet i 3 sekunder för att sätta den i parkopplingsläge</translation>
    </message>
    <message>
        <source>no-device-found-title</source>
        <translation>Ingen enhet hittades</translation>
    </message>
    <message>
        <source>no-device-in-range-title</source>
        <translation>Det gick inte att hitta en enhet</translation>
    </message>
    <message>
        <source>no-device-in-range-description</source>
        <translation>Sätt enheten i parkopplingsläge igen och sök på nytt. Om den fortfarande inte hittas kan du besöka vår &lt;a href=&quot;%1&quot;&gt;supportwebbplats&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>one-device-found-title</source>
        <translation>1 enhet hittades</translation>
    </message>
    <message numerus="yes">
        <source>more-than-one-device-found-title</source>
        <translation>
            <numerusform>%1 enhet hittades</numerusform>
            <numerusform>%1 enheter hittades</numerusform>
        </translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-title</source>
        <translation>Mus %1 upptäcktes</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>Bekräfta att det är din mus genom att flytta pekaren med den.</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-yes-button</source>
        <translation>BEKRÄFTA</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-no-button</source>
        <translation>AVBRYT</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-title</source>
        <translation>Tangentbord %1 upptäcktes</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-description</source>
        <translation>Bekräfta att det är ditt tangentbord genom att skriva med det.</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-yes-button</source>
        <translation>BEKRÄFTA</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-no-button</source>
        <translation>AVBRYT</translation>
    </message>
    <message>
        <source>device-connected-title</source>
        <translation>Enheten är ansluten</translation>
    </message>
    <message>
        <source>device-connected-description</source>
        <translation>Din enhet har anslutits till din Ombi Quen-mottagare</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>Din enhet har anslutits till din Ombi Varrow-mottagare</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>Din enhet har anslutits till din Ombi USB-mottagare</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>Verifiera din enhet</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>Verifiera din enhet</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;Följ instruktionerna&lt;/b&gt; och klicka med musens knappar för att verifiera enheten.</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>&lt;b&gt;Skriv följande siffror&lt;/b&gt; på tangentbordet och tryck sedan på &lt;b&gt;Retur&lt;/b&gt; för att verifiera enheten.</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>Starta om din enhet</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>Stäng av enheten och slå på den igen för att ansluta den.</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>Tidsgränsen nåddes</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>Sessionen har gått ut på grund av inaktivitet.&lt;br/&gt; Försök igen.</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>Det gick inte att verifiera enheten</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>Det verkar som att du klickade fel och vi kunde inte&lt;br/&gt; verifiera din enhet</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>Det verkar som att du skrev fel och vi kunde inte&lt;br/&gt; verifiera din enhet</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>Sessionen har gått ut på grund av inaktivitet.&lt;br/&gt; Hjälp finns på vår &lt;a href=&quot;%1&quot;&gt;supportwebbplats&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>Fel vid parkoppling</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>Vi kunde inte parkoppla din enhet.&lt;br/&gt; Försök igen.</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>Enheten stöds inte</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>Enheten du försöker parkoppla är inte kompatibel.&lt;br/&gt; Försök med en enhet som stöds.</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>Inget ledigt utrymme i mottagaren</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>Mottagaren har nått sin gräns för enheter.&lt;br/&gt; Ta bort en enhet för att fortsätta.</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>Livslängden är förbrukad</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>Mottagaren kan inte parkoppla någon ny enhet&lt;br/&gt; eftersom den har nått gränsen för rader-/skrivcykler.&lt;br/&gt; Anslut en ny mottagare för att fortsätta.</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>FÖRSÖK IGEN</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>Behörighet för indataövervakning krävs</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>Ge behörighet för indataövervakning</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>ÖPPNA INDATAÖVERVAKNING</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>Välj Ombi Quen i menyn Indataövervakning och tryck på &lt;b&gt;&apos;Avsluta nu&apos;&lt;/b&gt; när du uppmanas för att ge behörighet.</translation>
    </message>
    <message>
        <source>bluetooth-permission-header</source>
        <translation>Bluetooth-behörighet krävs</translation>
    </message>
    <message>
        <source>bluetooth-permission-title</source>
        <translation>Ge Bluetooth-behörighet</translation>
    </message>
    <message>
        <source>bluetooth-permission-button</source>
        <translation>ÖPPNA BLUETOOTH-PANELEN</translation>
    </message>
    <message>
        <source>bluetooth-permission-description</source>
        <translation>Välj Ombi Quen i menyn Bluetooth och tryck på &lt;b&gt;&apos;Avsluta och öppna igen&apos;&lt;/b&gt; när du uppmanas för att ge behörighet.</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>Inställningar</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>Appen kan inte användas!</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>Vissa nödvändiga komponenter saknas. Installera om programmet.</translation>
    </message>
    <message>
        <source>quit-button</source>
        <translation>Avsluta</translation>
    </message>
    <message>
        <source>install-update-notification-title</source>
        <translation>Ny programuppdatering tillgänglig</translation>
    </message>
    <message>
        <source>install-update-notification-description</source>
        <translation>Klicka på knappen Installera och starta om nedan för att installera uppdateringen</translation>
    </message>
    <message>
        <source>install-update-title</source>
        <translation>En ny programuppdatering finns.&lt;br/&gt; Vill du installera den?</translation>
    </message>
    <message>
        <source>install-confirm-yes-button</source>
        <translation>INSTALLERA OCH STARTA OM</translation>
    </message>
    <message>
        <source>install-confirm-no-button</source>
        <translation>INTE ÄN</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>device-notification-title</source>
        <translation>Ny %1 ansluten</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>Klicka för att se enhetens status</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>Avbryta parkopplingen?</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>Du håller på att avbryta parkopplingen av din enhet</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>AVBRYT PARKOPPLING</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>FORTSÄTT PARKOPPLING</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>Koppla bort %1&lt;br/&gt; från %2?</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>JA, KOPPLA BORT</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>Inget program för Bluetooth-inställningar hittades</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>Installera skrivbordets Bluetooth-inställningar, eller ange kommandot som öppnar dem under %1 i distributionsfilen %2.</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::connection_list_widget</name>
    <message>
        <source>connection-type-quen</source>
        <translation>Ombi Quen-mottagare</translation>
    </message>
    <message>
        <source>connection-type-varrow</source>
        <translation>Ombi Varrow-mottagare</translation>
    </message>
    <message>
        <source>connection-type-non-varrow</source>
        <translation>Ombi USB-mottagare</translation>
    </message>
    <message>
        <source>connection-type-bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-receiver-connected</source>
        <translation>Ingen mottagare ansluten</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>Anslut upp till 6 Quen-enheter</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>Anslut upp till 6 Varrow-enheter</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>Anslut enhet</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>Mottagaren är full. Det går inte att parkoppla fler enheter!</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Bluetooth är på</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Bluetooth är av</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>Flera Quen-mottagare upptäcktes</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>Visste du att du kan parkoppla upp till 6 Quen-enheter med en Quen-mottagare?</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>Flera Varrow-mottagare upptäcktes</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>Visste du att du kan parkoppla upp till 6 Varrow-enheter med en Varrow-mottagare?</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::discovered_device_list_widget</name>
    <message>
        <source>connect-button</source>
        <translation>ANSLUT</translation>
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
        <translation>Ansluten med %1</translation>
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
        <translation>RETUR</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::two_button_pairing_widget</name>
    <message>
        <source>click-left-and-right-button</source>
        <translation>KLICKA BÅDE VÄNSTER OCH HÖGER</translation>
    </message>
    <message>
        <source>click-right-button</source>
        <translation>KLICKA HÖGER</translation>
    </message>
    <message>
        <source>click-left-button</source>
        <translation>KLICKA VÄNSTER</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::settings_widget</name>
    <message>
        <source>ombi-connect</source>
        <translation>Ombi Quen App – version %1</translation>
    </message>
    <message>
        <source>check-for-update-button</source>
        <translation>SÖK EFTER UPPDATERING</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>FÖRSÖK IGEN</translation>
    </message>
    <message>
        <source>restart-to-update-button</source>
        <translation>INSTALLERA OCH STARTA OM</translation>
    </message>
    <message>
        <source>automatically-install-update-title</source>
        <translation>Sök automatiskt efter uppdateringar</translation>
    </message>
    <message>
        <source>language-title</source>
        <translation>Språk</translation>
    </message>
    <message>
        <source>language-use-system-language</source>
        <translation>Använd systemets språk</translation>
    </message>
    <message>
        <source>share-usage-data-title</source>
        <translation>Dela diagnos- och användningsdata</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>Hjälp oss förbättra våra produkter och tjänster genom att automatiskt skicka diagnos- och användningsdata. Läs mer i vår &lt;a href=&quot;%1&quot;&gt;integritetspolicy&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>Licensavtal för slutanvändare</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. Med ensamrätt. Ombi, Quen, Halcyn och Varrow är varumärken eller registrerade varumärken som tillhör Ombi i USA och andra länder. Alla andra varumärken tillhör respektive ägare.</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>Söker efter uppdateringar...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>Du har den senaste versionen. &lt;a href=&quot;%1&quot;&gt;Se versionsinformation&lt;/a&gt;</translation>
    </message>
    <message>
        <source>automatic-update-turned-off</source>
        <translation>Automatisk uppdatering är avstängd.</translation>
    </message>
    <message>
        <source>new-app-version-available</source>
        <translation>En ny version finns (%1). &lt;a href=&quot;%2&quot;&gt;Se vad som är nytt&lt;/a&gt;</translation>
    </message>
    <message>
        <source>failed-to-download</source>
        <translation>&lt;span style=&quot;color: #FF2947;&quot;&gt;Nedladdningen misslyckades, försök igen&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>Laddar ned version %1 (%2)</translation>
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
        <translation>Avsluta appen</translation>
    </message>
</context>
</TS>
