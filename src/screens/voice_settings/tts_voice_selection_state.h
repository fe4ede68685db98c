#pragma once

#include "models/tts_voice_metadata.h"
#include "screens/voice_settings/voice_page_base.h"
#include "screens/voice_settings/voice_rows_model.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class AbstractTTSService;
class KeyValueStorage;
class TTSVoiceManager;

// The on-device voice operations the voice page uses (the Piper voice manager in the
// application; scripted in tests).
struct PiperVoiceOps {
    std::function<QCoro::Task<QStringList>()> listInstalledVoices;
    std::function<QCoro::Task<bool>(QString, std::function<void(double)>)> downloadVoice;
    std::function<QCoro::Task<>(QString)> setDefaultVoice;
    std::function<QCoro::Task<std::optional<QString>>()> getDefaultVoice;
    std::function<QCoro::Task<bool>(QString)> removeVoice;
};

// What the voice page of one engine takes from the rest of the application.
struct TtsVoiceSelectionContext {
    std::shared_ptr<KeyValueStorage> preferences;
    // None: the page lists nothing.
    std::shared_ptr<AbstractTTSService> service;
    PiperVoiceOps piper;
    // The voice catalogue, for the provider's storage keys.
    TTSVoiceManager *catalogue = nullptr;
    // The platform's locale in its textual form ("en_US"), for the "system" language setting.
    std::function<QString()> deviceLocale;
    // Runs `action` after `delay` unless `context` is gone first.
    std::function<void(std::chrono::milliseconds delay, QObject *context, std::function<void()> action)> later;

    static TtsVoiceSelectionContext fromRegistry(registry::Container &container, const QString &provider);
};

// The title of an engine's voice list ("System Voices", the Piper title in `language`, ...).
QString ttsVoiceListTitle(const QString &provider, const QString &language);
// "whisper-large_v3" -> "Whisper Large V3"; the id itself when no word remains.
QString formatVoiceModelName(const QString &model);
// Whether a voice of `voiceLanguage` is listed for the interface language `language` (a tag;
// "system" is resolved before).
bool voiceMatchesLanguage(const QString &voiceLanguage, const QString &language);

// The voices of one text-to-speech engine, filtered to the interface language and optionally
// to one model: preview, choose (stored under the provider's voice key), and for on-device
// voices download and delete.
class TtsVoiceSelectionState : public VoicePageBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString provider READ provider WRITE setProvider NOTIFY attached FINAL)
    Q_PROPERTY(QString currentVoice READ currentVoice WRITE setCurrentVoice NOTIFY attached FINAL)
    Q_PROPERTY(QString title READ title NOTIFY textsChanged FINAL)
    // Rows: id, name, subtitle, selected, tappable, downloadAction ("", "delete", "download",
    // "progress"), progress, previewing.
    Q_PROPERTY(zolvi::VoiceRowsModel *voices READ voices CONSTANT FINAL)
    // [{ value, label }]: "__all_models__" first; empty hides the filter.
    Q_PROPERTY(QVariantList modelOptions READ modelOptions NOTIFY changed FINAL)
    Q_PROPERTY(QString modelFilter READ modelFilter NOTIFY changed FINAL)
    Q_PROPERTY(bool empty READ isEmpty NOTIFY changed FINAL)

public:
    static constexpr std::chrono::milliseconds kStatusLifetime{2000};
    static inline const QString kAllModels = QStringLiteral("__all_models__");

    explicit TtsVoiceSelectionState(QObject *parent = nullptr);
    TtsVoiceSelectionState(TtsVoiceSelectionContext context, QString provider, std::optional<QString> currentVoice,
                           QString language, QObject *parent = nullptr);
    ~TtsVoiceSelectionState() override;

    QString provider() const { return m_provider; }
    void setProvider(const QString &provider);
    QString currentVoice() const { return m_selectedVoiceId.value_or(QString()); }
    void setCurrentVoice(const QString &voice);
    QString title() const { return ttsVoiceListTitle(m_provider, language()); }
    VoiceRowsModel *voices() { return &m_rows; }
    QVariantList modelOptions() const;
    QString modelFilter() const { return m_selectedModel.value_or(kAllModels); }
    bool isEmpty() const { return !isLoading() && m_rows.rowCount() == 0; }
    std::optional<QString> selectedVoiceId() const { return m_selectedVoiceId; }
    QString statusOf(const QString &id) const { return m_status.value(id); }
    // The voice ids listed now, in order.
    QStringList listedVoiceIds() const;

    QCoro::Task<> refresh();
    Q_INVOKABLE void chooseModelFilter(const QString &value);
    // A tap on a card: chosen when the engine needs no downloads or the voice is installed.
    Q_INVOKABLE void tapVoice(const QString &id);
    Q_INVOKABLE void playSample(const QString &id);
    Q_INVOKABLE void stopPreview();
    Q_INVOKABLE void downloadVoice(const QString &id);
    // After the user confirmed.
    Q_INVOKABLE void removeVoice(const QString &id);
    QCoro::Task<> selectDefault(QString id);
    QCoro::Task<> download(QString id);
    QCoro::Task<> remove(QString id);

private:
    void useRegistry(registry::Container &container) override;
    void start() override;
    bool readyToStart() const override { return !m_provider.isEmpty(); }
    void ensureStorageKeys();
    QString interfaceLanguage() const;
    bool requiresDownloads() const;
    TTSVoiceRef findVoice(const QString &id) const;
    void setStatus(const QString &id, const QString &status);
    void clearStatusLater(const QString &id);
    void updateRows();

    TtsVoiceSelectionContext m_context;
    QString m_provider;
    QList<TTSVoiceRef> m_voices;
    QHash<QString, bool> m_installed;
    std::optional<QString> m_selectedVoiceId;
    QHash<QString, double> m_progress;
    QHash<QString, QString> m_status;
    QStringList m_availableModels;
    std::optional<QString> m_selectedModel;
    std::optional<QString> m_previewingVoiceId;
    std::optional<QString> m_voiceStorageKey;
    std::optional<QString> m_modelStorageKey;
    VoiceRowsModel m_rows;
    // The registry until the page starts.
    registry::Container *m_container = nullptr;
};

} // namespace zolvi
