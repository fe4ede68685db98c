/*
 * Each dialog is a state object owned by this one: a coroutine creates it, publishes it through a
 * property, waits for its closing signal, then clears the property and releases it. The object can
 * be destroyed during a wait, so a guarded pointer is checked before members are used again. The
 * services and texts the dialogs need come from the constructor, the settings screen or the QML
 * engine.
 */
#include "screens/settings_recovery/recovery_phrase_dialogs.h"

#include "screens/bubble/message_display_context.h"
#include "screens/settings/settings_screen_state.h"

#include "i18n/tr.h"
#include "providers/registry.h"
#include "providers/store_providers.h"
#include "storage/encryption_service.h"
#include "storage/sqlite_storage.h"

#include <QCoro/QCoroSignal>
#include <QQmlEngine>

namespace zolvi {

RecoveryPhraseDialogs::RecoveryPhraseDialogs(QObject *parent)
    : QObject(parent)
{
}

RecoveryPhraseDialogs::RecoveryPhraseDialogs(std::shared_ptr<SQLiteStorage> storage,
                                             std::shared_ptr<RichClipboardService> clipboard, QString language,
                                             bool rightToLeft, QObject *parent)
    : QObject(parent)
    , m_storage(std::move(storage))
    , m_clipboard(std::move(clipboard))
    , m_language(std::move(language))
    , m_rightToLeft(rightToLeft)
{
}

RecoveryPhraseDialogs::~RecoveryPhraseDialogs()
{
    // A dialog still open ends as closed, so that whoever awaits it goes on.
    if (m_entry)
        m_entry->close();
    if (m_view)
        m_view->close();
}

void RecoveryPhraseDialogs::setShell(SettingsScreenState *shell)
{
    if (shell == m_shell)
        return;
    m_shell = shell;
    Q_EMIT shellChanged();
}

std::shared_ptr<SQLiteStorage> RecoveryPhraseDialogs::storage() const
{
    // A store given at construction wins over the shell's; null means neither exists, and
    // showEncryptionKeyDialog treats that like having no current user.
    if (m_storage)
        return m_storage;
    if (m_shell && m_shell->container())
        return m_shell->container()->read(storageProvider);
    return nullptr;
}

std::shared_ptr<RichClipboardService> RecoveryPhraseDialogs::clipboard() const
{
    if (m_clipboard)
        return m_clipboard;
    // The window's one clipboard service, which the application hands to the message views.
    if (QQmlEngine *engine = qmlEngine(this))
        return MessageDisplayContext::of(engine)->clipboard();
    return nullptr;
}

QString RecoveryPhraseDialogs::language() const
{
    // Here the shell wins, the reverse of storage(), and the constructor's language serves only
    // without one.
    return m_shell ? m_shell->language() : m_language;
}

bool RecoveryPhraseDialogs::rightToLeft() const
{
    return m_shell ? m_shell->rightToLeft() : m_rightToLeft;
}

QCoro::Task<> RecoveryPhraseDialogs::showEncryptionKeyDialog()
{
    QPointer<RecoveryPhraseDialogs> self(this);
    // The local pointer keeps the store alive while the coroutine waits for the keychain.
    const std::shared_ptr<SQLiteStorage> store = storage();
    const std::optional<User> user = store ? store->getCurrentUser() : std::nullopt;
    if (!user) {
        Q_EMIT notice(i18n::tr(QStringLiteral("errorNoCurrentUser"), language()), true);
        co_return;
    }
    // Stays empty when the read throws, so a failure ends in the same notice as a missing phrase.
    std::optional<QString> phrase;
    try {
        phrase = co_await store->encryption()->getUserMnemonic(user->id());
    } catch (const std::exception &) {
        // A keychain that cannot be read has no phrase to show either.
    }
    if (!self)
        co_return;
    if (!phrase || phrase->isEmpty()) {
        Q_EMIT notice(i18n::tr(QStringLiteral("errorNoEncryptionKey"), language()), true);
        co_return;
    }
    if (m_view)
        m_view->deleteLater();
    auto *view = new RecoveryPhraseViewState(*phrase, clipboard(), language(), rightToLeft(), this);
    m_view = view;
    connect(view, &RecoveryPhraseViewState::notice, this, &RecoveryPhraseDialogs::notice);
    Q_EMIT viewDialogChanged();
    co_await qCoro(view, &RecoveryPhraseViewState::closed);
    if (!self)
        co_return;
    if (m_view == view) {
        m_view = nullptr;
        Q_EMIT viewDialogChanged();
    }
    view->deleteLater();
}

QCoro::Task<std::optional<QString>> RecoveryPhraseDialogs::showEncryptionKeyInputDialog()
{
    QPointer<RecoveryPhraseDialogs> self(this);
    // A second call ends the first one, whose caller gets nothing back.
    if (m_entry)
        m_entry->close();
    auto *entry = new RecoveryPhraseEntryState(clipboard(), language(), rightToLeft(), this);
    m_entry = entry;
    connect(entry, &RecoveryPhraseEntryState::notice, this, &RecoveryPhraseDialogs::notice);
    Q_EMIT entryDialogChanged();
    // open() can emit a notice at once when no camera starts, so the forwarding and the property
    // signal come before it.
    entry->open();
    const std::optional<QString> phrase = co_await qCoro(entry, &RecoveryPhraseEntryState::finished);
    // With this object gone its members are out of reach, but the caller still gets the phrase.
    if (!self)
        co_return phrase;
    // If a newer dialog has taken the slot by now, it stays.
    if (m_entry == entry) {
        m_entry = nullptr;
        Q_EMIT entryDialogChanged();
    }
    // Released after the signal's other receivers have run.
    entry->deleteLater();
    co_return phrase;
}

void RecoveryPhraseDialogs::openEncryptionKeyInputDialog()
{
    // The pointer is a parameter because a coroutine copies its parameters into its frame, while a
    // capture would vanish with the temporary lambda.
    [](QPointer<RecoveryPhraseDialogs> self) -> QCoro::Task<> {
        const std::optional<QString> phrase = co_await self->showEncryptionKeyInputDialog();
        if (!self)
            co_return;
        if (phrase)
            Q_EMIT self->phraseEntered(*phrase);
        else
            Q_EMIT self->inputClosed();
    }(this);
}

} // namespace zolvi
