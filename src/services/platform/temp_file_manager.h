#pragma once

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>

#include <exception>
#include <optional>

namespace zolvi {

// Owns every temporary file the application writes. Each run gets its own session folder
// ("run_<session id>") under one per-user root in the system temporary folder; the start-up
// sweep removes the folders of earlier runs. Other parts ask it for fresh file names and
// sub-folders and hand paths back for deletion; it deletes only what lies under its root.
//
// The root is "vovovuz_tmp-<uid>", mode 0700: the temporary folder is shared by every user,
// so a root someone else made (or a symbolic link planted in its place) is refused.
//
// Start-up makes one per run, and only one: each manager is a session of its own, and its sweep
// removes the folders of every other. Used from the UI thread only. Paths are returned as
// absolute, cleaned text.
class TempFileManager : public QObject {
    Q_OBJECT
public:
    // A manager whose root is made in `parentDirectory`; an empty one means the system temporary
    // folder, looked up when initialising.
    explicit TempFileManager(QString parentDirectory = {}, QObject *parent = nullptr);
    ~TempFileManager() override;

    // Creation time in ms since the epoch, "_", a random number below 2^24 in lowercase hex.
    const QString &sessionId() const { return m_sessionId; }
    // "vovovuz_tmp-<uid>"
    static QString rootFolderName();

    // Makes the root and the session folder. Only the first call does the work; every call
    // completes with that first outcome, a failure included.
    QCoro::Task<> initialize();
    // initialize(), then removes the session folders of earlier runs. Failures of the removal
    // are logged, never thrown.
    QCoro::Task<> startupSweep();
    QCoro::Task<QString> rootDirectory();
    // The session folder joined with the sanitised relative path, made when missing; the
    // session folder itself when the path sanitises to nothing.
    QCoro::Task<QString> sessionDirectory(QString relativePath);
    // The session's "tts" folder.
    QCoro::Task<QString> sessionDirectoryPath();
    // A fresh path "<prefix>_<ms>_<6 hex digits>.<extension>" in sessionDirectory(subdirectory).
    // The file itself is not created. An extension holding a path separator or a NUL is refused.
    QCoro::Task<QString> createSessionFile(QString extension, QString prefix, QString subdirectory);
    // A path named _sanitizeFileName(name) in the session's "exports" folder (not created).
    QCoro::Task<QString> sessionFile(QString name);
    // True when the path, cleaned as text without resolving links, is the root or lies under it.
    // False before initialisation has succeeded.
    bool ownsPath(const QString &path) const;
    // Deletes the file at `path` when it lies under the root, also after resolving the links
    // of its folder. Never fails: every error is swallowed.
    QCoro::Task<> deleteFileIfOwned(QString path);

    // Trimmed, every character outside A-Z a-z 0-9 . _ - turned into "_"; "tmp" when blank.
    static QString _sanitizeFileComponent(const QString &input);
    // Trimmed, < > : " / \ | ? * and control characters turned into "_"; "tmp_file" when blank
    // or when it would name a folder ("." or "..").
    static QString _sanitizeFileName(const QString &input);
    // Backslashes become slashes; empty, "." and ".." segments are dropped; every other
    // segment is sanitised as a file component. Never climbs out of the folder it is joined to.
    static QString _sanitizeRelativePath(const QString &input);

    // What initialisation found out, computed off the UI thread.
    struct Layout {
        QString root;
        QString canonicalRoot;
        QString session;
        std::exception_ptr error;
    };

private:
    QCoro::Task<> _deleteOldSessionDirectories();

    QString m_parentDirectory;
    QString m_sessionId;
    std::optional<QFuture<Layout>> m_init;
    std::optional<QString> m_root;
    // The root with its links resolved, to check real locations before deleting.
    QString m_canonicalRoot;
    std::optional<QString> m_session;
};

} // namespace zolvi
