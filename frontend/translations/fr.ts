<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en">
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
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>Quitter l&apos;app</translation>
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
        <translation>INSTALLER ET RELANCER</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>yes-share-button</source>
        <translation>OUI, PARTAGER</translation>
    </message>
    <message>
        <source>no-thanks-button</source>
        <translation>NON, MERCI</translation>
    </message>
    <message>
        <source>add-device-button</source>
        <translation>AJOUTER UN APPAREIL</translation>
    </message>
    <message>
        <source>add-new-device-button</source>
        <translation>AJOUTER UN NOUVEL APPAREIL</translation>
    </message>
    <message>
        <source>stop-searching-button</source>
        <translation>ARRÊTER LA RECHERCHE</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>RECHERCHER À NOUVEAU</translation>
    </message>
    <message>
        <source>cancel-button</source>
        <translation>ANNULER</translation>
    </message>
    <message>
        <source>continue-button</source>
        <translation>CONTINUER</translation>
    </message>
    <message>
        <source>select-connection-type-description</source>
        <translation>Consultez notre &lt;a href=&quot;%1&quot;&gt;site d&apos;assistance&lt;/a&gt; pour savoir avec quel récepteur votre appareil est compatible.</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>Partager les données de diagnostic et d&apos;utilisation</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>Aidez-nous à améliorer nos produits et services en envoyant automatiquement des données de diagnostic et d&apos;utilisation. Vous pouvez modifier ce choix à tout moment dans les paramètres de l&apos;app. En savoir plus sur notre &lt;a href=&quot;%1&quot;&gt;politique de confidentialité&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>Aucun appareil connecté</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Connectez votre appareil via Bluetooth ou l&apos;un de nos récepteurs</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>Choisir le type de connexion</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>Recherche d&apos;appareils...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>Appui long pour connecter</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>Maintenez le bouton de connexion de votre appareil enfoncé pendant 3 secondes pour le mettre en mode d&apos;appairage</translation>
    </message>
    <message>
        <source>no-device-found-title</source>
        <translation>Aucun appareil trouvé</translation>
    </message>
    <message>
        <source>no-device-in-range-title</source>
        <translation>Impossible de trouver un appareil</translation>
    </message>
    <message>
        <source>no-device-in-range-description</source>
        <translation>Remettez votre appareil en mode d&apos;appairage et relancez la recherche. S&apos;il reste introuvable, consultez notre &lt;a href=&quot;%1&quot;&gt;site d&apos;assistance&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>one-device-found-title</source>
        <translation>1 appareil trouvé</translation>
    </message>
    <message numerus="yes">
        <source>more-than-one-device-found-title</source>
        <translation>
            <numerusform>%1 appareil trouvé</numerusform>
            <numerusform>%1 appareils trouvés</numerusform>
        </translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-title</source>
        <translation>Souris %1 détectée</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>Veuillez confirmer qu&apos;il s&apos;agit de votre souris en déplaçant le curseur avec elle.</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-yes-button</source>
        <translation>CONFIRMER</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-no-button</source>
        <translation>ANNULER</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-title</source>
        <translation>Clavier %1 détecté</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-description</source>
        <translation>Veuillez confirmer qu&apos;il s&apos;agit de votre clavier en tapant avec lui.</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-yes-button</source>
        <translation>CONFIRMER</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-no-button</source>
        <translation>ANNULER</translation>
    </message>
    <message>
        <source>device-connected-title</source>
        <translation>Appareil connecté</translation>
    </message>
    <message>
        <source>device-connected-description</source>
        <translation>Votre appareil a bien été connecté à votre récepteur Ombi Quen</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>Votre appareil a bien été connecté à votre récepteur Ombi Varrow</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>Votre appareil a bien été connecté à votre récepteur USB Ombi</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>Vérifiez votre appareil</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>Vérifiez votre appareil</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;Suivez les instructions&lt;/b&gt; et cliquez sur les boutons de votre souris pour vérifier cet appareil.</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>&lt;b&gt;Tapez les chiffres suivants&lt;/b&gt; sur votre clavier, puis appuyez sur &lt;b&gt;Entrée&lt;/b&gt; pour vérifier cet appareil.</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>Redémarrez votre appareil</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>Éteignez votre appareil puis rallumez-le pour le connecter.</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>Délai dépassé</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>Votre session a expiré pour cause d&apos;inactivité.&lt;br/&gt; Veuillez réessayer.</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>Échec de la vérification</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>Il semble que vous ayez mal cliqué et nous n&apos;avons pas pu&lt;br/&gt; vérifier votre appareil</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>Il semble que vous ayez mal tapé et nous n&apos;avons pas pu&lt;br/&gt; vérifier votre appareil</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>Votre session a expiré pour cause d&apos;inactivité.&lt;br/&gt; Pour obtenir de l&apos;aide, consultez notre &lt;a href=&quot;%1&quot;&gt;site d&apos;assistance&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>Erreur d&apos;appairage</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>Nous n&apos;avons pas pu appairer votre appareil.&lt;br/&gt; Veuillez réessayer.</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>Appareil non pris en charge</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>L&apos;appareil que vous essayez d&apos;appairer n&apos;est pas compatible.&lt;br/&gt; Veuillez utiliser un appareil pris en charge.</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>Plus de place dans le récepteur</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>Le récepteur a atteint son nombre maximal d&apos;appareils.&lt;br/&gt; Retirez un appareil pour continuer.</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>Durée de vie épuisée</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>Le récepteur ne peut plus appairer de nouvel appareil&lt;br/&gt; car il a atteint sa limite de cycles d&apos;effacement/écriture.&lt;br/&gt; Branchez un nouveau récepteur pour continuer.</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>RÉESSAYER</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>Autorisation de surveillance de l&apos;entrée requise</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>Autoriser la surveillance de l&apos;entrée</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>OUVRIR SURVEILLANCE DE L&apos;ENTRÉE</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>Sélectionnez Ombi Quen dans le menu Surveillance de l&apos;entrée et appuyez sur &lt;b&gt;« Quitter maintenant »&lt;/b&gt; lorsque cela vous est demandé.</translation>
    </message>
    <message>
        <source>bluetooth-permission-header</source>
        <translation>Autorisation Bluetooth requise</translation>
    </message>
    <message>
        <source>bluetooth-permission-title</source>
        <translation>Autoriser le Bluetooth</translation>
    </message>
    <message>
        <source>bluetooth-permission-button</source>
        <translation>OUVRIR LES RÉGLAGES BLUETOOTH</translation>
    </message>
    <message>
        <source>bluetooth-permission-description</source>
        <translation>Sélectionnez Ombi Quen dans le menu Bluetooth et appuyez sur &lt;b&gt;« Quitter et rouvrir »&lt;/b&gt; lorsque cela vous est demandé.</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>L&apos;app ne peut pas être utilisée !</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>Des composants requis manquent. Veuillez réinstaller l&apos;application.</translation>
    </message>
    <message>
        <source>quit-button</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>install-update-notification-title</source>
        <translation>Nouvelle mise à jour disponible</translation>
    </message>
    <message>
        <source>install-update-notification-description</source>
        <translation>Cliquez sur le bouton Installer et relancer ci-dessous pour installer la mise à jour</translation>
    </message>
    <message>
        <source>install-update-title</source>
        <translation>Une nouvelle mise à jour est disponible.&lt;br/&gt; Voulez-vous l&apos;installer ?</translation>
    </message>
    <message>
        <source>install-confirm-yes-button</source>
        <translation>INSTALLER ET RELANCER</translation>
    </message>
    <message>
        <source>install-confirm-no-button</source>
        <translation>PAS MAINTENANT</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>device-notification-title</source>
        <translation>Nouveau %1 connecté</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>Cliquez pour voir l&apos;état de l&apos;appareil</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>Interrompre l&apos;appairage ?</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>Vous êtes sur le point d&apos;interrompre l&apos;appairage de votre appareil</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>INTERROMPRE</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>POURSUIVRE L&apos;APPAIRAGE</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>Dissocier %1&lt;br/&gt; de %2 ?</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>OUI, DISSOCIER</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>Aucun programme de réglages Bluetooth trouvé</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>Installez les paramètres Bluetooth de votre bureau, ou indiquez la commande qui les ouvre sous %1 dans le fichier de déploiement %2.</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::connection_list_widget</name>
    <message>
        <source>connection-type-quen</source>
        <translation>Récepteur Ombi Quen</translation>
    </message>
    <message>
        <source>connection-type-varrow</source>
        <translation>Récepteur Ombi Varrow</translation>
    </message>
    <message>
        <source>connection-type-non-varrow</source>
        <translation>Récepteur USB Ombi</translation>
    </message>
    <message>
        <source>connection-type-bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-receiver-connected</source>
        <translation>Aucun récepteur connecté</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>Connectez jusqu&apos;à 6 appareils Quen</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>Connectez jusqu&apos;à 6 appareils Varrow</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>Connecter un appareil</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>Récepteur plein. Impossible d&apos;appairer d&apos;autres appareils !</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Bluetooth activé</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Bluetooth désactivé</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>Plusieurs récepteurs Quen détectés</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>Saviez-vous que vous pouvez appairer jusqu&apos;à 6 appareils Quen avec un seul récepteur Quen ?</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>Plusieurs récepteurs Varrow détectés</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>Saviez-vous que vous pouvez appairer jusqu&apos;à 6 appareils Varrow avec un seul récepteur Varrow ?</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::discovered_device_list_widget</name>
    <message>
        <source>connect-button</source>
        <translation>CONNECTER</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::paired_device_list_widget</name>
    <message>
        <source>device-disconnected</source>
        <translation>Inactif</translation>
    </message>
    <message>
        <source>device-connected-with-receiver</source>
        <translation>Connecté à %1</translation>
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
        <translation>ENTRÉE</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::two_button_pairing_widget</name>
    <message>
        <source>click-left-and-right-button</source>
        <translation>CLIQUEZ À GAUCHE ET À DROITE</translation>
    </message>
    <message>
        <source>click-right-button</source>
        <translation>CLIQUEZ À DROITE</translation>
    </message>
    <message>
        <source>click-left-button</source>
        <translation>CLIQUEZ À GAUCHE</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::settings_widget</name>
    <message>
        <source>ombi-connect</source>
        <translation>Ombi Quen App – Version %1</translation>
    </message>
    <message>
        <source>check-for-update-button</source>
        <translation>RECHERCHER UNE MISE À JOUR</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>RÉESSAYER</translation>
    </message>
    <message>
        <source>restart-to-update-button</source>
        <translation>INSTALLER ET RELANCER</translation>
    </message>
    <message>
        <source>automatically-install-update-title</source>
        <translation>Rechercher automatiquement les mises à jour</translation>
    </message>
    <message>
        <source>language-title</source>
        <translation>Langue</translation>
    </message>
    <message>
        <source>language-use-system-language</source>
        <translation>Utiliser la langue du système</translation>
    </message>
    <message>
        <source>share-usage-data-title</source>
        <translation>Partager les données de diagnostic et d&apos;utilisation</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>Aidez-nous à améliorer nos produits et services en envoyant automatiquement des données de diagnostic et d&apos;utilisation. En savoir plus sur notre &lt;a href=&quot;%1&quot;&gt;politique de confidentialité&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>Contrat de licence utilisateur final</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. Tous droits réservés. Ombi, Quen, Halcyn et Varrow sont des marques commerciales ou des marques déposées d&apos;Ombi aux États-Unis et dans d&apos;autres pays. Toutes les autres marques appartiennent à leurs propriétaires respectifs.</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>Recherche de mises à jour...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>Vous avez la dernière version. &lt;a href=&quot;%1&quot;&gt;Voir les notes de version&lt;/a&gt;</translation>
    </message>
    <message>
        <source>automatic-update-turned-off</source>
        <translation>La mise à jour automatique est désactivée.</translation>
    </message>
    <message>
        <source>new-app-version-available</source>
        <translation>Une nouvelle version est disponible (%1). &lt;a href=&quot;%2&quot;&gt;Voir les nouveautés&lt;/a&gt;</translation>
    </message>
    <message>
        <source>failed-to-download</source>
        <translation>&lt;span style=&quot;color: #FF2947;&quot;&gt;Échec du téléchargement, veuillez réessayer&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>Téléchargement de la version %1 (%2)</translation>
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
        <translation>Quitter l&apos;app</translation>
    </message>
</context>
</TS>
