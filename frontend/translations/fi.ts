<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fi_FI" sourcelanguage="en">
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
        <translation>Asetukset</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>Sulje sovellus</translation>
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
        <translation>ASENNA JA KÄYNNISTÄ UUDELLEEN</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>yes-share-button</source>
        <translation>KYLLÄ, JAA</translation>
    </message>
    <message>
        <source>no-thanks-button</source>
        <translation>EI KIITOS</translation>
    </message>
    <message>
        <source>add-device-button</source>
        <translation>LISÄÄ LAITE</translation>
    </message>
    <message>
        <source>add-new-device-button</source>
        <translation>LISÄÄ UUSI LAITE</translation>
    </message>
    <message>
        <source>stop-searching-button</source>
        <translation>LOPETA HAKU</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>HAE UUDELLEEN</translation>
    </message>
    <message>
        <source>cancel-button</source>
        <translation>PERUUTA</translation>
    </message>
    <message>
        <source>continue-button</source>
        <translation>JATKA</translation>
    </message>
    <message>
        <source>select-connection-type-description</source>
        <translation>Katso &lt;a href=&quot;%1&quot;&gt;tukisivustoltamme&lt;/a&gt;, minkä vastaanottimen kanssa laitteesi on yhteensopiva.</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>Jaa diagnostiikka- ja käyttötietoja</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>Auta meitä parantamaan tuotteitamme ja palveluitamme lähettämällä diagnostiikka- ja käyttötietoja automaattisesti. Voit muuttaa valintaasi milloin tahansa sovelluksen asetuksissa. Lue lisää &lt;a href=&quot;%1&quot;&gt;tietosuojakäytännöstämme&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>Ei yhdistettyjä laitteita</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Yhdistä laitteesi Bluetoothilla tai jollakin vastaanottimistamme</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>Valitse yhteystyyppi</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>Etsitään laitteita...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>Yhdistä pitkällä painalluksella</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>Pidä laitteesi yhdistämispainiketta painettuna 3 sekuntia, jotta se siirtyy pariliitostilaan</translation>
    </message>
    <message>
        <source>no-device-found-title</source>
        <translation>Laitetta ei löytynyt</translation>
    </message>
    <message>
        <source>no-device-in-range-title</source>
        <translation>Laitetta ei löydy</translation>
    </message>
    <message>
        <source>no-device-in-range-description</source>
        <translation>Aseta laite uudelleen pariliitostilaan ja hae uudelleen. Jos laitetta ei vieläkään löydy, käy &lt;a href=&quot;%1&quot;&gt;tukisivustollamme&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>one-device-found-title</source>
        <translation>1 laite löytyi</translation>
    </message>
    <message numerus="yes">
        <source>more-than-one-device-found-title</source>
        <translation>
            <numerusform>%1 laite löytyi</numerusform>
            <numerusform>%1 laitetta löytyi</numerusform>
        </translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-title</source>
        <translation>Hiiri %1 havaittu</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>Vahvista, että tämä on hiiresi, liikuttamalla osoitinta sillä.</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-yes-button</source>
        <translation>VAHVISTA</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-no-button</source>
        <translation>PERUUTA</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-title</source>
        <translation>Näppäimistö %1 havaittu</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-description</source>
        <translation>Vahvista, että tämä on näppäimistösi, kirjoittamalla sillä.</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-yes-button</source>
        <translation>VAHVISTA</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-no-button</source>
        <translation>PERUUTA</translation>
    </message>
    <message>
        <source>device-connected-title</source>
        <translation>Laite yhdistetty</translation>
    </message>
    <message>
        <source>device-connected-description</source>
        <translation>Laitteesi on yhdistetty Ombi Quen -vastaanottimeesi</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>Laitteesi on yhdistetty Ombi Varrow -vastaanottimeesi</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>Laitteesi on yhdistetty Ombi USB -vastaanottimeesi</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>Vahvista laitteesi</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>Vahvista laitteesi</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;Noudata ohjeita&lt;/b&gt; ja napsauta hiiren painikkeita vahvistaaksesi tämän laitteen.</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>&lt;b&gt;Kirjoita seuraavat numerot&lt;/b&gt; näppäimistöllä ja paina sitten &lt;b&gt;Enter&lt;/b&gt; vahvistaaksesi tämän laitteen.</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>Käynnistä laite uudelleen</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>Sammuta laite ja käynnistä se uudelleen yhdistääksesi sen.</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>Aikakatkaisu</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>Istuntosi vanhentui käyttämättömyyden vuoksi.&lt;br/&gt; Yritä uudelleen.</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>Laitteen vahvistus epäonnistui</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>Näyttää siltä, että napsautit väärin, emmekä voineet&lt;br/&gt; vahvistaa laitettasi</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>Näyttää siltä, että kirjoitit väärin, emmekä voineet&lt;br/&gt; vahvistaa laitettasi</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>Istuntosi vanhentui käyttämättömyyden vuoksi.&lt;br/&gt; Apua saat &lt;a href=&quot;%1&quot;&gt;tukisivustoltamme&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>Pariliitosvirhe</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>Laitteesi pariliitos epäonnistui.&lt;br/&gt; Yritä uudelleen.</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>Laitetta ei tueta</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>Laite, jota yrität liittää, ei ole yhteensopiva.&lt;br/&gt; Kokeile tuettua laitetta.</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>Vastaanottimessa ei ole tilaa</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>Vastaanottimen laiteraja on täynnä.&lt;br/&gt; Poista laite jatkaaksesi.</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>Käyttöikä päättynyt</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>Vastaanottimeen ei voi liittää uutta laitetta,&lt;br/&gt; koska sen poisto-/kirjoitusjaksojen raja on täynnä.&lt;br/&gt; Liitä uusi vastaanotin jatkaaksesi.</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>YRITÄ UUDELLEEN</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>Syötteen valvonnan lupa tarvitaan</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>Anna syötteen valvonnan lupa</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>AVAA SYÖTTEEN VALVONTA</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>Valitse Ombi Quen Syötteen valvonta -valikosta ja paina pyydettäessä &lt;b&gt;&apos;Lopeta nyt&apos;&lt;/b&gt; antaaksesi luvan.</translation>
    </message>
    <message>
        <source>bluetooth-permission-header</source>
        <translation>Bluetooth-lupa tarvitaan</translation>
    </message>
    <message>
        <source>bluetooth-permission-title</source>
        <translation>Anna Bluetooth-lupa</translation>
    </message>
    <message>
        <source>bluetooth-permission-button</source>
        <translation>AVAA BLUETOOTH-PANEELI</translation>
    </message>
    <message>
        <source>bluetooth-permission-description</source>
        <translation>Valitse Ombi Quen Bluetooth-valikosta ja paina pyydettäessä &lt;b&gt;&apos;Lopeta ja avaa uudelleen&apos;&lt;/b&gt; antaaksesi luvan.</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>Asetukset</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>Sovellusta ei voi käyttää!</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>Joitakin tarvittavia osia puuttuu. Asenna sovellus uudelleen.</translation>
    </message>
    <message>
        <source>quit-button</source>
        <translation>Lopeta</translation>
    </message>
    <message>
        <source>install-update-notification-title</source>
        <translation>Uusi ohjelmistopäivitys saatavilla</translation>
    </message>
    <message>
        <source>install-update-notification-description</source>
        <translation>Asenna päivitys napsauttamalla alla olevaa Asenna ja käynnistä uudelleen -painiketta</translation>
    </message>
    <message>
        <source>install-update-title</source>
        <translation>Uusi ohjelmistopäivitys on saatavilla.&lt;br/&gt; Haluatko asentaa sen?</translation>
    </message>
    <message>
        <source>install-confirm-yes-button</source>
        <translation>ASENNA JA KÄYNNISTÄ UUDELLEEN</translation>
    </message>
    <message>
        <source>install-confirm-no-button</source>
        <translation>EI VIELÄ</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>device-notification-title</source>
        <translation>Uusi %1 yhdistetty</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>Napsauta nähdäksesi laitteen tilan</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>Keskeytetäänkö pariliitos?</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>Olet keskeyttämässä laitteesi pariliitoksen</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>KESKEYTÄ PARILIITOS</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>JATKA PARILIITOSTA</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>Poistetaanko %1&lt;br/&gt; laitteesta %2?</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>KYLLÄ, POISTA</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>Bluetooth-asetusohjelmaa ei löytynyt</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>Asenna työpöytäsi Bluetooth-asetukset tai anna ne avaava komento kohtaan %1 käyttöönottotiedostossa %2.</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::connection_list_widget</name>
    <message>
        <source>connection-type-quen</source>
        <translation>Ombi Quen -vastaanotin</translation>
    </message>
    <message>
        <source>connection-type-varrow</source>
        <translation>Ombi Varrow -vastaanotin</translation>
    </message>
    <message>
        <source>connection-type-non-varrow</source>
        <translation>Ombi USB -vastaanotin</translation>
    </message>
    <message>
        <source>connection-type-bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-receiver-connected</source>
        <translation>Ei yhdistettyä vastaanotinta</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>Yhdistä enintään 6 Quen-laitetta</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>Yhdistä enintään 6 Varrow-laitetta</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>Yhdistä laite</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>Vastaanotin on täynnä. Enempää laitteita ei voi liittää!</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Bluetooth on päällä</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Bluetooth on pois päältä</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>Useita Quen-vastaanottimia havaittu</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>Tiesitkö, että voit liittää enintään 6 Quen-laitetta yhteen Quen-vastaanottimeen?</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>Useita Varrow-vastaanottimia havaittu</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>Tiesitkö, että voit liittää enintään 6 Varrow-laitetta yhteen Varrow-vastaanottimeen?</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::discovered_device_list_widget</name>
    <message>
        <source>connect-button</source>
        <translation>YHDISTÄ</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::paired_device_list_widget</name>
    <message>
        <source>device-disconnected</source>
        <translation>Ei aktiivinen</translation>
    </message>
    <message>
        <source>device-connected-with-receiver</source>
        <translation>Yhdistetty: %1</translation>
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
        <translation>SYÖTÄ</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::two_button_pairing_widget</name>
    <message>
        <source>click-left-and-right-button</source>
        <translation>NAPSAUTA VASENTA JA OIKEAA</translation>
    </message>
    <message>
        <source>click-right-button</source>
        <translation>NAPSAUTA OIKEAA</translation>
    </message>
    <message>
        <source>click-left-button</source>
        <translation>NAPSAUTA VASENTA</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::settings_widget</name>
    <message>
        <source>ombi-connect</source>
        <translation>Ombi Quen App – versio %1</translation>
    </message>
    <message>
        <source>check-for-update-button</source>
        <translation>TARKISTA PÄIVITYKSET</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>YRITÄ UUDELLEEN</translation>
    </message>
    <message>
        <source>restart-to-update-button</source>
        <translation>ASENNA JA KÄYNNISTÄ UUDELLEEN</translation>
    </message>
    <message>
        <source>automatically-install-update-title</source>
        <translation>Tarkista päivitykset automaattisesti</translation>
    </message>
    <message>
        <source>language-title</source>
        <translation>Kieli</translation>
    </message>
    <message>
        <source>language-use-system-language</source>
        <translation>Käytä järjestelmän kieltä</translation>
    </message>
    <message>
        <source>share-usage-data-title</source>
        <translation>Jaa diagnostiikka- ja käyttötietoja</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>Auta meitä parantamaan tuotteitamme ja palveluitamme lähettämällä diagnostiikka- ja käyttötietoja automaattisesti. Lue lisää &lt;a href=&quot;%1&quot;&gt;tietosuojakäytännöstämme&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>Käyttöoikeussopimus</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. Kaikki oikeudet pidätetään. Ombi, Quen, Halcyn ja Varrow ovat Ombin tavaramerkkejä tai rekisteröityjä tavaramerkkejä Yhdysvalloissa ja muissa maissa. Kaikki muut tavaramerkit ovat omistajiensa omaisuutta.</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>Tarkistetaan päivityksiä...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>Sinulla on uusin versio. &lt;a href=&quot;%1&quot;&gt;Katso julkaisutiedot&lt;/a&gt;</translation>
    </message>
    <message>
        <source>automatic-update-turned-off</source>
        <translation>Automaattinen päivitys on pois päältä.</translation>
    </message>
    <message>
        <source>new-app-version-available</source>
        <translation>Uusi versio on saatavilla (%1). &lt;a href=&quot;%2&quot;&gt;Katso uutuudet&lt;/a&gt;</translation>
    </message>
    <message>
        <source>failed-to-download</source>
        <translation>&lt;span style=&quot;color: #FF2947;&quot;&gt;Lataus epäonnistui, yritä uudelleen&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>Ladataan versiota %1 (%2)</translation>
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
        <translation>Sulje sovellus</translation>
    </message>
</context>
</TS>
