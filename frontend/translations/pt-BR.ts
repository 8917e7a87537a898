<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR" sourcelanguage="en">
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
        <translation>Configurações</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>Sair do app</translation>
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
        <translation>SIM, COMPARTILHAR</translation>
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
        <translation>PARAR BUSCA</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>BUSCAR NOVAMENTE</translation>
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
        <translation>Consulte nosso &lt;a href=&quot;%1&quot;&gt;site de suporte&lt;/a&gt; para saber com qual receptor seu dispositivo é compatível.</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>Compartilhar dados de diagnóstico e uso</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>Ajude-nos a melhorar nossos produtos e serviços enviando automaticamente dados de diagnóstico e uso. Você pode alterar sua preferência a qualquer momento nas configurações do app. Saiba mais em nossa &lt;a href=&quot;%1&quot;&gt;política de privacidade&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>Nenhum dispositivo conectado</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Conecte seu dispositivo por Bluetooth ou por um de nossos receptores</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>Selecione o tipo de conexão</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>Buscando dispositivos...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>Pressione e segure para conectar</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>Pressione e segure o botão de conexão do seu dispositivo por 3 segundos para colocá-lo no modo de pareamento</translation>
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
        <translation>Coloque seu dispositivo no modo de pareamento e busque novamente. Se ele ainda não for encontrado, acesse nosso &lt;a href=&quot;%1&quot;&gt;site de suporte&lt;/a&gt;.</translation>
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
        <translation>Mouse %1 detectado</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>Confirme que é o seu mouse movendo o cursor com ele.</translation>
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
        <translation>Confirme que é o seu teclado digitando com ele.</translation>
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
        <translation>Seu dispositivo foi conectado ao seu receptor Ombi Quen</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>Seu dispositivo foi conectado ao seu receptor Ombi Varrow</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>Seu dispositivo foi conectado ao seu receptor USB Ombi</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>Verifique seu dispositivo</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>Verifique seu dispositivo</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;Siga as instruções&lt;/b&gt; e clique nos botões do seu mouse para verificar este dispositivo.</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>&lt;b&gt;Digite os números a seguir&lt;/b&gt; no seu teclado e pressione &lt;b&gt;Enter&lt;/b&gt; para verificar este dispositivo.</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>Reinicie seu dispositivo</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>Desligue seu dispositivo e ligue-o novamente para conectá-lo.</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>Tempo esgotado</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>Sua sessão expirou por inatividade.&lt;br/&gt; Tente novamente.</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>Falha ao verificar o dispositivo</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>Parece que você clicou errado e não conseguimos&lt;br/&gt; verificar seu dispositivo</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>Parece que você digitou errado e não conseguimos&lt;br/&gt; verificar seu dispositivo</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>Sua sessão expirou por inatividade.&lt;br/&gt; Para obter ajuda, acesse nosso &lt;a href=&quot;%1&quot;&gt;site de suporte&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>Erro de pareamento</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>Não conseguimos parear seu dispositivo.&lt;br/&gt; Tente novamente.</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>Dispositivo incompatível</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>O dispositivo que você está tentando parear não é compatível.&lt;br/&gt; Tente com um dispositivo compatível.</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>Sem espaço no receptor</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>O receptor atingiu seu limite de dispositivos.&lt;br/&gt; Remova um dispositivo para continuar.</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>Vida útil esgotada</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>O receptor não pode parear um novo dispositivo&lt;br/&gt; pois atingiu o limite de ciclos de apagamento/gravação.&lt;br/&gt; Conecte um novo receptor para continuar.</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>TENTAR NOVAMENTE</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>Permissão para monitorar entrada necessária</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>Conceda permissão de monitoramento de entrada</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>ABRIR MONITORAMENTO DE ENTRADA</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>Selecione Ombi Quen no menu Monitoramento de Entrada e pressione &lt;b&gt;&apos;Sair agora&apos;&lt;/b&gt; quando solicitado para conceder a permissão.</translation>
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
        <translation>Selecione Ombi Quen no menu Bluetooth e pressione &lt;b&gt;&apos;Sair e reabrir&apos;&lt;/b&gt; quando solicitado para conceder a permissão.</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>Configurações</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>Não é possível usar o app!</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>Alguns componentes necessários estão faltando. Reinstale o aplicativo.</translation>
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
        <translation>Uma nova atualização de software está disponível.&lt;br/&gt; Deseja instalá-la?</translation>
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
        <translation>Novo %1 conectado</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>Clique para ver o status do dispositivo</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>Cancelar o pareamento?</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>Você está prestes a cancelar o pareamento do seu dispositivo</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>CANCELAR PAREAMENTO</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>CONTINUAR PAREAMENTO</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>Desparear %1&lt;br/&gt; de %2?</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>SIM, DESPAREAR</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>Nenhum programa de configurações de Bluetooth foi encontrado</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>Instale as configurações de Bluetooth da sua área de trabalho ou informe o comando que as abre em %1 no arquivo de implantação %2.</translation>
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
        <translation>Nenhum receptor conectado</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>Conecte até 6 dispositivos Quen</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>Conecte até 6 dispositivos Varrow</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>Conectar dispositivo</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>O receptor está cheio. Não é possível parear mais dispositivos!</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Bluetooth ligado</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Bluetooth desligado</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>Vários receptores Quen detectados</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>Sabia que você pode parear até 6 dispositivos Quen com um único receptor Quen?</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>Vários receptores Varrow detectados</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>Sabia que você pode parear até 6 dispositivos Varrow com um único receptor Varrow?</translation>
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
        <translation>Inativo</translation>
    </message>
    <message>
        <source>device-connected-with-receiver</source>
        <translation>Conectado com %1</translation>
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
        <translation>Compartilhar dados de diagnóstico e uso</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>Ajude-nos a melhorar nossos produtos e serviços enviando automaticamente dados de diagnóstico e uso. Saiba mais em nossa &lt;a href=&quot;%1&quot;&gt;política de privacidade&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>Contrato de Licença do Usuário Final</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. Todos os direitos reservados. Ombi, Quen, Halcyn e Varrow são marcas comerciais ou marcas registradas da Ombi nos Estados Unidos e em outros países. Todas as outras marcas pertencem a seus respectivos proprietários.</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>Verificando atualizações...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>Você tem a versão mais recente. &lt;a href=&quot;%1&quot;&gt;Ver notas da versão&lt;/a&gt;</translation>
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
        <translation>&lt;span style=&quot;color: #FF2947;&quot;&gt;Falha no download, tente novamente&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>Baixando a versão %1 (%2)</translation>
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
        <translation>Sair do app</translation>
    </message>
</context>
</TS>
