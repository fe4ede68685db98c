/*
 * Describes, as plain data, the platform services the application relies on, and shows that
 * description to QML. The fixed table is the single source: registration turns each row into a
 * map, puts the list on the engine's root context and hands the same rows back to the caller.
 * Nothing here starts or probes a service, so a row counts as available purely because its
 * counterpart text is not empty.
 */
#include "platform_services.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QVariantList>
#include <QVariantMap>

namespace zolvi::host {

namespace {

// A default-constructed QString is empty, and that is what `available()` tests. Rows use this name
// instead of a description, so any text put here would turn all of them into available services.
const QString kNotAvailable;

} // namespace

// Builds a new vector on each call, so a caller may change its copy freely. Rows are filled by
// position as key, role, counterpart; all three are strings, so swapped values would still
// compile. Services that are not available keep their row, which lets a reader tell "known but
// missing here" from an unknown key. Nothing checks the keys for duplicates.
std::vector<PlatformService> platformServiceTable()
{
    // In registration order. Not available means the application must do without it here.
    return {
        {QStringLiteral("deep_links"), QStringLiteral("the application opened through a link"), kNotAvailable},
        {QStringLiteral("audio_session"), QStringLiteral("audio routing and category of the process"),
         kNotAvailable},
        {QStringLiteral("audio_player"), QStringLiteral("audio playback"),
         QStringLiteral("Qt Multimedia (QMediaPlayer)")},
        {QStringLiteral("connectivity"), QStringLiteral("network connectivity state and changes"),
         QStringLiteral("QNetworkInformation (unknown counts as online)")},
        {QStringLiteral("device_info"), QStringLiteral("OS version, device model, processor"),
         QStringLiteral("QSysInfo and /sys DMI")},
        {QStringLiteral("file_picker"), QStringLiteral("folder, save and open dialogs"),
         QStringLiteral("QFileDialog and the QML dialogs")},
        {QStringLiteral("secure_storage"), QStringLiteral("secure key-value storage"),
         QStringLiteral("the Secret Service through libsecret")},
        {QStringLiteral("system_voices"), QStringLiteral("system text-to-speech voices"),
         QStringLiteral("QTextToSpeech and libespeak-ng")},
        {QStringLiteral("whisper"), QStringLiteral("on-device Whisper speech recognition"),
         QStringLiteral("the sherpa-onnx C API and its ONNX Runtime")},
        {QStringLiteral("geolocation"), QStringLiteral("geolocation"),
         QStringLiteral("Qt Positioning, else the IP-based fallback")},
        {QStringLiteral("engine_context"), QStringLiteral("engine context for other native code"),
         QStringLiteral("the window handed to the application's entry point")},
        {QStringLiteral("media_player"), QStringLiteral("playback of files, assets and URLs"),
         QStringLiteral("Qt Multimedia (QMediaPlayer)")},
        {QStringLiteral("code_scanner"), QStringLiteral("camera barcode and QR-code scanner"),
         QStringLiteral("Qt Multimedia camera and ZXing")},
        {QStringLiteral("package_info"), QStringLiteral("application version and build"),
         QStringLiteral("QCoreApplication and the build settings")},
        {QStringLiteral("directories"), QStringLiteral("standard directory lookup"),
         QStringLiteral("QStandardPaths (XDG)")},
        {QStringLiteral("rich_text_clipboard"), QStringLiteral("clipboard of the rich-text editor"),
         QStringLiteral("QClipboard (text/html and text/plain)")},
        {QStringLiteral("audio_recorder"), QStringLiteral("audio recording"),
         QStringLiteral("Qt Multimedia (QAudioSource)")},
        {QStringLiteral("share"), QStringLiteral("system share sheet"), kNotAvailable},
        {QStringLiteral("user_defaults"), QStringLiteral("user-defaults key-value store"),
         QStringLiteral("QSettings")},
        {QStringLiteral("apple_sign_in"), QStringLiteral("Sign in with Apple"), kNotAvailable},
        {QStringLiteral("speech_recognition"), QStringLiteral("system speech recognition"), kNotAvailable},
        {QStringLiteral("sqlite"), QStringLiteral("SQLite database access"),
         QStringLiteral("the system SQLite library")},
        {QStringLiteral("clipboard_drag_drop"), QStringLiteral("clipboard and drag-and-drop"),
         QStringLiteral("QClipboard and Qt Quick drag and drop")},
        {QStringLiteral("url_launcher"), QStringLiteral("opening URLs in the system browser"),
         QStringLiteral("QDesktopServices")},
        {QStringLiteral("video_player"), QStringLiteral("video playback"),
         QStringLiteral("Qt Multimedia (QMediaPlayer)")},
        {QStringLiteral("keep_awake"), QStringLiteral("keeping the display awake"), kNotAvailable},
        {QStringLiteral("web_view"), QStringLiteral("embedded web view"), kNotAvailable},
    };
}

// Needs a view whose engine is alive, and is best called before QML that reads the property is
// loaded, since a binding evaluated earlier does not find the name.
std::vector<PlatformService> registerPlatformServices(QQuickView &view)
{
    std::vector<PlatformService> services = platformServiceTable();
    QVariantList list;
    for (const PlatformService &s : services) {
        // PlatformService is a plain struct that QML cannot read, so each row is copied into a map
        // and `available()` is evaluated now. The "share" row yields "available" false, while
        // "sqlite", with "the system SQLite library" as counterpart, yields true.
        list.append(QVariantMap{
            {QStringLiteral("key"), s.key},
            {QStringLiteral("role"), s.role},
            {QStringLiteral("counterpart"), s.counterpart},
            {QStringLiteral("available"), s.available()},
        });
    }
    // Contexts below the root inherit the property. It holds its own copy of the rows, so later
    // changes to the returned vector do not reach QML.
    view.engine()->rootContext()->setContextProperty(QStringLiteral("hostPlatformServices"), list);
    return services;
}

} // namespace zolvi::host
