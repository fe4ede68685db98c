#pragma once

#include "services/speech/vad_session_config.h"

#include "screens/settings/settings_screen_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

namespace registry {
class Container;
}
class KeyValueStorage;

// What the voice settings take from the rest of the application. Built from the registry in the
// application; tests fill it with their own store and answers.
struct VoiceSettingsContext {
    std::shared_ptr<KeyValueStorage> preferences;
    // Whether the product cloud is on, once its switch has been read from the preferences.
    std::function<QCoro::Task<bool>()> cloudEnabled;
    std::function<QCoro::Task<bool>()> whisperSupported;
    // Tells the system speech engine to stop speaking.
    std::function<void()> stopSystemSpeech;

    static VoiceSettingsContext fromRegistry(registry::Container &container);
};

// How a mode card's voice-input configuration button answers for a provider.
enum class SttConfigAction { none, callback, whisperScreen, modelScreen, infoSheet };
// `hasCallback`: the opener handles the providers that have a configuration screen itself.
SttConfigAction sttConfigAction(const QString &provider, bool whisperSupported, bool hasCallback);

// The voice settings: the speech-recognition provider and voice-output engine of the normal and
// the low-data mode, which mode is active, speech rate and volume, and two voice-detection
// values, all in the preferences store. Shown as the settings screen's voice section (`shell`:
// embedded, the sub-screens open as settings sections) or as a page of its own (`app`: the
// sub-screens are asked for through the open* signals). Every choice shows at once; its write
// follows.
class VoiceSettingsState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(zolvi::SettingsScreenState *shell READ shell WRITE setShell NOTIFY attached FINAL)
    Q_PROPERTY(zolvi::RootAppState *app READ app WRITE setApp NOTIFY attached FINAL)
    Q_PROPERTY(bool asSheet READ asSheet WRITE setAsSheet NOTIFY optionsChanged FINAL)
    Q_PROPERTY(bool embedded READ embedded WRITE setEmbedded NOTIFY optionsChanged FINAL)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY changed FINAL)
    Q_PROPERTY(QString language READ language NOTIFY textsChanged FINAL)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged FINAL)
    Q_PROPERTY(bool lowDataMode READ lowDataMode NOTIFY changed FINAL)
    Q_PROPERTY(QString normalSttProvider READ normalSttProvider NOTIFY changed FINAL)
    Q_PROPERTY(QString lowDataSttProvider READ lowDataSttProvider NOTIFY changed FINAL)
    Q_PROPERTY(QString normalTtsProvider READ normalTtsProvider NOTIFY changed FINAL)
    Q_PROPERTY(QString lowDataTtsProvider READ lowDataTtsProvider NOTIFY changed FINAL)
    // [{ value, label }] in their order, by the platform and the cloud switch.
    Q_PROPERTY(QVariantList sttOptions READ sttOptions NOTIFY optionsChanged FINAL)
    Q_PROPERTY(QVariantList ttsOptions READ ttsOptions NOTIFY optionsChanged FINAL)
    Q_PROPERTY(double speechRate READ speechRate NOTIFY changed FINAL)
    Q_PROPERTY(double volume READ volume NOTIFY changed FINAL)
    Q_PROPERTY(double silenceTimeoutSeconds READ silenceTimeoutSeconds NOTIFY changed FINAL)
    Q_PROPERTY(double noiseFloorBoost READ noiseFloorBoost NOTIFY changed FINAL)
    Q_PROPERTY(QString currentVoice READ currentVoice NOTIFY changed FINAL)

public:
    using ConfigCallback = std::function<void(const QString &)>;

    explicit VoiceSettingsState(QObject *parent = nullptr);
    // Starts loading at once.
    VoiceSettingsState(VoiceSettingsContext context, QString language, bool asSheet, bool embedded,
                       ConfigCallback onOpenTtsConfig, ConfigCallback onOpenSttConfig, QObject *parent = nullptr);
    ~VoiceSettingsState() override;

    SettingsScreenState *shell() const { return m_shell; }
    // The settings screen's section: embedded in its sheet, with both callbacks opening its
    // sub-sections.
    void setShell(SettingsScreenState *shell);
    RootAppState *app() const { return m_app; }
    // A page of its own over the application's registry, without callbacks.
    void setApp(RootAppState *app);
    bool asSheet() const { return m_asSheet; }
    void setAsSheet(bool asSheet);
    bool embedded() const { return m_embedded; }
    void setEmbedded(bool embedded);

    bool isLoaded() const { return m_loaded; }
    QString language() const { return m_language; }
    QVariantMap texts() const;
    bool lowDataMode() const { return m_lowDataMode; }
    QString normalSttProvider() const { return m_normalStt; }
    QString lowDataSttProvider() const { return m_lowDataStt; }
    QString normalTtsProvider() const { return m_normalTts; }
    QString lowDataTtsProvider() const { return m_lowDataTts; }
    QVariantList sttOptions() const;
    QVariantList ttsOptions() const;
    double speechRate() const { return m_rate; }
    double volume() const { return m_volume; }
    double silenceTimeoutSeconds() const { return m_silenceSeconds; }
    double noiseFloorBoost() const { return m_vad.noiseFloorBoost; }
    QString currentVoice() const { return m_currentVoice.value_or(QString()); }
    const VadSessionConfig &vadConfig() const { return m_vad; }

    // Loads, resolves and writes back the stored choices. Runs once, when the page is made.
    QCoro::Task<> loadSettings();

    // The mode cards: a tap outside the controls, and the two drop-downs of a card.
    Q_INVOKABLE void setActiveMode(bool lowData);
    Q_INVOKABLE void setTtsProvider(const QString &key, bool lowData);
    Q_INVOKABLE void setSttProvider(const QString &key, bool lowData);
    // The two configuration buttons of a mode card.
    Q_INVOKABLE void showTtsProviderConfig(bool lowData);
    Q_INVOKABLE void showSttProviderConfig(bool lowData);

    // The sliders; each shows at once, then writes its key.
    Q_INVOKABLE void setSpeechRate(double rate);
    Q_INVOKABLE void setVolume(double volume);
    Q_INVOKABLE void setSilenceTimeout(double seconds);
    Q_INVOKABLE void setNoiseFloorBoost(double boost);
    Q_INVOKABLE void resetVadDefaults();
    Q_INVOKABLE QString rateLabel(double rate) const;
    Q_INVOKABLE QString volumeLabel(double volume) const;
    Q_INVOKABLE QString secondsLabel(double seconds) const;
    Q_INVOKABLE QString boostLabel(double boost) const;

    // Completes once every write started so far has reached the store.
    QCoro::Task<> settle();

    void classBegin() override { m_complete = false; }
    void componentComplete() override;

Q_SIGNALS:
    void attached();
    void changed();
    void optionsChanged();
    void textsChanged();
    // Without callbacks, the view opens these screens (as sheets when `asSheet`).
    void openTtsScreen(const QString &provider, const QString &currentVoice);
    void openWhisperScreen();
    void openSttModelScreen(const QString &provider);
    // The information sheet: title and text.
    void infoSheetRequested(const QString &title, const QString &body);

private:
    void attach(VoiceSettingsContext context, QString language);
    void attachRegistry(registry::Container &container, const QString &language);
    void startIfReady();
    void setLanguage(const QString &language);
    void setCloudEnabled(bool enabled);
    // The write of one key; failures are logged, the page keeps what it shows.
    void write(const QString &key, const QString &value, bool ignoreFailure);
    QString text(const QString &key) const;

    VoiceSettingsContext m_context;
    QPointer<SettingsScreenState> m_shell;
    QPointer<RootAppState> m_app;
    ConfigCallback m_onOpenTtsConfig;
    ConfigCallback m_onOpenSttConfig;
    QString m_language = QStringLiteral("system");
    bool m_asSheet = false;
    bool m_embedded = false;
    bool m_complete = true;
    bool m_loadStarted = false;
    bool m_loaded = false;
    bool m_cloudEnabled = false;
    bool m_whisperSupported = true;
    std::optional<QString> m_currentVoice;
    double m_rate = 1.0;
    double m_volume = 1.0;
    QString m_normalStt = QStringLiteral("openrouter");
    QString m_lowDataStt = QStringLiteral("openrouter");
    QString m_normalTts = QStringLiteral("openrouter");
    QString m_lowDataTts = QStringLiteral("system");
    bool m_lowDataMode = false;
    double m_silenceSeconds = 1.8;
    VadSessionConfig m_vad;
    // Set once the load's write-back has ended.
    bool m_loadFinished = false;
};

} // namespace zolvi
