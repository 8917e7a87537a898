<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU" sourcelanguage="en">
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
        <translation>Настройки</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>Выйти из приложения</translation>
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
        <translation>УСТАНОВИТЬ И ПЕРЕЗАПУСТИТЬ</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>yes-share-button</source>
        <translation>ДА, ОТПРАВЛЯТЬ</translation>
    </message>
    <message>
        <source>no-thanks-button</source>
        <translation>НЕТ, СПАСИБО</translation>
    </message>
    <message>
        <source>add-device-button</source>
        <translation>ДОБАВИТЬ УСТРОЙСТВО</translation>
    </message>
    <message>
        <source>add-new-device-button</source>
        <translation>ДОБАВИТЬ НОВОЕ УСТРОЙСТВО</translation>
    </message>
    <message>
        <source>stop-searching-button</source>
        <translation>ОСТАНОВИТЬ ПОИСК</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>ИСКАТЬ СНОВА</translation>
    </message>
    <message>
        <source>cancel-button</source>
        <translation>ОТМЕНА</translation>
    </message>
    <message>
        <source>continue-button</source>
        <translation>ПРОДОЛЖИТЬ</translation>
    </message>
    <message>
        <source>select-connection-type-description</source>
        <translation>На нашем &lt;a href=&quot;%1&quot;&gt;сайте поддержки&lt;/a&gt; можно узнать, с каким приёмником совместимо ваше устройство.</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>Отправлять диагностические данные и данные об использовании</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>Помогите нам улучшить наши продукты и услуги, автоматически отправляя диагностические данные и данные об использовании. Этот выбор можно изменить в любое время в настройках приложения. Подробнее в нашей &lt;a href=&quot;%1&quot;&gt;политике конфиденциальности&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>Нет подключённых устройств</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Подключите устройство по Bluetooth или через один из наших приёмников</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>Выберите тип подключения</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>Поиск устройств...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>Нажмите и удерживайте для подключения</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>Нажмите и удерживайте кнопку подключения на устройстве 3 секунды, чтобы перевести его в режим сопряжения</translation>
    </message>
    <message>
        <source>no-device-found-title</source>
        <translation>Устройство не найдено</translation>
    </message>
    <message>
        <source>no-device-in-range-title</source>
        <translation>Не удалось найти устройство</translation>
    </message>
    <message>
        <source>no-device-in-range-description</source>
        <translation>Снова переведите устройство в режим сопряжения и повторите поиск. Если его по-прежнему не удаётся найти, посетите наш &lt;a href=&quot;%1&quot;&gt;сайт поддержки&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>one-device-found-title</source>
        <translation>Найдено 1 устройство</translation>
    </message>
    <message numerus="yes">
        <source>more-than-one-device-found-title</source>
        <translation>
            <numerusform>Найдено %1 устройство</numerusform>
            <numerusform>Найдено %1 устройства</numerusform>
            <numerusform>Найдено %1 устройств</numerusform>
        </translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-title</source>
        <translation>Обнаружена мышь %1</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>Подтвердите, что это ваша мышь, переместив ею курсор.</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-yes-button</source>
        <translation>ПОДТВЕРДИТЬ</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-no-button</source>
        <translation>ОТМЕНА</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-title</source>
        <translation>Обнаружена клавиатура %1</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-description</source>
        <translation>Подтвердите, что это ваша клавиатура, напечатав что-нибудь на ней.</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-yes-button</source>
        <translation>ПОДТВЕРДИТЬ</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-no-button</source>
        <translation>ОТМЕНА</translation>
    </message>
    <message>
        <source>device-connected-title</source>
        <translation>Устройство подключено</translation>
    </message>
    <message>
        <source>device-connected-description</source>
        <translation>Ваше устройство успешно подключено к приёмнику Ombi Quen</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>Ваше устройство успешно подключено к приёмнику Ombi Varrow</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>Ваше устройство успешно подключено к USB-приёмнику Ombi</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>Проверьте устройство</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>Проверьте устройство</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;Следуйте инструкциям&lt;/b&gt; и нажимайте кнопки мыши, чтобы проверить это устройство.</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>&lt;b&gt;Введите следующие цифры&lt;/b&gt; на клавиатуре и нажмите &lt;b&gt;Enter&lt;/b&gt;, чтобы проверить это устройство.</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>Перезапустите устройство</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>Выключите и снова включите устройство, чтобы подключить его.</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>Время истекло</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>Сеанс завершён из-за бездействия.&lt;br/&gt; Попробуйте ещё раз.</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>Не удалось проверить устройство</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>Похоже, вы нажали не ту кнопку, и нам не удалось&lt;br/&gt; проверить устройство</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>Похоже, вы ошиблись при вводе, и нам не удалось&lt;br/&gt; проверить устройство</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>Сеанс завершён из-за бездействия.&lt;br/&gt; Помощь — на нашем &lt;a href=&quot;%1&quot;&gt;сайте поддержки&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>Ошибка сопряжения</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>Не удалось выполнить сопряжение устройства.&lt;br/&gt; Попробуйте ещё раз.</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>Устройство не поддерживается</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>Устройство, которое вы пытаетесь подключить, несовместимо.&lt;br/&gt; Попробуйте поддерживаемое устройство.</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>В приёмнике нет свободного места</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>Достигнут предел устройств приёмника.&lt;br/&gt; Удалите устройство, чтобы продолжить.</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>Ресурс исчерпан</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>Приёмник нельзя использовать для сопряжения нового устройства,&lt;br/&gt; так как исчерпан ресурс циклов стирания/записи.&lt;br/&gt; Подключите новый приёмник, чтобы продолжить.</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>ПОВТОРИТЬ</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>Нужно разрешение на мониторинг ввода</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>Дайте разрешение на мониторинг ввода</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>ОТКРЫТЬ МОНИТОРИНГ ВВОДА</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>Выберите Ombi Quen в меню «Мониторинг ввода» и при запросе нажмите &lt;b&gt;«Завершить»&lt;/b&gt;, чтобы дать разрешение.</translation>
    </message>
    <message>
        <source>bluetooth-permission-header</source>
        <translation>Нужно разрешение Bluetooth</translation>
    </message>
    <message>
        <source>bluetooth-permission-title</source>
        <translation>Дайте разрешение Bluetooth</translation>
    </message>
    <message>
        <source>bluetooth-permission-button</source>
        <translation>ОТКРЫТЬ ПАНЕЛЬ BLUETOOTH</translation>
    </message>
    <message>
        <source>bluetooth-permission-description</source>
        <translation>Выберите Ombi Quen в меню Bluetooth и при запросе нажмите &lt;b&gt;«Завершить и открыть снова»&lt;/b&gt;, чтобы дать разрешение.</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>Приложение нельзя использовать!</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>Отсутствуют некоторые необходимые компоненты. Переустановите приложение.</translation>
    </message>
    <message>
        <source>quit-button</source>
        <translation>Выйти</translation>
    </message>
    <message>
        <source>install-update-notification-title</source>
        <translation>Доступно обновление ПО</translation>
    </message>
    <message>
        <source>install-update-notification-description</source>
        <translation>Нажмите кнопку «Установить и перезапустить» ниже, чтобы установить обновление</translation>
    </message>
    <message>
        <source>install-update-title</source>
        <translation>Доступно новое обновление ПО.&lt;br/&gt; Установить его?</translation>
    </message>
    <message>
        <source>install-confirm-yes-button</source>
        <translation>УСТАНОВИТЬ И ПЕРЕЗАПУСТИТЬ</translation>
    </message>
    <message>
        <source>install-confirm-no-button</source>
        <translation>НЕ СЕЙЧАС</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>device-notification-title</source>
        <translation>Подключено новое устройство: %1</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>Нажмите, чтобы увидеть состояние устройства</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>Прервать сопряжение?</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>Вы собираетесь прервать сопряжение устройства</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>ПРЕРВАТЬ СОПРЯЖЕНИЕ</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>ПРОДОЛЖИТЬ СОПРЯЖЕНИЕ</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>Отключить %1&lt;br/&gt; от %2?</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>ДА, ОТКЛЮЧИТЬ</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>Программа настроек Bluetooth не найдена</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>Установите настройки Bluetooth вашего рабочего стола или укажите команду, которая их открывает, в %1 файла развёртывания %2.</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::connection_list_widget</name>
    <message>
        <source>connection-type-quen</source>
        <translation>Приёмник Ombi Quen</translation>
    </message>
    <message>
        <source>connection-type-varrow</source>
        <translation>Приёмник Ombi Varrow</translation>
    </message>
    <message>
        <source>connection-type-non-varrow</source>
        <translation>USB-приёмник Ombi</translation>
    </message>
    <message>
        <source>connection-type-bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-receiver-connected</source>
        <translation>Приёмник не подключён</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>Подключите до 6 устройств Quen</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>Подключите до 6 устройств Varrow</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>Подключить устройство</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>Приёмник заполнен. Больше устройств подключить нельзя!</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Bluetooth включён</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Bluetooth выключен</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>Обнаружено несколько приёмников Quen</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>Знаете ли вы, что к одному приёмнику Quen можно подключить до 6 устройств Quen?</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>Обнаружено несколько приёмников Varrow</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>Знаете ли вы, что к одному приёмнику Varrow можно подключить до 6 устройств Varrow?</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::discovered_device_list_widget</name>
    <message>
        <source>connect-button</source>
        <translation>ПОДКЛЮЧИТЬ</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::paired_device_list_widget</name>
    <message>
        <source>device-disconnected</source>
        <translation>Неактивно</translation>
    </message>
    <message>
        <source>device-connected-with-receiver</source>
        <translation>Подключено к %1</translation>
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
        <translation>ВВОД</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::two_button_pairing_widget</name>
    <message>
        <source>click-left-and-right-button</source>
        <translation>НАЖМИТЕ ЛЕВУЮ И ПРАВУЮ</translation>
    </message>
    <message>
        <source>click-right-button</source>
        <translation>НАЖМИТЕ ПРАВУЮ</translation>
    </message>
    <message>
        <source>click-left-button</source>
        <translation>НАЖМИТЕ ЛЕВУЮ</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::settings_widget</name>
    <message>
        <source>ombi-connect</source>
        <translation>Ombi Quen App — версия %1</translation>
    </message>
    <message>
        <source>check-for-update-button</source>
        <translation>ПРОВЕРИТЬ ОБНОВЛЕНИЯ</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>ПОВТОРИТЬ</translation>
    </message>
    <message>
        <source>restart-to-update-button</source>
        <translation>УСТАНОВИТЬ И ПЕРЕЗАПУСТИТЬ</translation>
    </message>
    <message>
        <source>automatically-install-update-title</source>
        <translation>Автоматически проверять обновления</translation>
    </message>
    <message>
        <source>language-title</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>language-use-system-language</source>
        <translation>Язык системы</translation>
    </message>
    <message>
        <source>share-usage-data-title</source>
        <translation>Отправлять диагностические данные и данные об использовании</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>Помогите нам улучшить наши продукты и услуги, автоматически отправляя диагностические данные и данные об использовании. Подробнее в нашей &lt;a href=&quot;%1&quot;&gt;политике конфиденциальности&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>Лицензионное соглашение</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. Все права защищены. Ombi, Quen, Halcyn и Varrow — товарные знаки или зарегистрированные товарные знаки Ombi в США и других странах. Все остальные товарные знаки принадлежат их владельцам.</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>Проверка обновлений...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>У вас последняя версия. &lt;a href=&quot;%1&quot;&gt;Примечания к выпуску&lt;/a&gt;</translation>
    </message>
    <message>
        <source>automatic-update-turned-off</source>
        <translation>Автоматическое обновление выключено.</translation>
    </message>
    <message>
        <source>new-app-version-available</source>
        <translation>Доступна новая версия (%1). &lt;a href=&quot;%2&quot;&gt;Что нового&lt;/a&gt;</translation>
    </message>
    <message>
        <source>failed-to-download</source>
        <translation>&lt;span style=&quot;color: #FF2947;&quot;&gt;Ошибка загрузки, попробуйте ещё раз&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>Загрузка версии %1 (%2)</translation>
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
        <translation>Выйти из приложения</translation>
    </message>
</context>
</TS>
