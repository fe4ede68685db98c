#pragma once

#include "screens/voice_settings/voice_page_base.h"
#include "screens/voice_settings/voice_rows_model.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace zolvi {

class KeyValueStorage;
class STTModelManager;

// A provider's display name in the model page's title: the known keys by their lower-cased
// form, any other key as given.
QString sttProviderDisplayName(const QString &provider);
// Badge colours (#RRGGBB) by the lower-cased rating.
QString sttQualityColor(const QString &quality);
QString sttSpeedColor(const QString &speed);

// The speech-to-text model page of one provider: the provider's models from the catalogue, and
// the user's choice, stored under the provider's model key. While nothing is chosen the
// catalogue's default shows as chosen; nothing is written until the user picks a model.
class SttModelSelectionState : public VoicePageBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString provider READ provider WRITE setProvider NOTIFY attached FINAL)
    Q_PROPERTY(QString title READ title NOTIFY textsChanged FINAL)
    // The load's failure, or the provider missing from the catalogue; empty otherwise.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed FINAL)
    // Rows: id, name, description, selected, badges ([{ text, color }]).
    Q_PROPERTY(zolvi::VoiceRowsModel *models READ models CONSTANT FINAL)

public:
    explicit SttModelSelectionState(QObject *parent = nullptr);
    // `catalogue` null: the process's catalogue.
    SttModelSelectionState(std::shared_ptr<KeyValueStorage> preferences, STTModelManager *catalogue,
                           QString provider, QString language, QObject *parent = nullptr);
    ~SttModelSelectionState() override;

    QString provider() const { return m_provider; }
    void setProvider(const QString &provider);
    QString title() const;
    QString errorMessage() const { return m_error; }
    VoiceRowsModel *models() { return &m_rows; }
    std::optional<QString> selectedModelId() const { return m_selected; }
    QString storageKey() const { return m_storageKey; }

    QCoro::Task<> load();
    Q_INVOKABLE void selectModel(const QString &id);

private:
    void useRegistry(registry::Container &container) override;
    void start() override { load(); }
    bool readyToStart() const override { return !m_provider.isEmpty(); }
    void updateRows();

    std::shared_ptr<KeyValueStorage> m_preferences;
    STTModelManager *m_catalogue = nullptr;
    QString m_provider;
    QString m_storageKey;
    QString m_error;
    std::optional<QString> m_selected;
    QList<QVariantMap> m_models;
    VoiceRowsModel m_rows;
};

} // namespace zolvi
