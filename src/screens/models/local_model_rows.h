#pragma once

#include "models/local_model_storage_status.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class LocalLLMHostClient;
class LocalLLMModelCatalogService;

// The host's model store as the sheet uses it. `channel(client)` reaches the host over the
// local-model channel through the process's host client; tests may hand in their own.
struct LocalModelHost {
    std::function<QCoro::Task<bool>()> isRuntimeAvailable;
    std::function<QCoro::Task<QMap<QString, LocalModelStorageStatus>>(QStringList specs)> reconcile;
    std::function<QCoro::Task<>(QString spec, std::function<void(double)> onProgress)> download;
    std::function<QCoro::Task<>(QString spec)> remove;

    static LocalModelHost channel(std::shared_ptr<LocalLLMHostClient> client);
};

// The control at the end of an on-device model's row, alike in the model selection sheet and on
// the local models page.
struct LocalModelControl {
    // "progress" while the model downloads or is deleted; else "delete" once it is downloaded;
    // else "download" while the runtime is available, "unavailable" (a disabled download) when not.
    QString action;
    // The message key of the control's tooltip; empty for "progress".
    QString tooltipKey;
    // The download's fraction for the ring, from 0.01 on; below 0 the ring spins without one.
    double progress = -1;
};

// The dialog shown after a download failed with `message` (LocalModelRows::downloadFailed): a
// full disk gets its own title and text naming the model, anything else the message itself.
struct LocalModelFailureDialog {
    QString title;
    QString body;
};
LocalModelFailureDialog localModelFailureDialog(const QString &spec, const QString &message, const QString &language);

// The on-device models of one opening of the model selection sheet or of the local models
// page: which are downloaded, downloading or being deleted, and whether the host can run them
// at all. Lives as long as its screen; work still running when it goes (a download, a deletion)
// finishes and stores its result but changes no display.
class LocalModelRows : public QObject {
    Q_OBJECT
public:
    LocalModelRows(LocalModelHost host, std::shared_ptr<LocalLLMModelCatalogService> catalog, QObject *parent = nullptr);

    // Asks the host whether the runtime is available and which of `specs` are really on disk,
    // and corrects the stored list to match. Started once when the sheet opens.
    QCoro::Task<> load(QStringList specs);

    bool runtimeAvailable() const { return m_runtimeAvailable; }
    bool isDownloaded(const QString &spec) const { return m_downloaded.contains(spec); }
    bool isDownloading(const QString &spec) const { return m_downloading.contains(spec); }
    bool isDeleting(const QString &spec) const { return m_deleting.contains(spec); }
    // The last fraction a running download reported; none before the first one.
    std::optional<double> progress(const QString &spec) const;
    LocalModelControl control(const QString &spec) const;

    // Ignored for an empty spec, while the runtime is unavailable or while it downloads.
    QCoro::Task<> download(QString spec);
    // Ignored for an empty spec or while it is being deleted.
    QCoro::Task<> remove(QString spec);

Q_SIGNALS:
    void specChanged(const QString &spec);
    void allChanged();
    // A download finished and is stored as downloaded.
    void downloaded(const QString &spec);
    // A download failed; `message` is the failure's own text, without "Exception: ".
    void downloadFailed(const QString &spec, const QString &message);
    // A deletion finished and is stored, or failed with `error` (its full text).
    void removed(const QString &spec);
    void removeFailed(const QString &spec, const QString &error);

private:
    LocalModelHost m_host;
    std::shared_ptr<LocalLLMModelCatalogService> m_catalog;
    bool m_runtimeAvailable = false;
    QSet<QString> m_downloaded;
    QSet<QString> m_downloading;
    QSet<QString> m_deleting;
    QHash<QString, double> m_progress;
};

} // namespace zolvi
