<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR" sourcelanguage="en">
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
        <translation>설정</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>앱 종료</translation>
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
        <translation>설치 후 다시 시작</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>yes-share-button</source>
        <translation>예, 공유합니다</translation>
    </message>
    <message>
        <source>no-thanks-button</source>
        <translation>아니요</translation>
    </message>
    <message>
        <source>add-device-button</source>
        <translation>기기 추가</translation>
    </message>
    <message>
        <source>add-new-device-button</source>
        <translation>새 기기 추가</translation>
    </message>
    <message>
        <source>stop-searching-button</source>
        <translation>검색 중지</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>다시 검색</translation>
    </message>
    <message>
        <source>cancel-button</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>continue-button</source>
        <translation>계속</translation>
    </message>
    <message>
        <source>select-connection-type-description</source>
        <translation>기기와 호환되는 수신기는 &lt;a href=&quot;%1&quot;&gt;지원 사이트&lt;/a&gt;에서 확인하세요.</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>진단 및 사용 데이터 공유</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>진단 및 사용 데이터를 자동으로 보내 제품과 서비스 개선에 도움을 주세요. 이 설정은 앱 설정에서 언제든지 변경할 수 있습니다. 자세한 내용은 &lt;a href=&quot;%1&quot;&gt;개인정보 처리방침&lt;/a&gt;을 참조하세요.</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>연결된 기기 없음</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Bluetooth 또는 당사 수신기로 기기를 연결하세요</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>연결 유형 선택</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>기기 검색 중...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>길게 눌러 연결</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>기기의 연결 버튼을 3초 동안 길게 눌러 페어링 모드로 전환하세요</translation>
    </message>
    <message>
        <source>no-device-found-title</source>
        <translation>기기를 찾지 못함</translation>
    </message>
    <message>
        <source>no-device-in-range-title</source>
        <translation>기기를 찾을 수 없습니다</translation>
    </message>
    <message>
        <source>no-device-in-range-description</source>
        <translation>기기를 다시 페어링 모드로 전환한 뒤 다시 검색하세요. 그래도 찾을 수 없으면 &lt;a href=&quot;%1&quot;&gt;지원 사이트&lt;/a&gt;를 방문하세요.</translation>
    </message>
    <message>
        <source>one-device-found-title</source>
        <translation>기기 1대 발견</translation>
    </message>
    <message numerus="yes">
        <source>more-than-one-device-found-title</source>
        <translation>
            <numerusform>기기 %1대 발견</numerusform>
        </translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-title</source>
        <translation>%1 마우스 감지됨</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>마우스로 커서를 움직여 사용자의 마우스인지 확인하세요.</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-yes-button</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-no-button</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-title</source>
        <translation>%1 키보드 감지됨</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-description</source>
        <translation>키보드로 입력하여 사용자의 키보드인지 확인하세요.</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-yes-button</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-no-button</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>device-connected-title</source>
        <translation>기기 연결됨</translation>
    </message>
    <message>
        <source>device-connected-description</source>
        <translation>기기가 Ombi Quen 수신기에 연결되었습니다</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>기기가 Ombi Varrow 수신기에 연결되었습니다</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>기기가 Ombi USB 수신기에 연결되었습니다</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>기기 확인</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>기기 확인</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;안내에 따라&lt;/b&gt; 마우스 버튼을 클릭하여 이 기기를 확인하세요.</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>키보드로 &lt;b&gt;다음 숫자를 입력&lt;/b&gt;한 뒤 &lt;b&gt;Enter&lt;/b&gt;를 눌러 이 기기를 확인하세요.</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>기기 다시 시작</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>기기를 껐다가 다시 켜서 연결하세요.</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>시간 초과</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>활동이 없어 세션이 만료되었습니다.&lt;br/&gt; 다시 시도하세요.</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>기기 확인 실패</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>잘못 클릭하여&lt;br/&gt; 기기를 확인하지 못했습니다</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>잘못 입력하여&lt;br/&gt; 기기를 확인하지 못했습니다</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>활동이 없어 세션이 만료되었습니다.&lt;br/&gt; 도움이 필요하면 &lt;a href=&quot;%1&quot;&gt;지원 사이트&lt;/a&gt;를 방문하세요.</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>페어링 오류</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>기기를 페어링하지 못했습니다.&lt;br/&gt; 다시 시도하세요.</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>지원되지 않는 기기</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>페어링하려는 기기가 호환되지 않습니다.&lt;br/&gt; 지원되는 기기로 시도하세요.</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>수신기에 빈 공간 없음</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>수신기의 기기 수가 한도에 도달했습니다.&lt;br/&gt; 계속하려면 기기를 제거하세요.</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>수명 다함</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>수신기가 지우기/쓰기 횟수 한도에 도달하여&lt;br/&gt; 새 기기를 페어링할 수 없습니다.&lt;br/&gt; 계속하려면 새 수신기를 연결하세요.</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>다시 시도</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>입력 모니터링 권한 필요</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>입력 모니터링 권한 허용</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>입력 모니터링 패널 열기</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>입력 모니터링 메뉴에서 Ombi Quen을 선택하고 메시지가 표시되면 &lt;b&gt;&apos;지금 종료&apos;&lt;/b&gt;를 눌러 권한을 허용하세요.</translation>
    </message>
    <message>
        <source>bluetooth-permission-header</source>
        <translation>Bluetooth 권한 필요</translation>
    </message>
    <message>
        <source>bluetooth-permission-title</source>
        <translation>Bluetooth 권한 허용</translation>
    </message>
    <message>
        <source>bluetooth-permission-button</source>
        <translation>BLUETOOTH 패널 열기</translation>
    </message>
    <message>
        <source>bluetooth-permission-description</source>
        <translation>Bluetooth 메뉴에서 Ombi Quen을 선택하고 메시지가 표시되면 &lt;b&gt;&apos;종료 후 다시 열기&apos;&lt;/b&gt;를 눌러 권한을 허용하세요.</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>설정</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>앱을 사용할 수 없습니다!</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>필요한 구성 요소가 없습니다. 애플리케이션을 다시 설치하세요.</translation>
    </message>
    <message>
        <source>quit-button</source>
        <translation>종료</translation>
    </message>
    <message>
        <source>install-update-notification-title</source>
        <translation>새 소프트웨어 업데이트 있음</translation>
    </message>
    <message>
        <source>install-update-notification-description</source>
        <translation>아래의 설치 후 다시 시작 버튼을 클릭하여 새 업데이트를 설치하세요</translation>
    </message>
    <message>
        <source>install-update-title</source>
        <translation>새 소프트웨어 업데이트가 있습니다.&lt;br/&gt; 설치하시겠습니까?</translation>
    </message>
    <message>
        <source>install-confirm-yes-button</source>
        <translation>설치 후 다시 시작</translation>
    </message>
    <message>
        <source>install-confirm-no-button</source>
        <translation>나중에</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>device-notification-title</source>
        <translation>새 %1 연결됨</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>클릭하여 기기 상태 보기</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>페어링을 중단할까요?</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>기기 페어링을 중단하려고 합니다</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>페어링 중단</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>페어링 계속</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>%2에서&lt;br/&gt; %1의 페어링을 해제할까요?</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>예, 해제합니다</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>Bluetooth 설정 프로그램을 찾을 수 없습니다</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>데스크톱의 Bluetooth 설정을 설치하거나, 이를 여는 명령을 배포 파일 %2의 %1에 지정하세요.</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::connection_list_widget</name>
    <message>
        <source>connection-type-quen</source>
        <translation>Ombi Quen 수신기</translation>
    </message>
    <message>
        <source>connection-type-varrow</source>
        <translation>Ombi Varrow 수신기</translation>
    </message>
    <message>
        <source>connection-type-non-varrow</source>
        <translation>Ombi USB 수신기</translation>
    </message>
    <message>
        <source>connection-type-bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-receiver-connected</source>
        <translation>연결된 수신기 없음</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>Quen 기기를 최대 6대 연결</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>Varrow 기기를 최대 6대 연결</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>기기 연결</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>수신기가 가득 찼습니다. 더 이상 기기를 페어링할 수 없습니다!</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Bluetooth 켜짐</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Bluetooth 꺼짐</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>여러 Quen 수신기 감지됨</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>Quen 수신기 하나에 Quen 기기를 최대 6대까지 페어링할 수 있다는 사실을 알고 계셨나요?</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>여러 Varrow 수신기 감지됨</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>Varrow 수신기 하나에 Varrow 기기를 최대 6대까지 페어링할 수 있다는 사실을 알고 계셨나요?</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::discovered_device_list_widget</name>
    <message>
        <source>connect-button</source>
        <translation>연결</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::paired_device_list_widget</name>
    <message>
        <source>device-disconnected</source>
        <translation>비활성</translation>
    </message>
    <message>
        <source>device-connected-with-receiver</source>
        <translation>%1에 연결됨</translation>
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
        <translation>입력</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::two_button_pairing_widget</name>
    <message>
        <source>click-left-and-right-button</source>
        <translation>왼쪽과 오른쪽 모두 클릭</translation>
    </message>
    <message>
        <source>click-right-button</source>
        <translation>오른쪽 클릭</translation>
    </message>
    <message>
        <source>click-left-button</source>
        <translation>왼쪽 클릭</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::settings_widget</name>
    <message>
        <source>ombi-connect</source>
        <translation>Ombi Quen App - 버전 %1</translation>
    </message>
    <message>
        <source>check-for-update-button</source>
        <translation>업데이트 확인</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>다시 시도</translation>
    </message>
    <message>
        <source>restart-to-update-button</source>
        <translation>설치 후 다시 시작</translation>
    </message>
    <message>
        <source>automatically-install-update-title</source>
        <translation>자동으로 업데이트 확인</translation>
    </message>
    <message>
        <source>language-title</source>
        <translation>언어</translation>
    </message>
    <message>
        <source>language-use-system-language</source>
        <translation>시스템 언어 사용</translation>
    </message>
    <message>
        <source>share-usage-data-title</source>
        <translation>진단 및 사용 데이터 공유</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>진단 및 사용 데이터를 자동으로 보내 제품과 서비스 개선에 도움을 주세요. 자세한 내용은 &lt;a href=&quot;%1&quot;&gt;개인정보 처리방침&lt;/a&gt;을 참조하세요.</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>최종 사용자 사용권 계약</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. 모든 권리 보유. Ombi, Quen, Halcyn 및 Varrow는 미국 및 기타 국가에서 Ombi의 상표 또는 등록 상표입니다. 기타 모든 상표는 해당 소유자의 자산입니다.</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>업데이트 확인 중...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>최신 버전을 사용 중입니다. &lt;a href=&quot;%1&quot;&gt;릴리스 노트 보기&lt;/a&gt;</translation>
    </message>
    <message>
        <source>automatic-update-turned-off</source>
        <translation>자동 업데이트가 꺼져 있습니다.</translation>
    </message>
    <message>
        <source>new-app-version-available</source>
        <translation>새 버전(%1)이 있습니다. &lt;a href=&quot;%2&quot;&gt;새로운 기능 보기&lt;/a&gt;</translation>
    </message>
    <message>
        <source>failed-to-download</source>
        <translation>&lt;span style=&quot;color: #FF2947;&quot;&gt;다운로드에 실패했습니다. 다시 시도하세요&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>버전 %1 다운로드 중 (%2)</translation>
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
        <translation>앱 종료</translation>
    </message>
</context>
</TS>
