#pragma once

#include "services/archive/zip_importer.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQmlIntegration/qqmlintegration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

namespace registry {
class Container;
}

struct ZipCommandsOptions {
    // Wall time in milliseconds since the epoch (the suggested export name). Default: now.
    std::function<qint64()> clock;
    // How long a finished import's dialog stays open by itself.
    std::chrono::milliseconds closeDelay{2000};
};

// The folder tree's "Export ZIP" and "Import ZIP": the view asks for a file (a save dialog, an
// open dialog) and hands it here. Both show the progress dialog this state describes (import:
// "Importing ZIP" with a Cancel that stops between files; export: the items written so far) and
// end in a snackbar through `notify`. The export is written atomically where the user chose.
// UI thread only.
class ZipCommandsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat screen's view")
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY dialogChanged FINAL)
    // "import" or "export".
    Q_PROPERTY(QString mode READ mode NOTIFY dialogChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY dialogChanged FINAL)
    Q_PROPERTY(int processed READ processed NOTIFY progressChanged FINAL)
    Q_PROPERTY(int total READ total NOTIFY progressChanged FINAL)
    Q_PROPERTY(QString message READ message NOTIFY progressChanged FINAL)
    Q_PROPERTY(bool done READ done NOTIFY progressChanged FINAL)
    // "{processed} / {total}" once the total is known, else "".
    Q_PROPERTY(QString countText READ countText NOTIFY progressChanged FINAL)
    // The button's text: Cancel while running, Close once done.
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY progressChanged FINAL)

public:
    ZipCommandsState(std::shared_ptr<registry::Container> container, std::function<QString()> language,
                     ZipCommandsOptions options = {}, QObject *parent = nullptr);
    ~ZipCommandsState() override;

    bool dialogOpen() const { return m_dialogOpen; }
    QString mode() const { return m_mode; }
    QString title() const;
    int processed() const { return m_processed; }
    int total() const { return m_total; }
    QString message() const { return m_message; }
    bool done() const { return m_done; }
    QString countText() const;
    QString buttonText() const;

    // The tree menu's entries ask the view for a file through these.
    void requestExport(const QString &folderId) { Q_EMIT exportRequested(folderId); }
    void requestImport(const QString &folderId) { Q_EMIT importRequested(folderId); }

    // "zolvi_export_<ms>.zip", and the folder the dialogs start in.
    Q_INVOKABLE QString suggestedExportName() const;
    Q_INVOKABLE QUrl startFolder() const;
    // `file`: a file URL or a path, as the dialogs give it.
    Q_INVOKABLE void exportTo(const QString &folderId, const QUrl &file);
    Q_INVOKABLE void importFrom(const QString &folderId, const QUrl &file);
    // The dialog's button: cancels a running import or export (it stops at the next item) and
    // closes the dialog; once done it only closes it.
    Q_INVOKABLE void pressButton();

    // How long a finished import's dialog stays open by itself.
    void setCloseDelay(std::chrono::milliseconds delay) { m_options.closeDelay = delay; }

    QCoro::Task<> exportToPath(QString folderId, QString path);
    QCoro::Task<> importFromPath(QString folderId, QString path);

Q_SIGNALS:
    void exportRequested(const QString &folderId);
    void importRequested(const QString &folderId);
    void dialogChanged();
    void progressChanged();
    // A snackbar text.
    void notify(const QString &text, bool isError);
    // A started export or import has ended (for tests and views that wait on it).
    void finished();

private:
    QString language() const;
    QString tr(const QString &key, const QString &name = {}, const QString &value = {}) const;
    void openDialog(const QString &mode);
    void setDialogOpen(bool open);
    void setProgress(int processed, int total, const QString &message, bool done);
    QCoro::Task<> closeAfterDelay();
    void run(QCoro::Task<> task);

    std::shared_ptr<registry::Container> m_container;
    std::function<QString()> m_language;
    ZipCommandsOptions m_options;
    bool m_dialogOpen = false;
    QString m_mode = QStringLiteral("import");
    int m_processed = 0;
    int m_total = 0;
    QString m_message;
    bool m_done = false;
    bool m_busy = false;
    CancelToken m_token;
};

} // namespace zolvi
