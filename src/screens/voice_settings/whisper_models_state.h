#pragma once

#include "screens/voice_settings/voice_page_base.h"
#include "screens/voice_settings/voice_rows_model.h"
#include "services/speech/stt_whisper_kit_service.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QMap>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class KeyValueStorage;

// The on-device Whisper engine as the models page uses it. Built from the registry in the
// application (the speech-to-text factory configured with its stores); tests script it.
struct WhisperModelsContext {
    std::shared_ptr<KeyValueStorage> preferences;
    std::function<QList<STTModelInfo>()> availableModels;
    std::function<QCoro::Task<QStringList>()> installedModels;
    // {"success": bool, "error": text}; the callback gets fractions 0..1.
    std::function<QCoro::Task<QMap<QString, QVariant>>(QString, std::function<void(double)>)> downloadModel;
    std::function<QCoro::Task<bool>(QString)> deleteModel;

    static WhisperModelsContext fromRegistry(registry::Container &container);
};

// The Whisper models page: downloads, chooses and deletes the on-device models. The chosen one
// ("voice_whisper_model") is the stored id or, while none is stored, the first model (nothing
// is written then). Only an installed model can be chosen; a download chooses its model.
class WhisperModelsState : public VoicePageBase {
    Q_OBJECT
    QML_ELEMENT
    // Rows: id, name, subtitle, selected, installed, control ("delete", "download", "progress"),
    // progress (0..1).
    Q_PROPERTY(zolvi::VoiceRowsModel *models READ models CONSTANT FINAL)
    Q_PROPERTY(bool empty READ isEmpty NOTIFY changed FINAL)

public:
    explicit WhisperModelsState(QObject *parent = nullptr);
    WhisperModelsState(WhisperModelsContext context, QString language, QObject *parent = nullptr);
    ~WhisperModelsState() override;

    VoiceRowsModel *models() { return &m_rows; }
    bool isEmpty() const { return !isLoading() && m_models.isEmpty(); }
    std::optional<QString> chosenModelId() const { return m_chosen; }
    QString statusOf(const QString &id) const { return m_status.value(id); }
    std::optional<double> progressOf(const QString &id) const;

    QCoro::Task<> refresh();
    // A tap on a card: only an installed model is chosen (and stored).
    Q_INVOKABLE void selectModel(const QString &id);
    Q_INVOKABLE void downloadModel(const QString &id);
    // After the user confirmed.
    Q_INVOKABLE void removeModel(const QString &id);
    QCoro::Task<> download(QString id);
    QCoro::Task<> remove(QString id);

Q_SIGNALS:
    // A download failed with an answer: the dialog's title and text.
    void downloadFailed(const QString &title, const QString &message);

private:
    void useRegistry(registry::Container &container) override;
    void start() override { refresh(); }
    void writeChoice(const QString &id);
    void updateRows();

    WhisperModelsContext m_context;
    VoiceRowsModel m_rows;
    QList<STTModelInfo> m_models;
    QHash<QString, bool> m_installed;
    std::optional<QString> m_chosen;
    QHash<QString, double> m_progress;
    QHash<QString, QString> m_status;
};

} // namespace zolvi
