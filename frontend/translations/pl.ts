<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl_PL" sourcelanguage="en">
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
        <translation>Ustawienia</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>Zamknij aplikację</translation>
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
        <translation>ZAINSTALUJ I URUCHOM PONOWNIE</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>yes-share-button</source>
        <translation>TAK, UDOSTĘPNIJ</translation>
    </message>
    <message>
        <source>no-thanks-button</source>
        <translation>NIE, DZIĘKUJĘ</translation>
    </message>
    <message>
        <source>add-device-button</source>
        <translation>DODAJ URZĄDZENIE</translation>
    </message>
    <message>
        <source>add-new-device-button</source>
        <translation>DODAJ NOWE URZĄDZENIE</translation>
    </message>
    <message>
        <source>stop-searching-button</source>
        <translation>ZATRZYMAJ WYSZUKIWANIE</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>SZUKAJ PONOWNIE</translation>
    </message>
    <message>
        <source>cancel-button</source>
        <translation>ANULUJ</translation>
    </message>
    <message>
        <source>continue-button</source>
        <translation>DALEJ</translation>
    </message>
    <message>
        <source>select-connection-type-description</source>
        <translation>Na naszej &lt;a href=&quot;%1&quot;&gt;stronie pomocy&lt;/a&gt; sprawdzisz, z którym odbiornikiem jest zgodne Twoje urządzenie.</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>Udostępniaj dane diagnostyczne i dane o użyciu</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>Pomóż nam ulepszać nasze produkty i usługi, automatycznie wysyłając dane diagnostyczne i dane o użyciu. Wybór możesz w każdej chwili zmienić w ustawieniach aplikacji. Więcej informacji w naszej &lt;a href=&quot;%1&quot;&gt;polityce prywatności&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>Brak połączonych urządzeń</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Połącz urządzenie przez Bluetooth lub jeden z naszych odbiorników</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>Wybierz typ połączenia</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>Wyszukiwanie urządzeń...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>Przytrzymaj, aby połączyć</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>Przytrzymaj przycisk łączenia na urządzeniu przez 3 sekundy, aby włączyć tryb parowania</translation>
    </message>
    <message>
        <source>no-device-found-title</source>
        <translation>Nie znaleziono urządzenia</translation>
    </message>
    <message>
        <source>no-device-in-range-title</source>
        <translation>Nie można znaleźć urządzenia</translation>
    </message>
    <message>
        <source>no-device-in-range-description</source>
        <translation>Ponownie włącz tryb parowania na urządzeniu i wyszukaj jeszcze raz. Jeśli nadal nie można go znaleźć, odwiedź naszą &lt;a href=&quot;%1&quot;&gt;stronę pomocy&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>one-device-found-title</source>
        <translation>Znaleziono 1 urządzenie</translation>
    </message>
    <message numerus="yes">
        <source>more-than-one-device-found-title</source>
        <translation>
            <numerusform>Znaleziono %1 urządzenie</numerusform>
            <numerusform>Znaleziono %1 urządzenia</numerusform>
            <numerusform>Znaleziono %1 urządzeń</numerusform>
        </translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-title</source>
        <translation>Wykryto mysz %1</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>Potwierdź, że to Twoja mysz, poruszając nią kursorem.</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-yes-button</source>
        <translation>POTWIERDŹ</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-no-button</source>
        <translation>ANULUJ</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-title</source>
        <translation>Wykryto klawiaturę %1</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-description</source>
        <translation>Potwierdź, że to Twoja klawiatura, pisząc na niej.</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-yes-button</source>
        <translation>POTWIERDŹ</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-no-button</source>
        <translation>ANULUJ</translation>
    </message>
    <message>
        <source>device-connected-title</source>
        <translation>Urządzenie połączone</translation>
    </message>
    <message>
        <source>device-connected-description</source>
        <translation>Urządzenie zostało połączone z odbiornikiem Ombi Quen</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>Urządzenie zostało połączone z odbiornikiem Ombi Varrow</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>Urządzenie zostało połączone z odbiornikiem USB Ombi</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>Zweryfikuj urządzenie</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>Zweryfikuj urządzenie</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;Postępuj zgodnie z instrukcjami&lt;/b&gt; i klikaj przyciski myszy, aby zweryfikować to urządzenie.</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>&lt;b&gt;Wpisz poniższe cyfry&lt;/b&gt; na klawiaturze, a następnie naciśnij &lt;b&gt;Enter&lt;/b&gt;, aby zweryfikować to urządzenie.</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>Uruchom urządzenie ponownie</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>Wyłącz urządzenie i włącz je ponownie, aby je połączyć.</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>Przekroczono czas</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>Sesja wygasła z powodu braku aktywności.&lt;br/&gt; Spróbuj ponownie.</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>Nie udało się zweryfikować urządzenia</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>Wygląda na to, że kliknięto nie ten przycisk i nie udało się&lt;br/&gt; zweryfikować urządzenia</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>Wygląda na to, że wpisano błędne znaki i nie udało się&lt;br/&gt; zweryfikować urządzenia</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>Sesja wygasła z powodu braku aktywności.&lt;br/&gt; Pomoc znajdziesz na naszej &lt;a href=&quot;%1&quot;&gt;stronie pomocy&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>Błąd parowania</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>Nie udało się sparować urządzenia.&lt;br/&gt; Spróbuj ponownie.</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>Nieobsługiwane urządzenie</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>Urządzenie, które próbujesz sparować, nie jest zgodne.&lt;br/&gt; Spróbuj z obsługiwanym urządzeniem.</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>Brak miejsca w odbiorniku</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>Odbiornik osiągnął limit urządzeń.&lt;br/&gt; Usuń urządzenie, aby kontynuować.</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>Żywotność wyczerpana</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>Odbiornika nie można użyć do sparowania nowego urządzenia,&lt;br/&gt; bo osiągnął limit cykli kasowania/zapisu.&lt;br/&gt; Podłącz nowy odbiornik, aby kontynuować.</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>SPRÓBUJ PONOWNIE</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>Wymagany dostęp do monitorowania wejścia</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>Nadaj uprawnienie do monitorowania wejścia</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>OTWÓRZ MONITOROWANIE WEJŚCIA</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>Wybierz Ombi Quen w menu Monitorowanie wejścia i naciśnij &lt;b&gt;„Zakończ teraz”&lt;/b&gt;, gdy pojawi się prośba o uprawnienie.</translation>
    </message>
    <message>
        <source>bluetooth-permission-header</source>
        <translation>Wymagane uprawnienie Bluetooth</translation>
    </message>
    <message>
        <source>bluetooth-permission-title</source>
        <translation>Nadaj uprawnienie Bluetooth</translation>
    </message>
    <message>
        <source>bluetooth-permission-button</source>
        <translation>OTWÓRZ PANEL BLUETOOTH</translation>
    </message>
    <message>
        <source>bluetooth-permission-description</source>
        <translation>Wybierz Ombi Quen w menu Bluetooth i naciśnij &lt;b&gt;„Zakończ i otwórz ponownie”&lt;/b&gt;, gdy pojawi się prośba o uprawnienie.</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>Ustawienia</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>Nie można użyć aplikacji!</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>Brakuje wymaganych składników. Zainstaluj aplikację ponownie.</translation>
    </message>
    <message>
        <source>quit-button</source>
        <translation>Zakończ</translation>
    </message>
    <message>
        <source>install-update-notification-title</source>
        <translation>Dostępna jest nowa aktualizacja</translation>
    </message>
    <message>
        <source>install-update-notification-description</source>
        <translation>Kliknij poniżej przycisk Zainstaluj i uruchom ponownie, aby zainstalować aktualizację</translation>
    </message>
    <message>
        <source>install-update-title</source>
        <translation>Dostępna jest nowa aktualizacja oprogramowania.&lt;br/&gt; Czy chcesz ją zainstalować?</translation>
    </message>
    <message>
        <source>install-confirm-yes-button</source>
        <translation>ZAINSTALUJ I URUCHOM PONOWNIE</translation>
    </message>
    <message>
        <source>install-confirm-no-button</source>
        <translation>JESZCZE NIE</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>device-notification-title</source>
        <translation>Połączono nowe urządzenie: %1</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>Kliknij, aby zobaczyć stan urządzenia</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>Przerwać parowanie?</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>Za chwilę przerwiesz parowanie urządzenia</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>PRZERWIJ PAROWANIE</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>KONTYNUUJ PAROWANIE</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>Rozparować %1&lt;br/&gt; z %2?</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>TAK, ROZPARUJ</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>Nie znaleziono programu ustawień Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>Zainstaluj ustawienia Bluetooth swojego pulpitu albo podaj polecenie, które je otwiera, w %1 pliku wdrożenia %2.</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::connection_list_widget</name>
    <message>
        <source>connection-type-quen</source>
        <translation>Odbiornik Ombi Quen</translation>
    </message>
    <message>
        <source>connection-type-varrow</source>
        <translation>Odbiornik Ombi Varrow</translation>
    </message>
    <message>
        <source>connection-type-non-varrow</source>
        <translation>Odbiornik USB Ombi</translation>
    </message>
    <message>
        <source>connection-type-bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-receiver-connected</source>
        <translation>Brak podłączonego odbiornika</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>Połącz do 6 urządzeń Quen</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>Połącz do 6 urządzeń Varrow</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>Połącz urządzenie</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>Odbiornik jest pełny. Nie można sparować więcej urządzeń!</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Bluetooth jest włączony</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Bluetooth jest wyłączony</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>Wykryto kilka odbiorników Quen</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>Czy wiesz, że z jednym odbiornikiem Quen możesz sparować do 6 urządzeń Quen?</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>Wykryto kilka odbiorników Varrow</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>Czy wiesz, że z jednym odbiornikiem Varrow możesz sparować do 6 urządzeń Varrow?</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::discovered_device_list_widget</name>
    <message>
        <source>connect-button</source>
        <translation>POŁĄCZ</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::paired_device_list_widget</name>
    <message>
        <source>device-disconnected</source>
        <translation>Nieaktywne</translation>
    </message>
    <message>
        <source>device-connected-with-receiver</source>
        <translation>Połączono z: %1</translation>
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
        <translation>ZATWIERDŹ</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::two_button_pairing_widget</name>
    <message>
        <source>click-left-and-right-button</source>
        <translation>KLIKNIJ LEWYM I PRAWYM</translation>
    </message>
    <message>
        <source>click-right-button</source>
        <translation>KLIKNIJ PRAWYM</translation>
    </message>
    <message>
        <source>click-left-button</source>
        <translation>KLIKNIJ LEWYM</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::settings_widget</name>
    <message>
        <source>ombi-connect</source>
        <translation>Ombi Quen App – wersja %1</translation>
    </message>
    <message>
        <source>check-for-update-button</source>
        <translation>SPRAWDŹ AKTUALIZACJE</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>SPRÓBUJ PONOWNIE</translation>
    </message>
    <message>
        <source>restart-to-update-button</source>
        <translation>ZAINSTALUJ I URUCHOM PONOWNIE</translation>
    </message>
    <message>
        <source>automatically-install-update-title</source>
        <translation>Automatycznie sprawdzaj aktualizacje</translation>
    </message>
    <message>
        <source>language-title</source>
        <translation>Język</translation>
    </message>
    <message>
        <source>language-use-system-language</source>
        <translation>Użyj języka systemu</translation>
    </message>
    <message>
        <source>share-usage-data-title</source>
        <translation>Udostępniaj dane diagnostyczne i dane o użyciu</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>Pomóż nam ulepszać nasze produkty i usługi, automatycznie wysyłając dane diagnostyczne i dane o użyciu. Więcej informacji w naszej &lt;a href=&quot;%1&quot;&gt;polityce prywatności&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>Umowa licencyjna użytkownika końcowego</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. Wszelkie prawa zastrzeżone. Ombi, Quen, Halcyn i Varrow są znakami towarowymi lub zastrzeżonymi znakami towarowymi firmy Ombi w Stanach Zjednoczonych i innych krajach. Wszystkie inne znaki towarowe należą do ich właścicieli.</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>Sprawdzanie aktualizacji...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>Masz najnowszą wersję. &lt;a href=&quot;%1&quot;&gt;Zobacz informacje o wersji&lt;/a&gt;</translation>
    </message>
    <message>
        <source>automatic-update-turned-off</source>
        <translation>Automatyczna aktualizacja jest wyłączona.</translation>
    </message>
    <message>
        <source>new-app-version-available</source>
        <translation>Dostępna jest nowa wersja (%1). &lt;a href=&quot;%2&quot;&gt;Zobacz nowości&lt;/a&gt;</translation>
    </message>
    <message>
        <source>failed-to-download</source>
        <translation>&lt;span style=&quot;color: #FF2947;&quot;&gt;Pobieranie nie powiodło się, spróbuj ponownie&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>Pobieranie wersji %1 (%2)</translation>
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
        <translation>Zamknij aplikację</translation>
    </message>
</context>
</TS>
