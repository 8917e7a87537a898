<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="da_DK" sourcelanguage="en">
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
        <translation>Indstillinger</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>Afslut app</translation>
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
        <translation>INSTALLÉR OG GENSTART</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>yes-share-button</source>
        <translation>JA, DEL</translation>
    </message>
    <message>
        <source>no-thanks-button</source>
        <translation>NEJ TAK</translation>
    </message>
    <message>
        <source>add-device-button</source>
        <translation>TILFØJ ENHED</translation>
    </message>
    <message>
        <source>add-new-device-button</source>
        <translation>TILFØJ NY ENHED</translation>
    </message>
    <message>
        <source>stop-searching-button</source>
        <translation>STOP SØGNING</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>SØG IGEN</translation>
    </message>
    <message>
        <source>cancel-button</source>
        <translation>ANNULLER</translation>
    </message>
    <message>
        <source>continue-button</source>
        <translation>FORTSÆT</translation>
    </message>
    <message>
        <source>select-connection-type-description</source>
        <translation>Se vores &lt;a href=&quot;%1&quot;&gt;supportside&lt;/a&gt; for at finde ud af, hvilken modtager din enhed er kompatibel med.</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>Del diagnose- og brugsdata</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>Hjælp os med at forbedre vores produkter og tjenester ved automatisk at sende diagnose- og brugsdata. Du kan altid ændre dit valg i appens indstillinger. Læs mere i vores &lt;a href=&quot;%1&quot;&gt;privatlivspolitik&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>Ingen enheder tilsluttet</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Tilslut din enhed via Bluetooth eller en af vores modtagere</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>Vælg forbindelsestype</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>Søger efter enheder...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>Hold inde for at forbinde</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>Hold forbindelsesknappen på din enhed inde i 3 sekunder for at sætte den i parringstilstand</translation>
    </message>
    <message>
        <source>no-device-found-title</source>
        <translation>Ingen enhed fundet</translation>
    </message>
    <message>
        <source>no-device-in-range-title</source>
        <translation>Kan ikke finde en enhed</translation>
    </message>
    <message>
        <source>no-device-in-range-description</source>
        <translation>Sæt din enhed i parringstilstand igen, og søg på ny. Hvis den stadig ikke kan findes, kan du besøge vores &lt;a href=&quot;%1&quot;&gt;supportside&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>one-device-found-title</source>
        <translation>1 enhed fundet</translation>
    </message>
    <message numerus="yes">
        <source>more-than-one-device-found-title</source>
        <translation>
            <numerusform>%1 enhed fundet</numerusform>
            <numerusform>%1 enheder fundet</numerusform>
        </translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-title</source>
        <translation>Mus %1 registreret</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>Bekræft, at det er din mus, ved at flytte markøren med den.</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-yes-button</source>
        <translation>BEKRÆFT</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-no-button</source>
        <translation>ANNULLER</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-title</source>
        <translation>Tastatur %1 registreret</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-description</source>
        <translation>Bekræft, at det er dit tastatur, ved at skrive med det.</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-yes-button</source>
        <translation>BEKRÆFT</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-no-button</source>
        <translation>ANNULLER</translation>
    </message>
    <message>
        <source>device-connected-title</source>
        <translation>Enhed tilsluttet</translation>
    </message>
    <message>
        <source>device-connected-description</source>
        <translation>Din enhed er nu forbundet til din Ombi Quen-modtager</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>Din enhed er nu forbundet til din Ombi Varrow-modtager</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>Din enhed er nu forbundet til din Ombi USB-modtager</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>Bekræft din enhed</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>Bekræft din enhed</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;Følg vejledningen&lt;/b&gt;, og klik på knapperne på din mus for at bekræfte enheden.</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>&lt;b&gt;Skriv følgende tal&lt;/b&gt; på dit tastatur, og tryk derefter på &lt;b&gt;Enter&lt;/b&gt; for at bekræfte enheden.</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>Genstart din enhed</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>Sluk din enhed, og tænd den igen for at forbinde den.</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>Tiden er udløbet</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>Din session er udløbet på grund af inaktivitet.&lt;br/&gt; Prøv igen.</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>Enheden kunne ikke bekræftes</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>Det ser ud til, at du klikkede forkert, og vi kunne ikke&lt;br/&gt; bekræfte din enhed</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>Det ser ud til, at du skrev forkert, og vi kunne ikke&lt;br/&gt; bekræfte din enhed</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>Din session er udløbet på grund af inaktivitet.&lt;br/&gt; Få hjælp på vores &lt;a href=&quot;%1&quot;&gt;supportside&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>Parringsfejl</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>Vi kunne ikke parre din enhed.&lt;br/&gt; Prøv igen.</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>Enheden understøttes ikke</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>Den enhed, du prøver at parre, er ikke kompatibel.&lt;br/&gt; Prøv med en understøttet enhed.</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>Ingen ledig plads i modtageren</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>Modtageren har nået sit maksimale antal enheder.&lt;br/&gt; Fjern en enhed for at fortsætte.</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>Levetiden er opbrugt</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>Modtageren kan ikke parre en ny enhed,&lt;br/&gt; da den har nået grænsen for slette-/skrivecyklusser.&lt;br/&gt; Tilslut en ny modtager for at fortsætte.</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>PRØV IGEN</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>Tilladelse til inputovervågning kræves</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>Giv tilladelse til inputovervågning</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>ÅBN INPUTOVERVÅGNING</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>Vælg Ombi Quen i menuen Inputovervågning, og tryk på &lt;b&gt;&apos;Afslut nu&apos;&lt;/b&gt;, når du bliver bedt om det.</translation>
    </message>
    <message>
        <source>bluetooth-permission-header</source>
        <translation>Bluetooth-tilladelse kræves</translation>
    </message>
    <message>
        <source>bluetooth-permission-title</source>
        <translation>Giv Bluetooth-tilladelse</translation>
    </message>
    <message>
        <source>bluetooth-permission-button</source>
        <translation>ÅBN BLUETOOTH-PANELET</translation>
    </message>
    <message>
        <source>bluetooth-permission-description</source>
        <translation>Vælg Ombi Quen i menuen Bluetooth, og tryk på &lt;b&gt;&apos;Afslut og genåbn&apos;&lt;/b&gt;, når du bliver bedt om det.</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>Indstillinger</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>Appen kan ikke bruges!</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>Nogle nødvendige komponenter mangler. Geninstaller programmet.</translation>
    </message>
    <message>
        <source>quit-button</source>
        <translation>Afslut</translation>
    </message>
    <message>
        <source>install-update-notification-title</source>
        <translation>Ny softwareopdatering tilgængelig</translation>
    </message>
    <message>
        <source>install-update-notification-description</source>
        <translation>Klik på knappen Installér og genstart nedenfor for at installere opdateringen</translation>
    </message>
    <message>
        <source>install-update-title</source>
        <translation>Der er en ny softwareopdatering.&lt;br/&gt; Vil du installere den?</translation>
    </message>
    <message>
        <source>install-confirm-yes-button</source>
        <translation>INSTALLÉR OG GENSTART</translation>
    </message>
    <message>
        <source>install-confirm-no-button</source>
        <translation>IKKE NU</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>device-notification-title</source>
        <translation>Ny %1 tilsluttet</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>Klik for at se enhedens status</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>Afbryd parringen?</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>Du er ved at afbryde parringen af din enhed</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>AFBRYD PARRING</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>FORTSÆT PARRING</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>Ophæv parring af %1&lt;br/&gt; fra %2?</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>JA, OPHÆV PARRING</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>Der blev ikke fundet noget program til Bluetooth-indstillinger</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>Installer dit skrivebords Bluetooth-indstillinger, eller angiv kommandoen, der åbner dem, under %1 i udrulningsfilen %2.</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::connection_list_widget</name>
    <message>
        <source>connection-type-quen</source>
        <translation>Ombi Quen-modtager</translation>
    </message>
    <message>
        <source>connection-type-varrow</source>
        <translation>Ombi Varrow-modtager</translation>
    </message>
    <message>
        <source>connection-type-non-varrow</source>
        <translation>Ombi USB-modtager</translation>
    </message>
    <message>
        <source>connection-type-bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-receiver-connected</source>
        <translation>Ingen modtager tilsluttet</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>Tilslut op til 6 Quen-enheder</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>Tilslut op til 6 Varrow-enheder</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>Tilslut enhed</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>Modtageren er fuld. Der kan ikke parres flere enheder!</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Bluetooth er slået til</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Bluetooth er slået fra</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>Flere Quen-modtagere registreret</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>Vidste du, at du kan parre op til 6 Quen-enheder med én Quen-modtager?</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>Flere Varrow-modtagere registreret</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>Vidste du, at du kan parre op til 6 Varrow-enheder med én Varrow-modtager?</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::discovered_device_list_widget</name>
    <message>
        <source>connect-button</source>
        <translation>FORBIND</translation>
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
        <translation>Forbundet med %1</translation>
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
        <translation>KLIK BÅDE VENSTRE OG HØJRE</translation>
    </message>
    <message>
        <source>click-right-button</source>
        <translation>KLIK HØJRE</translation>
    </message>
    <message>
        <source>click-left-button</source>
        <translation>KLIK VENSTRE</translation>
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
        <translation>SØG EFTER OPDATERING</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>PRØV IGEN</translation>
    </message>
    <message>
        <source>restart-to-update-button</source>
        <translation>INSTALLÉR OG GENSTART</translation>
    </message>
    <message>
        <source>automatically-install-update-title</source>
        <translation>Søg automatisk efter opdateringer</translation>
    </message>
    <message>
        <source>language-title</source>
        <translation>Sprog</translation>
    </message>
    <message>
        <source>language-use-system-language</source>
        <translation>Brug systemets sprog</translation>
    </message>
    <message>
        <source>share-usage-data-title</source>
        <translation>Del diagnose- og brugsdata</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>Hjælp os med at forbedre vores produkter og tjenester ved automatisk at sende diagnose- og brugsdata. Læs mere i vores &lt;a href=&quot;%1&quot;&gt;privatlivspolitik&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>Licensaftale for slutbrugere</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. Alle rettigheder forbeholdes. Ombi, Quen, Halcyn og Varrow er varemærker eller registrerede varemærker tilhørende Ombi i USA og andre lande. Alle andre varemærker tilhører deres respektive ejere.</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>Søger efter opdateringer...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>Du har den nyeste version. &lt;a href=&quot;%1&quot;&gt;Se udgivelsesnoter&lt;/a&gt;</translation>
    </message>
    <message>
        <source>automatic-update-turned-off</source>
        <translation>Automatisk opdatering er slået fra.</translation>
    </message>
    <message>
        <source>new-app-version-available</source>
        <translation>En ny version er tilgængelig (%1). &lt;a href=&quot;%2&quot;&gt;Se nyhederne&lt;/a&gt;</translation>
    </message>
    <message>
        <source>failed-to-download</source>
        <translation>&lt;span style=&quot;color: #FF2947;&quot;&gt;Download mislykkedes, prøv igen&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>Downloader version %1 (%2)</translation>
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
        <translation>Afslut app</translation>
    </message>
</context>
</TS>
