<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="el_GR" sourcelanguage="en">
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
        <translation>Ρυθμίσεις</translation>
    </message>
    <message>
        <source>quit-app-menu-option</source>
        <translation>Έξοδος από την εφαρμογή</translation>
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
        <translation>ΕΓΚΑΤΑΣΤΑΣΗ ΚΑΙ ΕΠΑΝΕΚΚΙΝΗΣΗ</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>yes-share-button</source>
        <translation>ΝΑΙ, ΚΟΙΝΟΠΟΙΗΣΗ</translation>
    </message>
    <message>
        <source>no-thanks-button</source>
        <translation>ΟΧΙ, ΕΥΧΑΡΙΣΤΩ</translation>
    </message>
    <message>
        <source>add-device-button</source>
        <translation>ΠΡΟΣΘΗΚΗ ΣΥΣΚΕΥΗΣ</translation>
    </message>
    <message>
        <source>add-new-device-button</source>
        <translation>ΠΡΟΣΘΗΚΗ ΝΕΑΣ ΣΥΣΚΕΥΗΣ</translation>
    </message>
    <message>
        <source>stop-searching-button</source>
        <translation>ΔΙΑΚΟΠΗ ΑΝΑΖΗΤΗΣΗΣ</translation>
    </message>
    <message>
        <source>search-again-button</source>
        <translation>ΝΕΑ ΑΝΑΖΗΤΗΣΗ</translation>
    </message>
    <message>
        <source>cancel-button</source>
        <translation>ΑΚΥΡΩΣΗ</translation>
    </message>
    <message>
        <source>continue-button</source>
        <translation>ΣΥΝΕΧΕΙΑ</translation>
    </message>
    <message>
        <source>select-connection-type-description</source>
        <translation>Δείτε στον &lt;a href=&quot;%1&quot;&gt;ιστότοπο υποστήριξης&lt;/a&gt; με ποιον δέκτη είναι συμβατή η συσκευή σας.</translation>
    </message>
    <message>
        <source>share-analytics-data-title</source>
        <translation>Κοινοποίηση δεδομένων διάγνωσης και χρήσης</translation>
    </message>
    <message>
        <source>share-analytics-data-description</source>
        <translation>Βοηθήστε μας να βελτιώσουμε τα προϊόντα και τις υπηρεσίες μας στέλνοντας αυτόματα δεδομένα διάγνωσης και χρήσης. Μπορείτε να αλλάξετε την επιλογή σας οποιαδήποτε στιγμή από τις ρυθμίσεις της εφαρμογής. Μάθετε περισσότερα στην &lt;a href=&quot;%1&quot;&gt;πολιτική απορρήτου&lt;/a&gt; μας.</translation>
    </message>
    <message>
        <source>no-device-connected-title</source>
        <translation>Δεν υπάρχουν συνδεδεμένες συσκευές</translation>
    </message>
    <message>
        <source>no-device-connected-description</source>
        <translation>Συνδέστε τη συσκευή σας μέσω Bluetooth ή ενός από τους δέκτες μας</translation>
    </message>
    <message>
        <source>select-connection-type-header</source>
        <translation>Επιλέξτε τύπο σύνδεσης</translation>
    </message>
    <message>
        <source>searching-devices-title</source>
        <translation>Αναζήτηση συσκευών...</translation>
    </message>
    <message>
        <source>long-press-to-connect-title</source>
        <translation>Πατήστε παρατεταμένα για σύνδεση</translation>
    </message>
    <message>
        <source>long-press-to-connect-description</source>
        <translation>Κρατήστε πατημένο το κουμπί σύνδεσης της συσκευής για 3 δευτερόλεπτα για να μπει σε λειτουργία σύζευξης</translation>
    </message>
    <message>
        <source>no-device-found-title</source>
        <translation>Δεν βρέθηκε συσκευή</translation>
    </message>
    <message>
        <source>no-device-in-range-title</source>
        <translation>Δεν είναι δυνατή η εύρεση συσκευής</translation>
    </message>
    <message>
        <source>no-device-in-range-description</source>
        <translation>Βάλτε ξανά τη συσκευή σε λειτουργία σύζευξης και αναζητήστε ξανά. Αν εξακολουθεί να μη βρίσκεται, επισκεφθείτε τον &lt;a href=&quot;%1&quot;&gt;ιστότοπο υποστήριξης&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>one-device-found-title</source>
        <translation>Βρέθηκε 1 συσκευή</translation>
    </message>
    <message numerus="yes">
        <source>more-than-one-device-found-title</source>
        <translation>
            <numerusform>Βρέθηκε %1 συσκευή</numerusform>
            <numerusform>Βρέθηκαν %1 συσκευές</numerusform>
        </translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-title</source>
        <translation>Εντοπίστηκε ποντίκι %1</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-description</source>
        <translation>Επιβεβαιώστε ότι είναι το ποντίκι σας μετακινώντας τον δείκτη με αυτό.</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-yes-button</source>
        <translation>ΕΠΙΒΕΒΑΙΩΣΗ</translation>
    </message>
    <message>
        <source>varrow-mouse-pairing-confirmation-no-button</source>
        <translation>ΑΚΥΡΩΣΗ</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-title</source>
        <translation>Εντοπίστηκε πληκτρολόγιο %1</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-description</source>
        <translation>Επιβεβαιώστε ότι είναι το πληκτρολόγιό σας πληκτρολογώντας με αυτό.</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-yes-button</source>
        <translation>ΕΠΙΒΕΒΑΙΩΣΗ</translation>
    </message>
    <message>
        <source>varrow-keyboard-pairing-confirmation-no-button</source>
        <translation>ΑΚΥΡΩΣΗ</translation>
    </message>
    <message>
        <source>device-connected-title</source>
        <translation>Η συσκευή συνδέθηκε</translation>
    </message>
    <message>
        <source>device-connected-description</source>
        <translation>Η συσκευή σας συνδέθηκε με τον δέκτη Ombi Quen</translation>
    </message>
    <message>
        <source>varrow-device-connected-description</source>
        <translation>Η συσκευή σας συνδέθηκε με τον δέκτη Ombi Varrow</translation>
    </message>
    <message>
        <source>non-varrow-device-connected-description</source>
        <translation>Η συσκευή σας συνδέθηκε με τον δέκτη USB Ombi</translation>
    </message>
    <message>
        <source>confirm-mouse-title</source>
        <translation>Επαληθεύστε τη συσκευή σας</translation>
    </message>
    <message>
        <source>confirm-keyboard-title</source>
        <translation>Επαληθεύστε τη συσκευή σας</translation>
    </message>
    <message>
        <source>confirm-mouse-description</source>
        <translation>&lt;b&gt;Ακολουθήστε τις οδηγίες&lt;/b&gt; και πατήστε τα κουμπιά του ποντικιού για να επαληθεύσετε τη συσκευή.</translation>
    </message>
    <message>
        <source>confirm-keyboard-description</source>
        <translation>&lt;b&gt;Πληκτρολογήστε τους παρακάτω αριθμούς&lt;/b&gt; και πατήστε &lt;b&gt;Enter&lt;/b&gt; για να επαληθεύσετε τη συσκευή.</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-title</source>
        <translation>Επανεκκινήστε τη συσκευή</translation>
    </message>
    <message>
        <source>turn-device-off-and-on-description</source>
        <translation>Απενεργοποιήστε τη συσκευή και ενεργοποιήστε την ξανά για να συνδεθεί.</translation>
    </message>
    <message>
        <source>timeout-error-title</source>
        <translation>Λήξη χρόνου</translation>
    </message>
    <message>
        <source>timeout-error-description</source>
        <translation>Η περίοδος λειτουργίας έληξε λόγω αδράνειας.&lt;br/&gt; Δοκιμάστε ξανά.</translation>
    </message>
    <message>
        <source>misclicked-error-title</source>
        <translation>Αποτυχία επαλήθευσης συσκευής</translation>
    </message>
    <message>
        <source>misclicked-error-description</source>
        <translation>Φαίνεται ότι πατήσατε λάθος κουμπί και δεν μπορέσαμε&lt;br/&gt; να επαληθεύσουμε τη συσκευή</translation>
    </message>
    <message>
        <source>mistyped-error-description</source>
        <translation>Φαίνεται ότι πληκτρολογήσατε λάθος και δεν μπορέσαμε&lt;br/&gt; να επαληθεύσουμε τη συσκευή</translation>
    </message>
    <message>
        <source>varrow-timeout-error-description</source>
        <translation>Η περίοδος λειτουργίας έληξε λόγω αδράνειας.&lt;br/&gt; Για βοήθεια, δείτε τον &lt;a href=&quot;%1&quot;&gt;ιστότοπο υποστήριξης&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>varrow-pairing-error-title</source>
        <translation>Σφάλμα σύζευξης</translation>
    </message>
    <message>
        <source>varrow-pairing-error-description</source>
        <translation>Δεν ήταν δυνατή η σύζευξη της συσκευής.&lt;br/&gt; Δοκιμάστε ξανά.</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-title</source>
        <translation>Μη υποστηριζόμενη συσκευή</translation>
    </message>
    <message>
        <source>varrow-pairing-unsupported-device-error-description</source>
        <translation>Η συσκευή που προσπαθείτε να συζεύξετε δεν είναι συμβατή.&lt;br/&gt; Δοκιμάστε με υποστηριζόμενη συσκευή.</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-title</source>
        <translation>Δεν υπάρχει χώρος στον δέκτη</translation>
    </message>
    <message>
        <source>varrow-pairing-too-many-devices-error-description</source>
        <translation>Ο δέκτης έφτασε το όριο συσκευών.&lt;br/&gt; Αφαιρέστε μια συσκευή για να συνεχίσετε.</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-title</source>
        <translation>Η διάρκεια ζωής εξαντλήθηκε</translation>
    </message>
    <message>
        <source>varrow-pairing-receiver-out-of-otp-memory-error-description</source>
        <translation>Ο δέκτης δεν μπορεί να συζεύξει νέα συσκευή&lt;br/&gt; γιατί έφτασε το όριο κύκλων διαγραφής/εγγραφής.&lt;br/&gt; Συνδέστε νέο δέκτη για να συνεχίσετε.</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>ΔΟΚΙΜΑΣΤΕ ΞΑΝΑ</translation>
    </message>
    <message>
        <source>input-monitoring-permission-header</source>
        <translation>Απαιτείται άδεια παρακολούθησης εισόδου</translation>
    </message>
    <message>
        <source>input-monitoring-permission-title</source>
        <translation>Δώστε άδεια παρακολούθησης εισόδου</translation>
    </message>
    <message>
        <source>input-monitoring-permission-button</source>
        <translation>ΑΝΟΙΓΜΑ ΠΑΡΑΚΟΛΟΥΘΗΣΗΣ ΕΙΣΟΔΟΥ</translation>
    </message>
    <message>
        <source>input-monitoring-permission-description</source>
        <translation>Επιλέξτε Ombi Quen στο μενού Παρακολούθηση εισόδου και πατήστε &lt;b&gt;«Έξοδος τώρα»&lt;/b&gt; όταν σας ζητηθεί.</translation>
    </message>
    <message>
        <source>bluetooth-permission-header</source>
        <translation>Απαιτείται άδεια Bluetooth</translation>
    </message>
    <message>
        <source>bluetooth-permission-title</source>
        <translation>Δώστε άδεια Bluetooth</translation>
    </message>
    <message>
        <source>bluetooth-permission-button</source>
        <translation>ΑΝΟΙΓΜΑ ΡΥΘΜΙΣΕΩΝ BLUETOOTH</translation>
    </message>
    <message>
        <source>bluetooth-permission-description</source>
        <translation>Επιλέξτε Ombi Quen στο μενού Bluetooth και πατήστε &lt;b&gt;«Έξοδος και επανάνοιγμα»&lt;/b&gt; όταν σας ζητηθεί.</translation>
    </message>
    <message>
        <source>settings-title</source>
        <translation>Ρυθμίσεις</translation>
    </message>
    <message>
        <source>app-cannot-run</source>
        <translation>Η εφαρμογή δεν μπορεί να χρησιμοποιηθεί!</translation>
    </message>
    <message>
        <source>reinstall-app</source>
        <translation>Λείπουν ορισμένα απαραίτητα στοιχεία. Εγκαταστήστε ξανά την εφαρμογή.</translation>
    </message>
    <message>
        <source>quit-button</source>
        <translation>Έξοδος</translation>
    </message>
    <message>
        <source>install-update-notification-title</source>
        <translation>Νέα ενημέρωση λογισμικού</translation>
    </message>
    <message>
        <source>install-update-notification-description</source>
        <translation>Πατήστε το κουμπί Εγκατάσταση και επανεκκίνηση παρακάτω για να εγκαταστήσετε την ενημέρωση</translation>
    </message>
    <message>
        <source>install-update-title</source>
        <translation>Υπάρχει νέα ενημέρωση λογισμικού.&lt;br/&gt; Θέλετε να την εγκαταστήσετε;</translation>
    </message>
    <message>
        <source>install-confirm-yes-button</source>
        <translation>ΕΓΚΑΤΑΣΤΑΣΗ ΚΑΙ ΕΠΑΝΕΚΚΙΝΗΣΗ</translation>
    </message>
    <message>
        <source>install-confirm-no-button</source>
        <translation>ΟΧΙ ΑΚΟΜΑ</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::main_widget</name>
    <message>
        <source>device-notification-title</source>
        <translation>Συνδέθηκε νέα συσκευή %1</translation>
    </message>
    <message>
        <source>device-notification-info</source>
        <translation>Πατήστε για την κατάσταση της συσκευής</translation>
    </message>
    <message>
        <source>abort-pairing-title</source>
        <translation>Διακοπή σύζευξης;</translation>
    </message>
    <message>
        <source>abort-pairing-description</source>
        <translation>Πρόκειται να διακόψετε τη σύζευξη της συσκευής σας</translation>
    </message>
    <message>
        <source>abort-pairing-button</source>
        <translation>ΔΙΑΚΟΠΗ ΣΥΖΕΥΞΗΣ</translation>
    </message>
    <message>
        <source>continue-pairing-button</source>
        <translation>ΣΥΝΕΧΕΙΑ ΣΥΖΕΥΞΗΣ</translation>
    </message>
    <message>
        <source>unpair-confirmation-title</source>
        <translation>Κατάργηση σύζευξης του %1&lt;br/&gt; από %2;</translation>
    </message>
    <message>
        <source>unpair-button</source>
        <translation>ΝΑΙ, ΚΑΤΑΡΓΗΣΗ</translation>
    </message>
    <message>
        <source>bluetooth-connection</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program</source>
        <translation>Δεν βρέθηκε πρόγραμμα ρυθμίσεων Bluetooth</translation>
    </message>
    <message>
        <source>no-bluetooth-settings-program-description</source>
        <translation>Εγκαταστήστε τις ρυθμίσεις Bluetooth της επιφάνειας εργασίας σας ή δηλώστε την εντολή που τις ανοίγει στο %1 του αρχείου ανάπτυξης %2.</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::connection_list_widget</name>
    <message>
        <source>connection-type-quen</source>
        <translation>Δέκτης Ombi Quen</translation>
    </message>
    <message>
        <source>connection-type-varrow</source>
        <translation>Δέκτης Ombi Varrow</translation>
    </message>
    <message>
        <source>connection-type-non-varrow</source>
        <translation>Δέκτης USB Ombi</translation>
    </message>
    <message>
        <source>connection-type-bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>no-receiver-connected</source>
        <translation>Δεν υπάρχει συνδεδεμένος δέκτης</translation>
    </message>
    <message>
        <source>no-quen-devices-paired-message</source>
        <translation>Συνδέστε έως 6 συσκευές Quen</translation>
    </message>
    <message>
        <source>no-varrow-devices-paired-message</source>
        <translation>Συνδέστε έως 6 συσκευές Varrow</translation>
    </message>
    <message>
        <source>no-non-varrow-devices-paired-message</source>
        <translation>Σύνδεση συσκευής</translation>
    </message>
    <message>
        <source>receiver-is-full</source>
        <translation>Ο δέκτης είναι πλήρης. Δεν γίνεται σύζευξη άλλων συσκευών!</translation>
    </message>
    <message>
        <source>bluetooth-state-on</source>
        <translation>Το Bluetooth είναι ενεργό</translation>
    </message>
    <message>
        <source>bluetooth-state-off</source>
        <translation>Το Bluetooth είναι ανενεργό</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-title</source>
        <translation>Εντοπίστηκαν πολλοί δέκτες Quen</translation>
    </message>
    <message>
        <source>multi-quen-receivers-detected-description</source>
        <translation>Ξέρατε ότι μπορείτε να συζεύξετε έως 6 συσκευές Quen με έναν δέκτη Quen;</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-title</source>
        <translation>Εντοπίστηκαν πολλοί δέκτες Varrow</translation>
    </message>
    <message>
        <source>multi-varrow-receivers-detected-description</source>
        <translation>Ξέρατε ότι μπορείτε να συζεύξετε έως 6 συσκευές Varrow με έναν δέκτη Varrow;</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::discovered_device_list_widget</name>
    <message>
        <source>connect-button</source>
        <translation>ΣΥΝΔΕΣΗ</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::paired_device_list_widget</name>
    <message>
        <source>device-disconnected</source>
        <translation>Ανενεργή</translation>
    </message>
    <message>
        <source>device-connected-with-receiver</source>
        <translation>Συνδεδεμένη με %1</translation>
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
        <translation>ΕΙΣΑΓΩΓΗ</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::two_button_pairing_widget</name>
    <message>
        <source>click-left-and-right-button</source>
        <translation>ΚΛΙΚ ΑΡΙΣΤΕΡΑ ΚΑΙ ΔΕΞΙΑ</translation>
    </message>
    <message>
        <source>click-right-button</source>
        <translation>ΚΛΙΚ ΔΕΞΙΑ</translation>
    </message>
    <message>
        <source>click-left-button</source>
        <translation>ΚΛΙΚ ΑΡΙΣΤΕΡΑ</translation>
    </message>
</context>
<context>
    <name>ombi::frontend::settings_widget</name>
    <message>
        <source>ombi-connect</source>
        <translation>Ombi Quen App – Έκδοση %1</translation>
    </message>
    <message>
        <source>check-for-update-button</source>
        <translation>ΕΛΕΓΧΟΣ ΕΝΗΜΕΡΩΣΕΩΝ</translation>
    </message>
    <message>
        <source>try-again-button</source>
        <translation>ΔΟΚΙΜΑΣΤΕ ΞΑΝΑ</translation>
    </message>
    <message>
        <source>restart-to-update-button</source>
        <translation>ΕΓΚΑΤΑΣΤΑΣΗ ΚΑΙ ΕΠΑΝΕΚΚΙΝΗΣΗ</translation>
    </message>
    <message>
        <source>automatically-install-update-title</source>
        <translation>Αυτόματος έλεγχος για ενημερώσεις</translation>
    </message>
    <message>
        <source>language-title</source>
        <translation>Γλώσσα</translation>
    </message>
    <message>
        <source>language-use-system-language</source>
        <translation>Γλώσσα συστήματος</translation>
    </message>
    <message>
        <source>share-usage-data-title</source>
        <translation>Κοινοποίηση δεδομένων διάγνωσης και χρήσης</translation>
    </message>
    <message>
        <source>share-usage-data-description</source>
        <translation>Βοηθήστε μας να βελτιώσουμε τα προϊόντα και τις υπηρεσίες μας στέλνοντας αυτόματα δεδομένα διάγνωσης και χρήσης. Μάθετε περισσότερα στην &lt;a href=&quot;%1&quot;&gt;πολιτική απορρήτου&lt;/a&gt; μας.</translation>
    </message>
    <message>
        <source>eula-title</source>
        <translation>Άδεια χρήσης τελικού χρήστη</translation>
    </message>
    <message>
        <source>eula-description</source>
        <translation>© %1 Ombi. Με την επιφύλαξη παντός δικαιώματος. Τα Ombi, Quen, Halcyn και Varrow είναι εμπορικά σήματα ή σήματα κατατεθέντα της Ombi στις Ηνωμένες Πολιτείες και σε άλλες χώρες. Όλα τα άλλα εμπορικά σήματα ανήκουν στους αντίστοιχους κατόχους τους.</translation>
    </message>
    <message>
        <source>checking-update</source>
        <translation>Έλεγχος για ενημερώσεις...</translation>
    </message>
    <message>
        <source>have-the-latest-app-version</source>
        <translation>Έχετε την πιο πρόσφατη έκδοση. &lt;a href=&quot;%1&quot;&gt;Σημειώσεις έκδοσης&lt;/a&gt;</translation>
    </message>
    <message>
        <source>automatic-update-turned-off</source>
        <translation>Η αυτόματη ενημέρωση είναι απενεργοποιημένη.</translation>
    </message>
    <message>
        <source>new-app-version-available</source>
        <translation>Υπάρχει νέα έκδοση (%1). &lt;a href=&quot;%2&quot;&gt;Δείτε τι νέο υπάρχει&lt;/a&gt;</translation>
    </message>
    <message>
        <source>failed-to-download</source>
        <translation>&lt;span style=&quot;color: #FF2947;&quot;&gt;Η λήψη απέτυχε, δοκιμάστε ξανά&lt;/span&gt;</translation>
    </message>
    <message>
        <source>downloading-update</source>
        <translation>Λήψη έκδοσης %1 (%2)</translation>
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
        <translation>Έξοδος από την εφαρμογή</translation>
    </message>
</context>
</TS>
