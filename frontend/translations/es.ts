<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES" sourcelanguage="en">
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
        <translation>Configuración</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>Salir de la app</translation>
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
        <translation>INSTALAR Y REINICIAR</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>yes-share-button</source>
        <translation>SÍ, COMPARTIR</translation>
    </message>
    <message>
        <source>no-thanks-button</source>
        <translation>NO, GRACIAS</translation>
    </message>
    <message>
        <source>add-device-button</source>
        <translation>AÑADIR DISPOSITIVO</translation>
    </message>
    <message>
        <source>add-new-device-button</source>
        <translation>AÑADIR NUEVO DISPOSITIVO</translation>
    </message>
    <message>
        <source>stop-searching-button</source>
        <translation>DETENER BÚSQUEDA</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>BUSCAR DE NUEVO</translation>
    </message>
    <message>
        <source>cancel-button</source>
        <translation>CANCELAR</translation>
    </message>
    <message>
        <source>continue-button</source>
        <translation>CONTINUAR</translation>
    </message>
    <message>
        <source>select-connection-type-description</source>
        <translation>Consulta nuestro &lt;a href=&quot;%1&quot;&gt;sitio de asistencia&lt;/a&gt; para saber con qué receptor es compatible tu dispositivo.</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>Compartir datos de diagnóstico y uso</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>Ayúdanos a mejorar nuestros productos y servicios enviando automáticamente datos de diagnóstico y uso. Puedes cambiar tu preferencia en cualquier momento en la configuración de la app. Más información en nuestra &lt;a href=&quot;%1&quot;&gt;política de privacidad&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>No hay dispositivos conectados</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Conecta tu dispositivo por Bluetooth o con uno de nuestros receptores</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>Selecciona el tipo de conexión</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>Buscando dispositivos...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>Mantén pulsado para conectar</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>Mantén pulsado el botón de conexión de tu dispositivo durante 3 segundos para ponerlo en modo de emparejamiento</translation>
    </message>
    <message>
        <source>no-device-found-title</source>
        <translation>No se encontró ningún dispositivo</translation>
    </message>
    <message>
        <source>no-device-in-range-title</source>
        <translation>No se puede encontrar un dispositivo</translation>
    </message>
    <message>
        <source>no-device-in-range-description</source>
        <translation>Vuelve a poner tu dispositivo en modo de emparejamiento y busca de nuevo. Si sigue sin aparecer, visita nuestro &lt;a href=&quot;%1&quot;&gt;sitio de asistencia&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>one-device-found-title</source>
        <translation>1 dispositivo encontrado</translation>
    </message>
    <message numerus="yes">
        <source>more-than-one-device-found-title</source>
        <translation>
            <numerusform>%1 dispositivo encontrado</numerusform>
            <numerusform>%1 dispositivos encontrados</numerusform>
        </translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-title</source>
        <translation>Ratón %1 detectado</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>Confirma que es tu ratón moviendo el cursor con él.</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-yes-button</source>
        <translation>CONFIRMAR</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-no-button</source>
        <translation>CANCELAR</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-title</source>
        <translation>Teclado %1 detectado</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-description</source>
        <translation>Confirma que es tu teclado escribiendo con él.</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-yes-button</source>
        <translation>CONFIRMAR</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-no-button</source>
        <translation>CANCELAR</translation>
    </message>
    <message>
        <source>device-connected-title</source>
        <translation>Dispositivo conectado</translation>
    </message>
    <message>
        <source>device-connected-description</source>
        <translation>Tu dispositivo se ha conectado correctamente a tu receptor Ombi Quen</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>Tu dispositivo se ha conectado correctamente a tu receptor Ombi Varrow</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>Tu dispositivo se ha conectado correctamente a tu receptor USB Ombi</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>Verifica tu dispositivo</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>Verifica tu dispositivo</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;Sigue las instrucciones&lt;/b&gt; y haz clic con los botones de tu ratón para verificar este dispositivo.</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>&lt;b&gt;Escribe los siguientes números&lt;/b&gt; en tu teclado y pulsa &lt;b&gt;Intro&lt;/b&gt; para verificar este dispositivo.</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>Reinicia tu dispositivo</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>Apaga tu dispositivo y vuelve a encenderlo para conectarlo.</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>Tiempo agotado</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>Tu sesión ha caducado por inactividad.&lt;br/&gt; Inténtalo de nuevo.</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>No se pudo verificar el dispositivo</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>Parece que hiciste clic en un botón equivocado y no pudimos&lt;br/&gt; verificar tu dispositivo</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>Parece que escribiste mal y no pudimos&lt;br/&gt; verificar tu dispositivo</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>Tu sesión ha caducado por inactividad.&lt;br/&gt; Para obtener ayuda, visita nuestro &lt;a href=&quot;%1&quot;&gt;sitio de asistencia&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>Error de emparejamiento</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>No pudimos emparejar tu dispositivo.&lt;br/&gt; Inténtalo de nuevo.</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>Dispositivo no compatible</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>El dispositivo que intentas emparejar no es compatible.&lt;br/&gt; Prueba con un dispositivo compatible.</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>No queda espacio en el receptor</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>El receptor ha alcanzado su límite de dispositivos.&lt;br/&gt; Quita un dispositivo para continuar.</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>Vida útil agotada</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>El receptor no puede emparejar un nuevo dispositivo&lt;br/&gt; porque ha alcanzado su límite de ciclos de borrado/escritura.&lt;br/&gt; Conecta un receptor nuevo para continuar.</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>REINTENTAR</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>Se necesita permiso de supervisión de entrada</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>Concede el permiso de monitorización de entrada</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>ABRIR MONITORIZACIÓN DE ENTRADA</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>Selecciona Ombi Quen en el menú Monitorización de entrada y pulsa &lt;b&gt;«Salir ahora»&lt;/b&gt; cuando se te pida para conceder el permiso.</translation>
    </message>
    <message>
        <source>bluetooth-permission-header</source>
        <translation>Se necesita permiso de Bluetooth</translation>
    </message>
    <message>
        <source>bluetooth-permission-title</source>
        <translation>Concede el permiso de Bluetooth</translation>
    </message>
    <message>
        <source>bluetooth-permission-button</source>
        <translation>ABRIR PANEL DE BLUETOOTH</translation>
    </message>
    <message>
        <source>bluetooth-permission-description</source>
        <translation>Selecciona Ombi Quen en el menú Bluetooth y pulsa &lt;b&gt;«Salir y volver a abrir»&lt;/b&gt; cuando se te pida para conceder el permiso.</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>Configuración</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>¡No se puede usar la app!</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>Faltan componentes necesarios. Vuelve a instalar la aplicación.</translation>
    </message>
    <message>
        <source>quit-button</source>
        <translation>Salir</translation>
    </message>
    <message>
        <source>install-update-notification-title</source>
        <translation>Nueva actualización de software disponible</translation>
    </message>
    <message>
        <source>install-update-notification-description</source>
        <translation>Haz clic en el botón Instalar y reiniciar para instalar la nueva actualización</translation>
    </message>
    <message>
        <source>install-update-title</source>
        <translation>Hay una nueva actualización de software.&lt;br/&gt; ¿Quieres instalarla?</translation>
    </message>
    <message>
        <source>install-confirm-yes-button</source>
        <translation>INSTALAR Y REINICIAR</translation>
    </message>
    <message>
        <source>install-confirm-no-button</source>
        <translation>AHORA NO</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>device-notification-title</source>
        <translation>Nuevo %1 conectado</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>Haz clic para ver el estado del dispositivo</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>¿Cancelar el emparejamiento?</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>Estás a punto de cancelar el emparejamiento de tu dispositivo</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>CANCELAR EMPAREJAMIENTO</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>SEGUIR EMPAREJANDO</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>¿Desemparejar %1&lt;br/&gt; de %2?</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>SÍ, DESEMPAREJAR</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>No se encontró ningún programa de ajustes de Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>Instale la configuración de Bluetooth de su escritorio o indique el comando que la abre en %1 del archivo de implementación %2.</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::connection_list_widget</name>
    <message>
        <source>connection-type-quen</source>
        <translation>Receptor Ombi Quen</translation>
    </message>
    <message>
        <source>connection-type-varrow</source>
        <translation>Receptor Ombi Varrow</translation>
    </message>
    <message>
        <source>connection-type-non-varrow</source>
        <translation>Receptor USB Ombi</translation>
    </message>
    <message>
        <source>connection-type-bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-receiver-connected</source>
        <translation>Ningún receptor conectado</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>Conecta hasta 6 dispositivos Quen</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>Conecta hasta 6 dispositivos Varrow</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>Conectar dispositivo</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>El receptor está lleno. ¡No se pueden emparejar más dispositivos!</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Bluetooth activado</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Bluetooth desactivado</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>Varios receptores Quen detectados</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>¿Sabías que puedes emparejar hasta 6 dispositivos Quen con un solo receptor Quen?</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>Varios receptores Varrow detectados</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>¿Sabías que puedes emparejar hasta 6 dispositivos Varrow con un solo receptor Varrow?</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::discovered_device_list_widget</name>
    <message>
        <source>connect-button</source>
        <translation>CONECTAR</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::paired_device_list_widget</name>
    <message>
        <source>device-disconnected</source>
        <translation>Inactivo</translation>
    </message>
    <message>
        <source>device-connected-with-receiver</source>
        <translation>Conectado con %1</translation>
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
        <translation>INTRO</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::two_button_pairing_widget</name>
    <message>
        <source>click-left-and-right-button</source>
        <translation>HAZ CLIC IZQUIERDO Y DERECHO</translation>
    </message>
    <message>
        <source>click-right-button</source>
        <translation>HAZ CLIC DERECHO</translation>
    </message>
    <message>
        <source>click-left-button</source>
        <translation>HAZ CLIC IZQUIERDO</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::settings_widget</name>
    <message>
        <source>ombi-connect</source>
        <translation>Ombi Quen App – Versión %1</translation>
    </message>
    <message>
        <source>check-for-update-button</source>
        <translation>BUSCAR ACTUALIZACIONES</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>REINTENTAR</translation>
    </message>
    <message>
        <source>restart-to-update-button</source>
        <translation>INSTALAR Y REINICIAR</translation>
    </message>
    <message>
        <source>automatically-install-update-title</source>
        <translation>Buscar actualizaciones automáticamente</translation>
    </message>
    <message>
        <source>language-title</source>
        <translation>Idioma</translation>
    </message>
    <message>
        <source>language-use-system-language</source>
        <translation>Usar el idioma del sistema</translation>
    </message>
    <message>
        <source>share-usage-data-title</source>
        <translation>Compartir datos de diagnóstico y uso</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>Ayúdanos a mejorar nuestros productos y servicios enviando automáticamente datos de diagnóstico y uso. Más información en nuestra &lt;a href=&quot;%1&quot;&gt;política de privacidad&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>Contrato de licencia de usuario final</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. Todos los derechos reservados. Ombi, Quen, Halcyn y Varrow son marcas comerciales o marcas registradas de Ombi en los Estados Unidos y en otros países. Las demás marcas pertenecen a sus respectivos propietarios.</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>Buscando actualizaciones...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>Tienes la versión más reciente. &lt;a href=&quot;%1&quot;&gt;Ver notas de la versión&lt;/a&gt;</translation>
    </message>
    <message>
        <source>automatic-update-turned-off</source>
        <translation>La actualización automática está desactivada.</translation>
    </message>
    <message>
        <source>new-app-version-available</source>
        <translation>Hay una nueva versión disponible (%1). &lt;a href=&quot;%2&quot;&gt;Ver novedades&lt;/a&gt;</translation>
    </message>
    <message>
        <source>failed-to-download</source>
        <translation>&lt;span style=&quot;color: #FF2947;&quot;&gt;Error en la descarga, inténtalo de nuevo&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>Descargando la versión %1 (%2)</translation>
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
        <translation>Salir de la app</translation>
    </message>
</context>
</TS>
