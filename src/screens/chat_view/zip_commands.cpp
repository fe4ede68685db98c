/*
 * Runs ZIP export and import as coroutines that share one dialog, one cancel token and one busy
 * flag, so a second start while one is running returns without doing anything. Export builds the
 * archive from the store and then writes it through offThread(); import reads the chosen file
 * through offThread() first, then opens the dialog and hands the bytes to ZipImporter. The state
 * can be destroyed while a coroutine is suspended, so the coroutines and their progress callbacks
 * reach it through a QPointer. An exception on the way becomes a text that is logged and sent
 * through notify().
 */
#include "screens/chat_view/zip_commands.h"

#include "config/platform_paths.h"
#include "i18n/tr.h"
#include "providers/registry.h"
#include "providers/store_providers.h"
#include "services/archive/zip_exporter.h"
#include "services/archive/zip_import_plan.h"
#include "storage/sqlite_storage.h"
#include "utils/atomic_file.h"
#include "utils/exceptions.h"
#include "utils/log.h"
#include "utils/off_thread.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace zolvi {

namespace {

QString pathOf(const QUrl &file)
{
    // A plain path has no scheme, so it is not a local file URL and toString() gives the path
    // back.
    return file.isLocalFile() ? file.toLocalFile() : file.toString();
}

// The chosen archive, refused before reading when it is no regular file or over the limit.
QByteArray readArchiveFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        throw Exception(QStringLiteral("Not a regular file: ") + path);
    const qint64 limit = zip_import::kMaxArchiveBytes;
    if (info.size() > limit)
        zip_import::refuseTooLargeArchive();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(file.errorString());
    // The file can grow between the check and the read: never read past the limit.
    QByteArray bytes = file.read(limit + 1);
    // read() returns a short or empty array on failure, so only error() tells a failed read from a
    // small file.
    if (file.error() != QFileDevice::NoError)
        throw Exception(file.errorString());
    // One byte more than the limit is enough to notice growth: with a limit of 100, a file that
    // grew to 150 yields 101 bytes and is refused.
    if (bytes.size() > limit)
        zip_import::refuseTooLargeArchive();
    return bytes;
}

std::shared_ptr<SQLiteStorage> storeOf(registry::Container *container)
{
    if (!container)
        throw StateError(QStringLiteral("No store"));
    return container->read(storageProvider);
}

} // namespace

ZipCommandsState::ZipCommandsState(std::shared_ptr<registry::Container> container, std::function<QString()> language,
                                   ZipCommandsOptions options, QObject *parent)
    : QObject(parent)
    , m_container(std::move(container))
    , m_language(std::move(language))
    , m_options(std::move(options))
{
}

ZipCommandsState::~ZipCommandsState()
{
    // A running import or export stops at its next item.
    m_token.cancel();
}

QString ZipCommandsState::language() const
{
    return m_language ? m_language() : QStringLiteral("system");
}

QString ZipCommandsState::tr(const QString &key, const QString &name, const QString &value) const
{
    i18n::Placeholders values;
    // Fills at most one placeholder; texts with several build their own i18n::Placeholders.
    if (!name.isEmpty())
        values.insert(name, value);
    return i18n::tr(key, language(), values);
}

QString ZipCommandsState::title() const
{
    return m_mode == QLatin1String("export") ? QStringLiteral("Export ZIP") : tr(QStringLiteral("importingZipTitle"));
}

QString ZipCommandsState::countText() const
{
    if (m_total < 1)
        return QString();
    i18n::Placeholders values;
    values.insert(QStringLiteral("processed"), QString::number(m_processed));
    values.insert(QStringLiteral("total"), QString::number(m_total));
    return i18n::tr(QStringLiteral("importingZipProgress"), language(), values);
}

QString ZipCommandsState::buttonText() const
{
    return tr(m_done ? QStringLiteral("close") : QStringLiteral("cancel"));
}

QString ZipCommandsState::suggestedExportName() const
{
    const qint64 now = m_options.clock ? m_options.clock() : QDateTime::currentMSecsSinceEpoch();
    return QStringLiteral("zolvi_export_%1.zip").arg(now);
}

QUrl ZipCommandsState::startFolder() const
{
    return QUrl::fromLocalFile(platform::filePickerFolder());
}

void ZipCommandsState::openDialog(const QString &mode)
{
    // A new token for each run, so that a cancel pressed in an earlier run does not stop this one.
    m_token = CancelToken();
    m_mode = mode;
    // Set before the dialog opens, so that it does not show the counts or the done state of the
    // run before.
    setProgress(0, 0, mode == QLatin1String("export") ? QString() : tr(QStringLiteral("importingZipPreparing")), false);
    setDialogOpen(true);
    // setDialogOpen() is silent when the dialog is already open, but mode and title also notify
    // through this signal.
    Q_EMIT dialogChanged();
}

void ZipCommandsState::setDialogOpen(bool open)
{
    if (m_dialogOpen == open)
        return;
    m_dialogOpen = open;
    Q_EMIT dialogChanged();
}

void ZipCommandsState::setProgress(int processed, int total, const QString &message, bool done)
{
    m_processed = processed;
    m_total = total;
    m_message = message;
    m_done = done;
    Q_EMIT progressChanged();
}

void ZipCommandsState::pressButton()
{
    if (!m_done)
        m_token.cancel();
    // Closing also ends the wait in closeAfterDelay(). After a cancel m_busy stays set until the
    // coroutine has returned from its work, and until then a new start does nothing.
    setDialogOpen(false);
}

void ZipCommandsState::run(QCoro::Task<> task)
{
    // Fires however the task ends, also after a failure, a cancel or an early return because
    // another run was busy. With this as context, nothing is emitted once the object is gone.
    QCoro::connect(std::move(task), this, [this] { Q_EMIT finished(); });
}

void ZipCommandsState::exportTo(const QString &folderId, const QUrl &file)
{
    run(exportToPath(folderId, pathOf(file)));
}

void ZipCommandsState::importFrom(const QString &folderId, const QUrl &file)
{
    run(importFromPath(folderId, pathOf(file)));
}

// The parameters are taken by value because the coroutine frame outlives the caller's references.
QCoro::Task<> ZipCommandsState::exportToPath(QString folderId, QString path)
{
    QPointer<ZipCommandsState> self(this);
    if (m_busy)
        co_return;
    m_busy = true;
    openDialog(QStringLiteral("export"));
    // Taken after openDialog(), which replaces m_token; a token taken earlier would not be the one
    // the button cancels.
    const CancelToken token = m_token;
    QString failure;
    ZipExport exported;
    try {
        const std::shared_ptr<SQLiteStorage> store = storeOf(m_container.get());
        ConversationSnapshot records = store->conversations();
        const qint64 secs = QDateTime::currentSecsSinceEpoch();
        ZipExporter::Progress progress = [self](int done, int total) {
            if (self)
                self->setProgress(done, total, QString(), false);
        };
        exported = co_await ZipExporter::exportToZipBytes(records, folderId, store, secs, progress, token);
        if (!exported.cancelled) {
            // The object may be gone after the first await, so the write uses locals and
            // parameters only.
            const QByteArray bytes = exported.bytes;
            auto write = [path, bytes] { writeFileAtomically(path, bytes); };
            co_await offThread(write);
        }
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // Must come before any member is touched, m_busy included.
    if (!self)
        co_return;
    m_busy = false;
    setDialogOpen(false);
    // Null means that nothing was thrown; an empty but non-null text still counts as a failure.
    if (!failure.isNull()) {
        logLine(QStringLiteral("[ChatScreen] ZIP export failed: ") + failure);
        Q_EMIT notify(tr(QStringLiteral("exportFailed")) + QStringLiteral(": ") + failure, true);
        co_return;
    }
    if (exported.cancelled)
        co_return;
    QString text = tr(QStringLiteral("exportSavedToPath"), QStringLiteral("path"), path);
    if (!exported.leftOut.isEmpty())
        text += QStringLiteral(". Left out: ") + exported.leftOut.join(QStringLiteral(", "));
    // The file has been written, but the message is flagged as an error when items are missing
    // from it.
    Q_EMIT notify(text, !exported.leftOut.isEmpty());
}

QCoro::Task<> ZipCommandsState::importFromPath(QString folderId, QString path)
{
    QPointer<ZipCommandsState> self(this);
    if (m_busy)
        co_return;
    m_busy = true;
    QString failure;
    ImportResult result;
    try {
        auto read = [path] { return readArchiveFile(path); };
        QByteArray bytes = co_await offThread(read);
        if (!self)
            co_return;
        // Opened only once the file has been read, so a refused or unreadable file gives a message
        // and no dialog.
        openDialog(QStringLiteral("import"));
        const std::shared_ptr<SQLiteStorage> store = storeOf(m_container.get());
        ZipImporter::Progress progress = [self](int done, int total, const QString &message) {
            if (self)
                self->setProgress(done, total, message, false);
        };
        const CancelToken token = m_token;
        result = co_await ZipImporter::importZip(std::move(bytes), token, progress, folderId, store);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self)
        co_return;
    m_busy = false;
    if (!failure.isNull()) {
        // Closed, not left open with a Cancel that does nothing.
        setDialogOpen(false);
        logLine(QStringLiteral("[ChatScreen] ZIP import failed: ") + failure);
        Q_EMIT notify(tr(QStringLiteral("importFailed")) + QStringLiteral(": ") + failure, true);
        co_return;
    }
    // Keeps the last counts and sets done, which turns the button's text from Cancel to Close.
    setProgress(m_processed, m_total, tr(QStringLiteral("importFinished")), true);
    // Returns at once if the user has already closed the dialog, so the summary then follows
    // without the delay.
    co_await closeAfterDelay();
    if (!self)
        co_return;
    setDialogOpen(false);
    i18n::Placeholders values;
    values.insert(QStringLiteral("folders"), QString::number(result.foldersCreated));
    values.insert(QStringLiteral("conversations"), QString::number(result.conversationsCreated));
    values.insert(QStringLiteral("notes"), QString::number(result.messagesAdded));
    values.insert(QStringLiteral("skipped"), QString::number(result.skipped));
    Q_EMIT notify(i18n::tr(QStringLiteral("importSummary"), language(), values), false);
}

QCoro::Task<> ZipCommandsState::closeAfterDelay()
{
    // Until the user closes the dialog or the delay has passed.
    QPointer<ZipCommandsState> self(this);
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(m_options.closeDelay);
    // self is tested first because m_dialogOpen is read through this. The timer lives in the
    // coroutine frame and stays valid either way. A closed dialog is noticed at the next check,
    // about 20 ms later at most.
    while (self && m_dialogOpen && timer.isActive())
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
}

} // namespace zolvi
