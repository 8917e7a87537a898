<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT" sourcelanguage="en">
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
        <translation>Impostazioni</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>Esci dall&apos;app</translation>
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
        <translation>INSTALLA E RIAVVIA</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>yes-share-button</source>
        <translation>SÌ, CONDIVIDI</translation>
    </message>
    <message>
        <source>no-thanks-button</source>
        <translation>NO, GRAZIE</translation>
    </message>
    <message>
        <source>add-device-button</source>
        <translation>AGGIUNGI DISPOSITIVO</translation>
    </message>
    <message>
        <source>add-new-device-button</source>
        <translation>AGGIUNGI NUOVO DISPOSITIVO</translation>
    </message>
    <message>
        <source>stop-searching-button</source>
        <translation>INTERROMPI RICERCA</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>CERCA DI NUOVO</translation>
    </message>
    <message>
        <source>cancel-button</source>
        <translation>ANNULLA</translation>
    </message>
    <message>
        <source>continue-button</source>
        <translation>CONTINUA</translation>
    </message>
    <message>
        <source>select-connection-type-description</source>
        <translation>Visita il nostro &lt;a href=&quot;%1&quot;&gt;sito di assistenza&lt;/a&gt; per scoprire con quale ricevitore è compatibile il tuo dispositivo.</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>Condividi dati diagnostici e di utilizzo</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>Aiutaci a migliorare i nostri prodotti e servizi inviando automaticamente dati diagnostici e di utilizzo. Puoi cambiare la tua scelta in qualsiasi momento nelle impostazioni dell&apos;app. Scopri di più nella nostra &lt;a href=&quot;%1&quot;&gt;informativa sulla privacy&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>Nessun dispositivo connesso</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Connetti il dispositivo tramite Bluetooth o uno dei nostri ricevitori</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>Seleziona il tipo di connessione</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>Ricerca dispositivi...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>Premi a lungo per connettere</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>Tieni premuto il pulsante di connessione del dispositivo per 3 secondi per attivare la modalità di associazione</translation>
    </message>
    <message>
        <source>no-device-found-title</source>
        <translation>Nessun dispositivo trovato</translation>
    </message>
    <message>
        <source>no-device-in-range-title</source>
        <translation>Impossibile trovare un dispositivo</translation>
    </message>
    <message>
        <source>no-device-in-range-description</source>
        <translation>Rimetti il dispositivo in modalità di associazione e cerca di nuovo. Se non viene ancora trovato, visita il nostro &lt;a href=&quot;%1&quot;&gt;sito di assistenza&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>one-device-found-title</source>
        <translation>1 dispositivo trovato</translation>
    </message>
    <message numerus="yes">
        <source>more-than-one-device-found-title</source>
        <translation>
            <numerusform>%1 dispositivo trovato</numerusform>
            <numerusform>%1 dispositivi trovati</numerusform>
        </translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-title</source>
        <translation>Rilevato mouse %1</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>Conferma che è il tuo mouse muovendo il cursore con esso.</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-yes-button</source>
        <translation>CONFERMA</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-no-button</source>
        <translation>ANNULLA</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-title</source>
        <translation>Rilevata tastiera %1</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-description</source>
        <translation>Conferma che è la tua tastiera digitando con essa.</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-yes-button</source>
        <translation>CONFERMA</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-no-button</source>
        <translation>ANNULLA</translation>
    </message>
    <message>
        <source>device-connected-title</source>
        <translation>Dispositivo connesso</translation>
    </message>
    <message>
        <source>device-connected-description</source>
        <translation>Il dispositivo è stato connesso al ricevitore Ombi Quen</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>Il dispositivo è stato connesso al ricevitore Ombi Varrow</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>Il dispositivo è stato connesso al ricevitore USB Ombi</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>Verifica il dispositivo</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>Verifica il dispositivo</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;Segui le istruzioni&lt;/b&gt; e fai clic con i pulsanti del mouse per verificare questo dispositivo.</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>&lt;b&gt;Digita i seguenti numeri&lt;/b&gt; sulla tastiera e premi &lt;b&gt;Invio&lt;/b&gt; per verificare questo dispositivo.</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>Riavvia il dispositivo</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>Spegni il dispositivo e riaccendilo per connetterlo.</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>Tempo scaduto</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>La sessione è scaduta per inattività.&lt;br/&gt; Riprova.</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>Verifica del dispositivo non riuscita</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>Sembra che tu abbia fatto clic sul pulsante sbagliato e non siamo riusciti&lt;br/&gt; a verificare il dispositivo</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>Sembra che tu abbia digitato male e non siamo riusciti&lt;br/&gt; a verificare il dispositivo</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>La sessione è scaduta per inattività.&lt;br/&gt; Per assistenza, visita il nostro &lt;a href=&quot;%1&quot;&gt;sito di assistenza&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>Errore di associazione</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>Non è stato possibile associare il dispositivo.&lt;br/&gt; Riprova.</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>Dispositivo non supportato</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>Il dispositivo che stai cercando di associare non è compatibile.&lt;br/&gt; Prova con un dispositivo supportato.</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>Spazio esaurito nel ricevitore</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>Il ricevitore ha raggiunto il limite di dispositivi.&lt;br/&gt; Rimuovi un dispositivo per continuare.</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>Durata esaurita</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>Il ricevitore non può associare un nuovo dispositivo&lt;br/&gt; perché ha raggiunto il limite di cicli di cancellazione/scrittura.&lt;br/&gt; Collega un nuovo ricevitore per continuare.</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>RIPROVA</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>Serve il permesso di monitoraggio input</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>Concedi il permesso di monitoraggio input</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>APRI MONITORAGGIO INPUT</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>Seleziona Ombi Quen nel menu Monitoraggio input e premi &lt;b&gt;&quot;Esci ora&quot;&lt;/b&gt; quando richiesto per concedere il permesso.</translation>
    </message>
    <message>
        <source>bluetooth-permission-header</source>
        <translation>Serve il permesso Bluetooth</translation>
    </message>
    <message>
        <source>bluetooth-permission-title</source>
        <translation>Concedi il permesso Bluetooth</translation>
    </message>
    <message>
        <source>bluetooth-permission-button</source>
        <translation>APRI PANNELLO BLUETOOTH</translation>
    </message>
    <message>
        <source>bluetooth-permission-description</source>
        <translation>Seleziona Ombi Quen nel menu Bluetooth e premi &lt;b&gt;&quot;Esci e riapri&quot;&lt;/b&gt; quando richiesto per concedere il permesso.</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>Impostazioni</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>Impossibile usare l&apos;app!</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>Mancano alcuni componenti necessari. Reinstalla l&apos;applicazione.</translation>
    </message>
    <message>
        <source>quit-button</source>
        <translation>Esci</translation>
    </message>
    <message>
        <source>install-update-notification-title</source>
        <translation>Nuovo aggiornamento software disponibile</translation>
    </message>
    <message>
        <source>install-update-notification-description</source>
        <translation>Fai clic sul pulsante Installa e riavvia qui sotto per installare l&apos;aggiornamento</translation>
    </message>
    <message>
        <source>install-update-title</source>
        <translation>È disponibile un nuovo aggiornamento software.&lt;br/&gt; Vuoi installarlo?</translation>
    </message>
    <message>
        <source>install-confirm-yes-button</source>
        <translation>INSTALLA E RIAVVIA</translation>
    </message>
    <message>
        <source>install-confirm-no-button</source>
        <translation>NON ORA</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>device-notification-title</source>
        <translation>Nuovo %1 connesso</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>Fai clic per vedere lo stato del dispositivo</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>Interrompere l&apos;associazione?</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>Stai per interrompere l&apos;associazione del dispositivo</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>INTERROMPI ASSOCIAZIONE</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>CONTINUA ASSOCIAZIONE</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>Dissociare %1&lt;br/&gt; da %2?</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>SÌ, DISSOCIA</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>Nessun programma di impostazioni Bluetooth trovato</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>Installa le impostazioni Bluetooth del tuo desktop, oppure indica il comando che le apre in %1 nel file di distribuzione %2.</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::connection_list_widget</name>
    <message>
        <source>connection-type-quen</source>
        <translation>Ricevitore Ombi Quen</translation>
    </message>
    <message>
        <source>connection-type-varrow</source>
        <translation>Ricevitore Ombi Varrow</translation>
    </message>
    <message>
        <source>connection-type-non-varrow</source>
        <translation>Ricevitore USB Ombi</translation>
    </message>
    <message>
        <source>connection-type-bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-receiver-connected</source>
        <translation>Nessun ricevitore connesso</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>Connetti fino a 6 dispositivi Quen</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>Connetti fino a 6 dispositivi Varrow</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>Connetti dispositivo</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>Il ricevitore è pieno. Impossibile associare altri dispositivi!</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Bluetooth attivo</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Bluetooth disattivato</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>Rilevati più ricevitori Quen</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>Sapevi che puoi associare fino a 6 dispositivi Quen a un solo ricevitore Quen?</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>Rilevati più ricevitori Varrow</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>Sapevi che puoi associare fino a 6 dispositivi Varrow a un solo ricevitore Varrow?</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::discovered_device_list_widget</name>
    <message>
        <source>connect-button</source>
        <translation>CONNETTI</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::paired_device_list_widget</name>
    <message>
        <source>device-disconnected</source>
        <translation>Inattivo</translation>
    </message>
    <message>
        <source>device-connected-with-receiver</source>
        <translation>Connesso con %1</translation>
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
        <translation>INVIO</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::two_button_pairing_widget</name>
    <message>
        <source>click-left-and-right-button</source>
        <translation>CLIC SINISTRO E DESTRO</translation>
    </message>
    <message>
        <source>click-right-button</source>
        <translation>CLIC DESTRO</translation>
    </message>
    <message>
        <source>click-left-button</source>
        <translation>CLIC SINISTRO</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::settings_widget</name>
    <message>
        <source>ombi-connect</source>
        <translation>Ombi Quen App – Versione %1</translation>
    </message>
    <message>
        <source>check-for-update-button</source>
        <translation>CERCA AGGIORNAMENTI</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>RIPROVA</translation>
    </message>
    <message>
        <source>restart-to-update-button</source>
        <translation>INSTALLA E RIAVVIA</translation>
    </message>
    <message>
        <source>automatically-install-update-title</source>
        <translation>Cerca aggiornamenti automaticamente</translation>
    </message>
    <message>
        <source>language-title</source>
        <translation>Lingua</translation>
    </message>
    <message>
        <source>language-use-system-language</source>
        <translation>Usa la lingua di sistema</translation>
    </message>
    <message>
        <source>share-usage-data-title</source>
        <translation>Condividi dati diagnostici e di utilizzo</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>Aiutaci a migliorare i nostri prodotti e servizi inviando automaticamente dati diagnostici e di utilizzo. Scopri di più nella nostra &lt;a href=&quot;%1&quot;&gt;informativa sulla privacy&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>Contratto di licenza con l&apos;utente finale</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. Tutti i diritti riservati. Ombi, Quen, Halcyn e Varrow sono marchi o marchi registrati di Ombi negli Stati Uniti e in altri paesi. Tutti gli altri marchi appartengono ai rispettivi proprietari.</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>Ricerca aggiornamenti...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>Hai la versione più recente. &lt;a href=&quot;%1&quot;&gt;Vedi le note di rilascio&lt;/a&gt;</translation>
    </message>
    <message>
        <source>automatic-update-turned-off</source>
        <translation>L&apos;aggiornamento automatico è disattivato.</translation>
    </message>
    <message>
        <source>new-app-version-available</source>
        <translation>È disponibile una nuova versione (%1). &lt;a href=&quot;%2&quot;&gt;Scopri le novità&lt;/a&gt;</translation>
    </message>
    <message>
        <source>failed-to-download</source>
        <translation>&lt;span style=&quot;color: #FF2947;&quot;&gt;Download non riuscito, riprova&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>Download della versione %1 (%2)</translation>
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
        <translation>Esci dall&apos;app</translation>
    </message>
</context>
</TS>
