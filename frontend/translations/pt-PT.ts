<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_PT" sourcelanguage="en">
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
        <translation>Definições</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>Sair da aplicação</translation>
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
        <translation>INSTALAR E REINICIAR</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>yes-share-button</source>
        <translation>SIM, PARTILHAR</translation>
    </message>
    <message>
        <source>no-thanks-button</source>
        <translation>NÃO, OBRIGADO</translation>
    </message>
    <message>
        <source>add-device-button</source>
        <translation>ADICIONAR DISPOSITIVO</translation>
    </message>
    <message>
        <source>add-new-device-button</source>
        <translation>ADICIONAR NOVO DISPOSITIVO</translation>
    </message>
    <message>
        <source>stop-searching-button</source>
        <translation>PARAR PROCURA</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>PROCURAR NOVAMENTE</translation>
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
        <translation>Consulte o nosso &lt;a href=&quot;%1&quot;&gt;site de suporte&lt;/a&gt; para saber com qual recetor o seu dispositivo é compatível.</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>Partilhar dados de diagnóstico e uso</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>Ajude-nos a melhorar os nossos produtos e serviços enviando automaticamente dados de diagnóstico e uso. Pode alterar a sua preferência a qualquer momento nas definições da aplicação. Saiba mais na nossa &lt;a href=&quot;%1&quot;&gt;política de privacidade&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>Nenhum dispositivo ligado</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Ligue o seu dispositivo por Bluetooth ou por um dos nossos recetores</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>Selecione o tipo de ligação</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>A procurar dispositivos...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>Mantenha premido para ligar</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>Mantenha premido o botão de ligação do seu dispositivo durante 3 segundos para o colocar no modo de emparelhamento</translation>
    </message>
    <message>
        <source>no-device-found-title</source>
        <translation>Nenhum dispositivo encontrado</translation>
    </message>
    <message>
        <source>no-device-in-range-title</source>
        <translation>Não foi possível encontrar um dispositivo</translation>
    </message>
    <message>
        <source>no-device-in-range-description</source>
        <translation>Coloque o seu dispositivo no modo de emparelhamento e procure novamente. Se ainda não for encontrado, visite o nosso &lt;a href=&quot;%1&quot;&gt;site de suporte&lt;/a&gt;.</translation>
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
        <translation>Rato %1 detetado</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>Confirme que é o seu rato ao mover o cursor com ele.</translation>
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
        <translation>Teclado %1 detetado</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-description</source>
        <translation>Confirme que é o seu teclado ao escrever com ele.</translation>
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
        <translation>Dispositivo ligado</translation>
    </message>
    <message>
        <source>device-connected-description</source>
        <translation>O seu dispositivo foi ligado ao seu recetor Ombi Quen</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>O seu dispositivo foi ligado ao seu recetor Ombi Varrow</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>O seu dispositivo foi ligado ao seu recetor USB Ombi</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>Verifique o seu dispositivo</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>Verifique o seu dispositivo</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;Siga as instruções&lt;/b&gt; e clique nos botões do seu rato para verificar este dispositivo.</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>&lt;b&gt;Escreva os números a seguir&lt;/b&gt; no seu teclado e prima &lt;b&gt;Enter&lt;/b&gt; para verificar este dispositivo.</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>Reinicie o seu dispositivo</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>Desligue o seu dispositivo e volte a ligá-lo.</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>Tempo esgotado</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>A sua sessão expirou por inatividade.&lt;br/&gt; Tente novamente.</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>Falha ao verificar o dispositivo</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>Parece que clicou no botão errado e não foi possível&lt;br/&gt; verificar o seu dispositivo</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>Parece que escreveu mal e não foi possível&lt;br/&gt; verificar o seu dispositivo</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>A sua sessão expirou por inatividade.&lt;br/&gt; Para obter ajuda, visite o nosso &lt;a href=&quot;%1&quot;&gt;site de suporte&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>Erro de emparelhamento</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>Não foi possível emparelhar o seu dispositivo.&lt;br/&gt; Tente novamente.</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>Dispositivo incompatível</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>O dispositivo que está a tentar emparelhar não é compatível.&lt;br/&gt; Tente com um dispositivo compatível.</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>Sem espaço no recetor</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>O recetor atingiu o seu limite de dispositivos.&lt;br/&gt; Remova um dispositivo para continuar.</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>Vida útil esgotada</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>O recetor não pode emparelhar um novo dispositivo&lt;br/&gt; pois atingiu o limite de ciclos de apagamento/gravação.&lt;br/&gt; Ligue um novo recetor para continuar.</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>TENTAR NOVAMENTE</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>Permissão para monitorizar entrada necessária</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>Conceda permissão de monitorização de entrada</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>ABRIR MONITORIZAÇÃO DE ENTRADA</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>Selecione Ombi Quen no menu Monitorização de Entrada e prima &lt;b&gt;&apos;Sair agora&apos;&lt;/b&gt; quando solicitado para conceder a permissão.</translation>
    </message>
    <message>
        <source>bluetooth-permission-header</source>
        <translation>Permissão de Bluetooth necessária</translation>
    </message>
    <message>
        <source>bluetooth-permission-title</source>
        <translation>Conceda permissão de Bluetooth</translation>
    </message>
    <message>
        <source>bluetooth-permission-button</source>
        <translation>ABRIR PAINEL DO BLUETOOTH</translation>
    </message>
    <message>
        <source>bluetooth-permission-description</source>
        <translation>Selecione Ombi Quen no menu Bluetooth e prima &lt;b&gt;&apos;Sair e reabrir&apos;&lt;/b&gt; quando solicitado para conceder a permissão.</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>Definições</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>Não é possível usar a aplicação!</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>Faltam alguns componentes necessários. Reinstale a aplicação.</translation>
    </message>
    <message>
        <source>quit-button</source>
        <translation>Sair</translation>
    </message>
    <message>
        <source>install-update-notification-title</source>
        <translation>Nova atualização de software disponível</translation>
    </message>
    <message>
        <source>install-update-notification-description</source>
        <translation>Clique no botão Instalar e reiniciar abaixo para instalar a nova atualização</translation>
    </message>
    <message>
        <source>install-update-title</source>
        <translation>Uma nova atualização de software está disponível.&lt;br/&gt; Pretende instalá-la?</translation>
    </message>
    <message>
        <source>install-confirm-yes-button</source>
        <translation>INSTALAR E REINICIAR</translation>
    </message>
    <message>
        <source>install-confirm-no-button</source>
        <translation>AGORA NÃO</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>device-notification-title</source>
        <translation>Novo %1 ligado</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>Clique para ver o estado do dispositivo</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>Cancelar o emparelhamento?</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>Está prestes a cancelar o emparelhamento do seu dispositivo</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>CANCELAR EMPARELHAMENTO</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>CONTINUAR EMPARELHAMENTO</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>Desemparelhar %1&lt;br/&gt; de %2?</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>SIM, DESEMPARELHAR</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>Não foi encontrado nenhum programa de definições de Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>Instale as definições de Bluetooth do seu ambiente de trabalho ou indique o comando que as abre em %1 no ficheiro de implementação %2.</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::connection_list_widget</name>
    <message>
        <source>connection-type-quen</source>
        <translation>Recetor Ombi Quen</translation>
    </message>
    <message>
        <source>connection-type-varrow</source>
        <translation>Recetor Ombi Varrow</translation>
    </message>
    <message>
        <source>connection-type-non-varrow</source>
        <translation>Recetor USB Ombi</translation>
    </message>
    <message>
        <source>connection-type-bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-receiver-connected</source>
        <translation>Nenhum recetor ligado</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>Ligue até 6 dispositivos Quen</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>Ligue até 6 dispositivos Varrow</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>Ligar dispositivo</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>O recetor está cheio. Não é possível emparelhar mais dispositivos!</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Bluetooth ativado</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Bluetooth desativado</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>Vários recetores Quen detetados</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>Sabia que pode emparelhar até 6 dispositivos Quen com um único recetor Quen?</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>Vários recetores Varrow detetados</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>Sabia que pode emparelhar até 6 dispositivos Varrow com um único recetor Varrow?</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::discovered_device_list_widget</name>
    <message>
        <source>connect-button</source>
        <translation>LIGAR</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::paired_device_list_widget</name>
    <message>
        <source>device-disconnected</source>
        <translation>Inativo</translation>
    </message>
    <message>
        <source>device-connected-with-receiver</source>
        <translation>Ligado a %1</translation>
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
        <translation>ENTRAR</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::two_button_pairing_widget</name>
    <message>
        <source>click-left-and-right-button</source>
        <translation>CLIQUE COM O ESQUERDO E O DIREITO</translation>
    </message>
    <message>
        <source>click-right-button</source>
        <translation>CLIQUE COM O DIREITO</translation>
    </message>
    <message>
        <source>click-left-button</source>
        <translation>CLIQUE COM O ESQUERDO</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::settings_widget</name>
    <message>
        <source>ombi-connect</source>
        <translation>Ombi Quen App – Versão %1</translation>
    </message>
    <message>
        <source>check-for-update-button</source>
        <translation>VERIFICAR ATUALIZAÇÕES</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>TENTAR NOVAMENTE</translation>
    </message>
    <message>
        <source>restart-to-update-button</source>
        <translation>INSTALAR E REINICIAR</translation>
    </message>
    <message>
        <source>automatically-install-update-title</source>
        <translation>Verificar atualizações automaticamente</translation>
    </message>
    <message>
        <source>language-title</source>
        <translation>Idioma</translation>
    </message>
    <message>
        <source>language-use-system-language</source>
        <translation>Usar o idioma do sistema</translation>
    </message>
    <message>
        <source>share-usage-data-title</source>
        <translation>Partilhar dados de diagnóstico e uso</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>Ajude-nos a melhorar os nossos produtos e serviços enviando automaticamente dados de diagnóstico e uso. Saiba mais na nossa &lt;a href=&quot;%1&quot;&gt;política de privacidade&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>Contrato de Licença do Utilizador Final</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. Todos os direitos reservados. Ombi, Quen, Halcyn e Varrow são marcas comerciais ou marcas registadas da Ombi nos Estados Unidos e em outros países. Todas as outras marcas pertencem a seus respectivos proprietários.</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>A verificar atualizações...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>Tem a versão mais recente. &lt;a href=&quot;%1&quot;&gt;Ver notas da versão&lt;/a&gt;</translation>
    </message>
    <message>
        <source>automatic-update-turned-off</source>
        <translation>A atualização automática está desativada.</translation>
    </message>
    <message>
        <source>new-app-version-available</source>
        <translation>Uma nova versão está disponível (%1). &lt;a href=&quot;%2&quot;&gt;Veja as novidades&lt;/a&gt;</translation>
    </message>
    <message>
        <source>failed-to-download</source>
        <translation>&lt;span style=&quot;color: #FF2947;&quot;&gt;Falha na transferência, tente novamente&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>A transferir a versão %1 (%2)</translation>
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
        <translation>Sair da aplicação</translation>
    </message>
</context>
</TS>
