<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en">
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
        <translation>設定</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>アプリを終了</translation>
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
        <translation>インストールして再起動</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>yes-share-button</source>
        <translation>はい、共有します</translation>
    </message>
    <message>
        <source>no-thanks-button</source>
        <translation>いいえ、結構です</translation>
    </message>
    <message>
        <source>add-device-button</source>
        <translation>デバイスを追加</translation>
    </message>
    <message>
        <source>add-new-device-button</source>
        <translation>新しいデバイスを追加</translation>
    </message>
    <message>
        <source>stop-searching-button</source>
        <translation>検索を停止</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>再検索</translation>
    </message>
    <message>
        <source>cancel-button</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>continue-button</source>
        <translation>続行</translation>
    </message>
    <message>
        <source>select-connection-type-description</source>
        <translation>お使いのデバイスに対応するレシーバーは&lt;a href=&quot;%1&quot;&gt;サポートサイト&lt;/a&gt;でご確認ください。</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>診断データと使用状況データの共有</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>診断データと使用状況データを自動送信して、製品とサービスの改善にご協力ください。この設定はアプリの設定からいつでも変更できます。詳しくは&lt;a href=&quot;%1&quot;&gt;プライバシーポリシー&lt;/a&gt;をご覧ください。</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>接続されているデバイスはありません</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Bluetooth または当社のレシーバーでデバイスを接続してください</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>接続タイプを選択</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>デバイスを検索しています...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>長押しして接続</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>デバイスの接続ボタンを 3 秒間長押しして、ペアリングモードにしてください</translation>
    </message>
    <message>
        <source>no-device-found-title</source>
        <translation>デバイスが見つかりません</translation>
    </message>
    <message>
        <source>no-device-in-range-title</source>
        <translation>デバイスを見つけられません</translation>
    </message>
    <message>
        <source>no-device-in-range-description</source>
        <translation>デバイスをもう一度ペアリングモードにして、再検索してください。それでも見つからない場合は&lt;a href=&quot;%1&quot;&gt;サポートサイト&lt;/a&gt;をご覧ください。</translation>
    </message>
    <message>
        <source>one-device-found-title</source>
        <translation>1 台のデバイスが見つかりました</translation>
    </message>
    <message numerus="yes">
        <source>more-than-one-device-found-title</source>
        <translation>
            <numerusform>%1 台のデバイスが見つかりました</numerusform>
        </translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-title</source>
        <translation>%1 マウスを検出しました</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>マウスでカーソルを動かして、お使いのマウスであることを確認してください。</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-yes-button</source>
        <translation>確認</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-no-button</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-title</source>
        <translation>%1 キーボードを検出しました</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-description</source>
        <translation>キーボードで入力して、お使いのキーボードであることを確認してください。</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-yes-button</source>
        <translation>確認</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-no-button</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>device-connected-title</source>
        <translation>デバイスが接続されました</translation>
    </message>
    <message>
        <source>device-connected-description</source>
        <translation>デバイスは Ombi Quen レシーバーに正常に接続されました</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>デバイスは Ombi Varrow レシーバーに正常に接続されました</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>デバイスは Ombi USB レシーバーに正常に接続されました</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>デバイスを確認</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>デバイスを確認</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;指示に従って&lt;/b&gt;マウスのボタンをクリックし、このデバイスを確認してください。</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>キーボードで&lt;b&gt;次の数字を入力&lt;/b&gt;し、&lt;b&gt;Enter&lt;/b&gt; を押してこのデバイスを確認してください。</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>デバイスを再起動</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>デバイスの電源を一度切ってから入れ直し、接続してください。</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>タイムアウト</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>操作がなかったため、セッションの有効期限が切れました。&lt;br/&gt; もう一度お試しください。</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>デバイスを確認できませんでした</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>クリックが正しくなかったため、&lt;br/&gt; デバイスを確認できませんでした</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>入力が正しくなかったため、&lt;br/&gt; デバイスを確認できませんでした</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>操作がなかったため、セッションの有効期限が切れました。&lt;br/&gt; ヘルプは&lt;a href=&quot;%1&quot;&gt;サポートサイト&lt;/a&gt;をご覧ください。</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>ペアリングエラー</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>デバイスをペアリングできませんでした。&lt;br/&gt; もう一度お試しください。</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>非対応のデバイス</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>ペアリングしようとしているデバイスには対応していません。&lt;br/&gt; 対応デバイスでお試しください。</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>レシーバーに空きがありません</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>レシーバーに登録できるデバイス数の上限に達しました。&lt;br/&gt; 続行するにはデバイスを削除してください。</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>製品寿命に達しました</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>このレシーバーは消去/書き込み回数の上限に達したため、&lt;br/&gt; 新しいデバイスをペアリングできません。&lt;br/&gt; 続行するには新しいレシーバーを接続してください。</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>再試行</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>入力監視の許可が必要です</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>入力監視を許可してください</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>入力監視パネルを開く</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>入力監視メニューで Ombi Quen を選択し、確認が表示されたら&lt;b&gt;「今すぐ終了」&lt;/b&gt;を押して許可してください。</translation>
    </message>
    <message>
        <source>bluetooth-permission-header</source>
        <translation>Bluetooth の許可が必要です</translation>
    </message>
    <message>
        <source>bluetooth-permission-title</source>
        <translation>Bluetooth を許可してください</translation>
    </message>
    <message>
        <source>bluetooth-permission-button</source>
        <translation>BLUETOOTH パネルを開く</translation>
    </message>
    <message>
        <source>bluetooth-permission-description</source>
        <translation>Bluetooth メニューで Ombi Quen を選択し、確認が表示されたら&lt;b&gt;「終了して再度開く」&lt;/b&gt;を押して許可してください。</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>アプリを使用できません</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>必要なコンポーネントが見つかりません。アプリケーションを再インストールしてください。</translation>
    </message>
    <message>
        <source>quit-button</source>
        <translation>終了</translation>
    </message>
    <message>
        <source>install-update-notification-title</source>
        <translation>新しいソフトウェアアップデートがあります</translation>
    </message>
    <message>
        <source>install-update-notification-description</source>
        <translation>下の「インストールして再起動」ボタンをクリックしてアップデートをインストールしてください</translation>
    </message>
    <message>
        <source>install-update-title</source>
        <translation>新しいソフトウェアアップデートがあります。&lt;br/&gt; インストールしますか？</translation>
    </message>
    <message>
        <source>install-confirm-yes-button</source>
        <translation>インストールして再起動</translation>
    </message>
    <message>
        <source>install-confirm-no-button</source>
        <translation>後で</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>device-notification-title</source>
        <translation>新しい %1 が接続されました</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>クリックしてデバイスの状態を表示</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>ペアリングを中止しますか？</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>デバイスのペアリングを中止しようとしています</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>ペアリングを中止</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>ペアリングを続行</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>%1 を&lt;br/&gt; %2 からペアリング解除しますか？</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>はい、解除します</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>Bluetooth 設定プログラムが見つかりません</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>デスクトップの Bluetooth 設定をインストールするか、それを開くコマンドを配置ファイル %2 の %1 に記入してください。</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::connection_list_widget</name>
    <message>
        <source>connection-type-quen</source>
        <translation>Ombi Quen レシーバー</translation>
    </message>
    <message>
        <source>connection-type-varrow</source>
        <translation>Ombi Varrow レシーバー</translation>
    </message>
    <message>
        <source>connection-type-non-varrow</source>
        <translation>Ombi USB レシーバー</translation>
    </message>
    <message>
        <source>connection-type-bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-receiver-connected</source>
        <translation>レシーバーが接続されていません</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>最大 6 台の Quen デバイスを接続</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>最大 6 台の Varrow デバイスを接続</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>デバイスを接続</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>レシーバーがいっぱいです。これ以上デバイスをペアリングできません</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Bluetooth はオンです</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Bluetooth はオフです</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>複数の Quen レシーバーを検出しました</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>1 台の Quen レシーバーに最大 6 台の Quen デバイスをペアリングできることをご存じですか？</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>複数の Varrow レシーバーを検出しました</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>1 台の Varrow レシーバーに最大 6 台の Varrow デバイスをペアリングできることをご存じですか？</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::discovered_device_list_widget</name>
    <message>
        <source>connect-button</source>
        <translation>接続</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::paired_device_list_widget</name>
    <message>
        <source>device-disconnected</source>
        <translation>非アクティブ</translation>
    </message>
    <message>
        <source>device-connected-with-receiver</source>
        <translation>%1 で接続中</translation>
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
        <translation>入力</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::two_button_pairing_widget</name>
    <message>
        <source>click-left-and-right-button</source>
        <translation>左右両方をクリック</translation>
    </message>
    <message>
        <source>click-right-button</source>
        <translation>右クリック</translation>
    </message>
    <message>
        <source>click-left-button</source>
        <translation>左クリック</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::settings_widget</name>
    <message>
        <source>ombi-connect</source>
        <translation>Ombi Quen App - バージョン %1</translation>
    </message>
    <message>
        <source>check-for-update-button</source>
        <translation>アップデートを確認</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>再試行</translation>
    </message>
    <message>
        <source>restart-to-update-button</source>
        <translation>インストールして再起動</translation>
    </message>
    <message>
        <source>automatically-install-update-title</source>
        <translation>アップデートを自動的に確認</translation>
    </message>
    <message>
        <source>language-title</source>
        <translation>言語</translation>
    </message>
    <message>
        <source>language-use-system-language</source>
        <translation>システムの言語を使用</translation>
    </message>
    <message>
        <source>share-usage-data-title</source>
        <translation>診断データと使用状況データの共有</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>診断データと使用状況データを自動送信して、製品とサービスの改善にご協力ください。詳しくは&lt;a href=&quot;%1&quot;&gt;プライバシーポリシー&lt;/a&gt;をご覧ください。</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>エンドユーザー使用許諾契約</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. 無断転載を禁じます。Ombi、Quen、Halcyn、Varrow は、米国およびその他の国における Ombi の商標または登録商標です。その他の商標はすべて、それぞれの所有者に帰属します。</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>アップデートを確認しています...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>最新バージョンをお使いです。&lt;a href=&quot;%1&quot;&gt;リリースノートを見る&lt;/a&gt;</translation>
    </message>
    <message>
        <source>automatic-update-turned-off</source>
        <translation>自動アップデートはオフです。</translation>
    </message>
    <message>
        <source>new-app-version-available</source>
        <translation>新しいバージョン (%1) があります。&lt;a href=&quot;%2&quot;&gt;新機能を見る&lt;/a&gt;</translation>
    </message>
    <message>
        <source>failed-to-download</source>
        <translation>&lt;span style=&quot;color: #FF2947;&quot;&gt;ダウンロードに失敗しました。もう一度お試しください&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>バージョン %1 をダウンロードしています (%2)</translation>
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
        <translation>アプリを終了</translation>
    </message>
</context>
</TS>
