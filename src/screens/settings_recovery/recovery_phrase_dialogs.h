#pragma once

#include "screens/settings_recovery/recovery_phrase_entry_state.h"
#include "screens/settings_recovery/recovery_phrase_view_state.h"
#include "screens/settings/settings_screen_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>
#include <optional>

namespace zolvi {

class RichClipboardService;
class SQLiteStorage;

// The two recovery-phrase dialogs of the settings screen, opened with one call each: the view
// dialog of the current user's phrase, and the entry dialog that returns a phrase (or nothing
// when closed). The view RecoveryPhraseDialogs.qml draws whichever is open and forwards the
// notices to its snackbar.
//
// In QML: give `shell`, call openEncryptionKeyDialog() or openEncryptionKeyInputDialog(), and
// handle phraseEntered(phrase) or inputClosed(). In C++: await showEncryptionKeyInputDialog().
class RecoveryPhraseDialogs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The settings screen: gives the store (through its registry), the language and direction.
    Q_PROPERTY(zolvi::SettingsScreenState *shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    // The open dialog's state, or null.
    Q_PROPERTY(zolvi::RecoveryPhraseViewState *viewDialog READ viewDialog NOTIFY viewDialogChanged FINAL)
    Q_PROPERTY(zolvi::RecoveryPhraseEntryState *entryDialog READ entryDialog NOTIFY entryDialogChanged FINAL)

public:
    explicit RecoveryPhraseDialogs(QObject *parent = nullptr);
    // Without a settings screen (tests).
    RecoveryPhraseDialogs(std::shared_ptr<SQLiteStorage> storage, std::shared_ptr<RichClipboardService> clipboard,
                          QString language, bool rightToLeft, QObject *parent = nullptr);
    ~RecoveryPhraseDialogs() override;

    SettingsScreenState *shell() const { return m_shell; }
    void setShell(SettingsScreenState *shell);
    RecoveryPhraseViewState *viewDialog() const { return m_view; }
    RecoveryPhraseEntryState *entryDialog() const { return m_entry; }

    // Opens the view dialog for the current user and completes when it is closed; without a
    // current user or a stored phrase it does not open, and a notice says why.
    QCoro::Task<> showEncryptionKeyDialog();
    // Opens the entry dialog; completes with the normalised phrase, or nothing when closed.
    QCoro::Task<std::optional<QString>> showEncryptionKeyInputDialog();

    Q_INVOKABLE void openEncryptionKeyDialog() { showEncryptionKeyDialog(); }
    Q_INVOKABLE void openEncryptionKeyInputDialog();

Q_SIGNALS:
    void shellChanged();
    void viewDialogChanged();
    void entryDialogChanged();
    // A snackbar text.
    void notice(const QString &text, bool isError);
    // The entry dialog's outcome.
    void phraseEntered(const QString &phrase);
    void inputClosed();

private:
    std::shared_ptr<SQLiteStorage> storage() const;
    std::shared_ptr<RichClipboardService> clipboard() const;
    QString language() const;
    bool rightToLeft() const;

    QPointer<SettingsScreenState> m_shell;
    std::shared_ptr<SQLiteStorage> m_storage;
    std::shared_ptr<RichClipboardService> m_clipboard;
    QString m_language = QStringLiteral("system");
    bool m_rightToLeft = false;
    QPointer<RecoveryPhraseViewState> m_view;
    QPointer<RecoveryPhraseEntryState> m_entry;
};

} // namespace zolvi
