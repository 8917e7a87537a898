<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="nb_NO" sourcelanguage="en">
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
        <translation>Innstillinger</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>Avslutt appen</translation>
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
        <translation>INSTALLER OG START PÅ NYTT</translation>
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
        <translation>NEI TAKK</translation>
    </message>
    <message>
        <source>add-device-button</source>
        <translation>LEGG TIL ENHET</translation>
    </message>
    <message>
        <source>add-new-device-button</source>
        <translation>LEGG TIL NY ENHET</translation>
    </message>
    <message>
        <source>stop-searching-button</source>
        <translation>STOPP SØKET</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>SØK PÅ NYTT</translation>
    </message>
    <message>
        <source>cancel-button</source>
        <translation>AVBRYT</translation>
    </message>
    <message>
        <source>continue-button</source>
        <translation>FORTSETT</translation>
    </message>
    <message>
        <source>select-connection-type-description</source>
        <translation>Se &lt;a href=&quot;%1&quot;&gt;støttesiden&lt;/a&gt; vår for å finne ut hvilken mottaker enheten din er kompatibel med.</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>Del diagnose- og bruksdata</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>Hjelp oss å forbedre produktene og tjenestene våre ved å sende diagnose- og bruksdata automatisk. Du kan endre valget når som helst i appinnstillingene. Les mer i &lt;a href=&quot;%1&quot;&gt;personvernerklæringen&lt;/a&gt; vår.</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>Ingen enheter tilkoblet</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Koble til enheten via Bluetooth eller en av mottakerne våre</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>Velg tilkoblingstype</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>Søker etter enheter...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>Hold inne for å koble til</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>Hold inne tilkoblingsknappen på enheten i 3 sekunder for å sette den i paringsmodus</translation>
    </message>
    <message>
        <source>no-device-found-title</source>
        <translation>Fant ingen enhet</translation>
    </message>
    <message>
        <source>no-device-in-range-title</source>
        <translation>Finner ingen enhet</translation>
    </message>
    <message>
        <source>no-device-in-range-description</source>
        <translation>Sett enheten i paringsmodus igjen og søk på nytt. Hvis den fortsatt ikke blir funnet, kan du gå til &lt;a href=&quot;%1&quot;&gt;støttesiden&lt;/a&gt; vår.</translation>
    </message>
    <message>
        <source>one-device-found-title</source>
        <translation>Fant 1 enhet</translation>
    </message>
    <message numerus="yes">
        <source>more-than-one-device-found-title</source>
        <translation>
            <numerusform>Fant %1 enhet</numerusform>
            <numerusform>Fant %1 enheter</numerusform>
        </translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-title</source>
        <translation>Mus %1 oppdaget</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>Bekreft at dette er musen din ved å flytte pekeren med den.</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-yes-button</source>
        <translation>BEKREFT</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-no-button</source>
        <translation>AVBRYT</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-title</source>
        <translation>Tastatur %1 oppdaget</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-description</source>
        <translation>Bekreft at dette er tastaturet ditt ved å skrive med det.</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-yes-button</source>
        <translation>BEKREFT</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-no-button</source>
        <translation>AVBRYT</translation>
    </message>
    <message>
        <source>device-connected-title</source>
        <translation>Enheten er tilkoblet</translation>
    </message>
    <message>
        <source>device-connected-description</source>
        <translation>Enheten er nå koblet til Ombi Quen-mottakeren din</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>Enheten er nå koblet til Ombi Varrow-mottakeren din</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>Enheten er nå koblet til Ombi USB-mottakeren din</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>Bekreft enheten</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>Bekreft enheten</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;Følg instruksjonene&lt;/b&gt; og klikk med knappene på musen for å bekrefte enheten.</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>&lt;b&gt;Skriv inn tallene nedenfor&lt;/b&gt; på tastaturet og trykk deretter på &lt;b&gt;Enter&lt;/b&gt; for å bekrefte enheten.</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>Start enheten på nytt</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>Slå enheten av og på igjen for å koble den til.</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>Tidsavbrudd</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>Økten er utløpt på grunn av inaktivitet.&lt;br/&gt; Prøv igjen.</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>Kunne ikke bekrefte enheten</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>Det ser ut til at du klikket feil, og vi kunne ikke&lt;br/&gt; bekrefte enheten</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>Det ser ut til at du skrev feil, og vi kunne ikke&lt;br/&gt; bekrefte enheten</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>Økten er utløpt på grunn av inaktivitet.&lt;br/&gt; Få hjelp på &lt;a href=&quot;%1&quot;&gt;støttesiden&lt;/a&gt; vår.</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>Paringsfeil</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>Vi kunne ikke pare enheten.&lt;br/&gt; Prøv igjen.</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>Enheten støttes ikke</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>Enheten du prøver å pare, er ikke kompatibel.&lt;br/&gt; Prøv med en støttet enhet.</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>Ingen ledig plass i mottakeren</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>Mottakeren har nådd grensen for enheter.&lt;br/&gt; Fjern en enhet for å fortsette.</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>Levetiden er brukt opp</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>Mottakeren kan ikke pare en ny enhet&lt;br/&gt; fordi den har nådd grensen for slette-/skrivesykluser.&lt;br/&gt; Koble til en ny mottaker for å fortsette.</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>PRØV IGJEN</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>Tillatelse til inndataovervåking kreves</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>Gi tillatelse til inndataovervåking</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>ÅPNE INNDATAOVERVÅKING</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>Velg Ombi Quen i menyen Inndataovervåking og trykk på &lt;b&gt;&apos;Avslutt nå&apos;&lt;/b&gt; når du blir bedt om det.</translation>
    </message>
    <message>
        <source>bluetooth-permission-header</source>
        <translation>Bluetooth-tillatelse kreves</translation>
    </message>
    <message>
        <source>bluetooth-permission-title</source>
        <translation>Gi Bluetooth-tillatelse</translation>
    </message>
    <message>
        <source>bluetooth-permission-button</source>
        <translation>ÅPNE BLUETOOTH-PANELET</translation>
    </message>
    <message>
        <source>bluetooth-permission-description</source>
        <translation>Velg Ombi Quen i menyen Bluetooth og trykk på &lt;b&gt;&apos;Avslutt og åpne igjen&apos;&lt;/b&gt; når du blir bedt om det.</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>Innstillinger</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>Appen kan ikke brukes!</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>Noen nødvendige komponenter mangler. Installer programmet på nytt.</translation>
    </message>
    <message>
        <source>quit-button</source>
        <translation>Avslutt</translation>
    </message>
    <message>
        <source>install-update-notification-title</source>
        <translation>Ny programvareoppdatering tilgjengelig</translation>
    </message>
    <message>
        <source>install-update-notification-description</source>
        <translation>Klikk på knappen Installer og start på nytt nedenfor for å installere oppdateringen</translation>
    </message>
    <message>
        <source>install-update-title</source>
        <translation>En ny programvareoppdatering er tilgjengelig.&lt;br/&gt; Vil du installere den?</translation>
    </message>
    <message>
        <source>install-confirm-yes-button</source>
        <translation>INSTALLER OG START PÅ NYTT</translation>
    </message>
    <message>
        <source>install-confirm-no-button</source>
        <translation>IKKE NÅ</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>device-notification-title</source>
        <translation>Ny %1 tilkoblet</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>Klikk for å se enhetsstatus</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>Avbryte paringen?</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>Du er i ferd med å avbryte paringen av enheten</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>AVBRYT PARING</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>FORTSETT PARING</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>Opphev paring av %1&lt;br/&gt; fra %2?</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>JA, OPPHEV PARING</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>Fant ikke noe program for Bluetooth-innstillinger</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>Installer skrivebordets Bluetooth-innstillinger, eller oppgi kommandoen som åpner dem, under %1 i distribusjonsfilen %2.</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::connection_list_widget</name>
    <message>
        <source>connection-type-quen</source>
        <translation>Ombi Quen-mottaker</translation>
    </message>
    <message>
        <source>connection-type-varrow</source>
        <translation>Ombi Varrow-mottaker</translation>
    </message>
    <message>
        <source>connection-type-non-varrow</source>
        <translation>Ombi USB-mottaker</translation>
    </message>
    <message>
        <source>connection-type-bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-receiver-connected</source>
        <translation>Ingen mottaker tilkoblet</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>Koble til opptil 6 Quen-enheter</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>Koble til opptil 6 Varrow-enheter</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>Koble til enhet</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>Mottakeren er full. Kan ikke pare flere enheter!</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Bluetooth er på</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Bluetooth er av</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>Flere Quen-mottakere oppdaget</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>Visste du at du kan pare opptil 6 Quen-enheter med én Quen-mottaker?</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>Flere Varrow-mottakere oppdaget</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>Visste du at du kan pare opptil 6 Varrow-enheter med én Varrow-mottaker?</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::discovered_device_list_widget</name>
    <message>
        <source>connect-button</source>
        <translation>KOBLE TIL</translation>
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
        <translation>Koblet til %1</translation>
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
        <translation>KLIKK BÅDE VENSTRE OG HØYRE</translation>
    </message>
    <message>
        <source>click-right-button</source>
        <translation>KLIKK HØYRE</translation>
    </message>
    <message>
        <source>click-left-button</source>
        <translation>KLIKK VENSTRE</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::settings_widget</name>
    <message>
        <source>ombi-connect</source>
        <translation>Ombi Quen App – versjon %1</translation>
    </message>
    <message>
        <source>check-for-update-button</source>
        <translation>SE ETTER OPPDATERING</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>PRØV IGJEN</translation>
    </message>
    <message>
        <source>restart-to-update-button</source>
        <translation>INSTALLER OG START PÅ NYTT</translation>
    </message>
    <message>
        <source>automatically-install-update-title</source>
        <translation>Se etter oppdateringer automatisk</translation>
    </message>
    <message>
        <source>language-title</source>
        <translation>Språk</translation>
    </message>
    <message>
        <source>language-use-system-language</source>
        <translation>Bruk systemspråket</translation>
    </message>
    <message>
        <source>share-usage-data-title</source>
        <translation>Del diagnose- og bruksdata</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>Hjelp oss å forbedre produktene og tjenestene våre ved å sende diagnose- og bruksdata automatisk. Les mer i &lt;a href=&quot;%1&quot;&gt;personvernerklæringen&lt;/a&gt; vår.</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>Lisensavtale for sluttbrukere</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. Med enerett. Ombi, Quen, Halcyn og Varrow er varemerker eller registrerte varemerker for Ombi i USA og andre land. Alle andre varemerker tilhører sine respektive eiere.</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>Ser etter oppdateringer...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>Du har den nyeste versjonen. &lt;a href=&quot;%1&quot;&gt;Se versjonsmerknader&lt;/a&gt;</translation>
    </message>
    <message>
        <source>automatic-update-turned-off</source>
        <translation>Automatisk oppdatering er slått av.</translation>
    </message>
    <message>
        <source>new-app-version-available</source>
        <translation>En ny versjon er tilgjengelig (%1). &lt;a href=&quot;%2&quot;&gt;Se hva som er nytt&lt;/a&gt;</translation>
    </message>
    <message>
        <source>failed-to-download</source>
        <translation>&lt;span style=&quot;color: #FF2947;&quot;&gt;Nedlastingen mislyktes, prøv igjen&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>Laster ned versjon %1 (%2)</translation>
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
        <translation>Avslutt appen</translation>
    </message>
</context>
</TS>
