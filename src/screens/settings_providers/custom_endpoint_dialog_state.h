#pragma once

#include "models/custom_api_model.h"
#include "services/wire/abort_signal.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <chrono>
#include <memory>

namespace zolvi {

// The address the connection test of a custom endpoint asks: the base address without its
// trailing slashes, with "/v1" appended unless it holds "/v1" anywhere, and "/models" unless
// it ends with that.
QString customEndpointModelsUrl(const QString &baseUrl);

// The add and edit dialog of a custom endpoint: its four fields, the connection test and the
// save. The API key only ever goes into the masked field and the request's Authorization header.
class CustomEndpointDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the custom endpoints page")
    Q_PROPERTY(bool editing READ isEditing CONSTANT FINAL)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(QString modelId READ modelId WRITE setModelId NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(QString baseUrl READ baseUrl WRITE setBaseUrl NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(bool canSave READ canSave NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(bool testing READ isTesting NOTIFY changed FINAL)
    Q_PROPERTY(QString testResult READ testResult NOTIFY changed FINAL)
    Q_PROPERTY(bool testSucceeded READ testSucceeded NOTIFY changed FINAL)
    Q_PROPERTY(bool saving READ isSaving NOTIFY changed FINAL)
    // Why the last save failed; the dialog stays open with what was entered.
    Q_PROPERTY(QString saveError READ saveError NOTIFY changed FINAL)

public:
    // `existing` fills the fields for editing; without it the model id starts as "local".
    CustomEndpointDialogState(QString language, std::optional<CustomApiModel> existing, QObject *parent = nullptr);
    ~CustomEndpointDialogState() override;

    bool isEditing() const { return m_editing; }
    QString name() const { return m_name; }
    QString modelId() const { return m_modelId; }
    QString baseUrl() const { return m_baseUrl; }
    void setName(const QString &text);
    void setModelId(const QString &text);
    void setBaseUrl(const QString &text);
    // Name, model id and base address all hold more than blanks; the key may be empty.
    bool canSave() const;
    bool isTesting() const { return m_testing; }
    QString testResult() const { return m_testResult; }
    bool testSucceeded() const { return m_testSucceeded; }
    bool isSaving() const { return m_saving; }
    QString saveError() const { return m_saveError; }

    // The key as typed, for the masked field only.
    Q_INVOKABLE QString apiKey() const { return m_apiKey; }
    Q_INVOKABLE void setApiKey(const QString &key) { m_apiKey = key; }
    Q_INVOKABLE void testConnection();
    // Cancel or dismissal: a running test stops and shows nothing.
    Q_INVOKABLE void close();
    // Save: the page stores the endpoint and closes the dialog when that worked.
    Q_INVOKABLE void requestSave();

    // The endpoint made of the four trimmed texts.
    CustomApiModel entered() const;
    QCoro::Task<> runTest();
    void setSaving(bool saving, QString error = {});
    // The limit of the test request (10 s).
    void setTestTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

Q_SIGNALS:
    void changed();
    void fieldsChanged();
    void saveRequested();
    // The endpoint was stored: the view closes the dialog.
    void accepted();

private:
    void setResult(QString text, bool success);

    QString m_language;
    bool m_editing;
    QString m_name;
    QString m_modelId;
    QString m_baseUrl;
    QString m_apiKey;
    bool m_testing = false;
    QString m_testResult;
    bool m_testSucceeded = false;
    bool m_saving = false;
    QString m_saveError;
    bool m_closed = false;
    std::shared_ptr<AbortSignal> m_abort;
    std::chrono::milliseconds m_timeout{10000};
};

} // namespace zolvi
