/*
 * Holds one recovery phrase and serves it as raw text, as numbered words and as a clipboard copy.
 * The language and reading direction are fixed at construction, so the texts need no change
 * signal. copy() runs as a detached coroutine and reports its outcome through notice().
 */
#include "screens/settings_recovery/recovery_phrase_view_state.h"

#include "i18n/tr.h"
#include "services/platform/rich_clipboard_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>

namespace zolvi {

RecoveryPhraseViewState::RecoveryPhraseViewState(QString phrase, std::shared_ptr<RichClipboardService> clipboard,
                                                 QString language, bool rightToLeft, QObject *parent)
    : QObject(parent)
    , m_phrase(std::move(phrase))
    , m_clipboard(std::move(clipboard))
    , m_language(std::move(language))
    , m_rightToLeft(rightToLeft)
{
}

QStringList RecoveryPhraseViewState::words() const
{
    return m_phrase.split(QLatin1Char(' '));
}

QStringList RecoveryPhraseViewState::numberedWords() const
{
    QStringList lines;
    const QStringList list = words();
    // Numbers start at 1 while the index starts at 0. The word is filled in last, so a percent
    // sign inside it is not taken for a placeholder.
    for (int i = 0; i < list.size(); ++i)
        lines.append(QStringLiteral("%1. %2").arg(i + 1).arg(list.at(i)));
    return lines;
}

QVariantMap RecoveryPhraseViewState::texts() const
{
    QVariantMap map;
    for (const char *key : {"encryptionKey", "encryptionKeyWarning", "encryptionScanQRInstruction", "encryptionShowQR",
                            "encryptionShowWords", "copyToClipboard", "close"})
        map.insert(QString::fromLatin1(key), i18n::tr(QString::fromLatin1(key), m_language));
    return map;
}

void RecoveryPhraseViewState::toggleWords()
{
    m_wordsShown = !m_wordsShown;
    Q_EMIT wordsShownChanged();
}

void RecoveryPhraseViewState::copy()
{
    if (!m_clipboard)
        return;
    // The lambda captures nothing and takes its values as parameters, because parameters live in
    // the coroutine frame while captures would die with the temporary lambda. The frame's share of
    // the service keeps it alive if the dialog closes during the write; self is then null and no
    // notice is sent.
    [](QPointer<RecoveryPhraseViewState> self, std::shared_ptr<RichClipboardService> clipboard,
       QString phrase) -> QCoro::Task<> {
        QString failure;
        try {
            co_await clipboard->copySecretText(phrase);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        if (failure.isEmpty())
            Q_EMIT self->notice(i18n::tr(QStringLiteral("keyCopied"), self->m_language), false);
        else
            Q_EMIT self->notice(i18n::tr(QStringLiteral("copyFailedMessage"), self->m_language, {{QStringLiteral("error"), failure}}), true);
    }(this, m_clipboard, m_phrase);
}

} // namespace zolvi
