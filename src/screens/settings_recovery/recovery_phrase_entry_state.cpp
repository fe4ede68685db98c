/*
 * Typed, pasted and scanned text all end as one normalised phrase that EncryptionService must
 * accept before the dialog finishes with it. An invalid phrase keeps the dialog open with an
 * error. The mode flag and the scanner move together: words mode stops the camera, and scan mode
 * is kept only if the camera starts. Both success and closing go through finish(), which lets one
 * outcome out.
 */
#include "screens/settings_recovery/recovery_phrase_entry_state.h"

#include "screens/settings_recovery/qr_code_scanner.h"

#include "i18n/tr.h"
#include "services/platform/rich_clipboard_service.h"
#include "storage/encryption_service.h"

#include <QCoro/QCoroTask>
#include <QRegularExpression>

namespace zolvi {

RecoveryPhraseEntryState::RecoveryPhraseEntryState(std::shared_ptr<RichClipboardService> clipboard, QString language,
                                                   bool rightToLeft, QObject *parent)
    : QObject(parent)
    , m_clipboard(std::move(clipboard))
    , m_language(std::move(language))
    , m_rightToLeft(rightToLeft)
    , m_scanner(new QrCodeScanner(this))
{
    // Fills the list to its fixed size, so that writing by index in setWord and setWords stays in
    // range.
    for (int i = 0; i < kFieldCount; ++i)
        m_words.append(QString());
    connect(m_scanner, &QrCodeScanner::codeDetected, this, &RecoveryPhraseEntryState::onCodeDetected);
    // The scanner has already stopped itself by now, so only the mode changes.
    connect(m_scanner, &QrCodeScanner::failed, this, [this] {
        setWordsMode(true);
        Q_EMIT notice(text("encryptionCameraUnavailable"), false);
    });
}

RecoveryPhraseEntryState::~RecoveryPhraseEntryState()
{
    m_scanner->stop();
}

QString RecoveryPhraseEntryState::text(const char *key) const
{
    return i18n::tr(QString::fromLatin1(key), m_language);
}

QVariantMap RecoveryPhraseEntryState::texts() const
{
    QVariantMap map;
    for (const char *key : {"encryptionKey", "encryptionScanQRButton", "encryptionEnterWords", "paste", "close",
                            "verifyButtonLabel"})
        map.insert(QString::fromLatin1(key), text(key));
    return map;
}

QString RecoveryPhraseEntryState::normalized(const QString &text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // Two words with a line break and several spaces between them come out with one space.
    return text.trimmed().replace(space, QStringLiteral(" "));
}

void RecoveryPhraseEntryState::open()
{
    // Set without the signal; if the camera fails, setWordsMode(true) then sees a change and emits
    // it.
    m_wordsMode = false;
    if (!m_scanner->start()) {
        setWordsMode(true);
        Q_EMIT notice(text("encryptionCameraUnavailable"), false);
    }
}

void RecoveryPhraseEntryState::setWordsMode(bool on)
{
    if (on == m_wordsMode)
        return;
    m_wordsMode = on;
    Q_EMIT wordsModeChanged();
}

void RecoveryPhraseEntryState::setErrorText(const QString &text)
{
    if (text == m_errorText)
        return;
    m_errorText = text;
    Q_EMIT errorTextChanged();
}

void RecoveryPhraseEntryState::setWord(int index, const QString &text)
{
    if (index < 0 || index >= kFieldCount)
        return;
    setErrorText(QString());
    if (m_words.at(index) == text)
        return;
    m_words[index] = text;
    Q_EMIT wordsChanged();
}

void RecoveryPhraseEntryState::setWords(const QString &text)
{
    const QStringList given = normalized(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Twelve given words fill fields 0 to 11 and empty 12 to 23; empty text clears all the fields.
    for (int i = 0; i < kFieldCount; ++i)
        m_words[i] = i < given.size() ? given.at(i) : QString();
    Q_EMIT wordsChanged();
}

QString RecoveryPhraseEntryState::collectWords() const
{
    QStringList filled;
    for (const QString &word : m_words) {
        const QString trimmed = word.trimmed();
        if (!trimmed.isEmpty())
            filled.append(trimmed);
    }
    return filled.join(QLatin1Char(' '));
}

void RecoveryPhraseEntryState::pasteFromClipboard()
{
    if (!m_clipboard)
        return;
    [](QPointer<RecoveryPhraseEntryState> self, std::shared_ptr<RichClipboardService> clipboard) -> QCoro::Task<> {
        std::optional<QString> pasted;
        try {
            pasted = co_await clipboard->getPlainText();
        } catch (const std::exception &) {
            // A clipboard that cannot be read pastes nothing, like an empty one.
        }
        // The dialog may be gone or finished after the wait; an empty clipboard leaves the fields
        // as they are.
        if (!self || self->m_finished || !pasted || pasted->isEmpty())
            co_return;
        self->setWords(normalized(*pasted));
        self->setErrorText(QString());
    }(this, m_clipboard);
}

void RecoveryPhraseEntryState::verify()
{
    // A field may hold several words with wide gaps between them, which collectWords keeps; they
    // are evened out here.
    const QString phrase = normalized(collectWords());
    if (EncryptionService::isValidMnemonic(phrase))
        finish(phrase);
    else
        setErrorText(text("verifyMnemonicInvalid"));
}

void RecoveryPhraseEntryState::toggleMode()
{
    if (!m_wordsMode) {
        setWordsMode(true);
        m_scanner->stop();
        return;
    }
    // The camera starts first, so a failure leaves words mode untouched.
    if (m_scanner->start()) {
        setWordsMode(false);
        return;
    }
    Q_EMIT notice(text("encryptionCameraUnavailable"), false);
}

void RecoveryPhraseEntryState::onCodeDetected(const QString &code)
{
    // A decode running when the scanner stopped can still report its code after the dialog has
    // finished.
    if (m_finished || code.isEmpty())
        return;
    const QString phrase = normalized(code);
    if (EncryptionService::isValidMnemonic(phrase)) {
        m_scanner->stop();
        finish(phrase);
        return;
    }
    // An invalid code lands in the fields, replacing what was typed, so that it can be corrected.
    setWordsMode(true);
    setWords(phrase);
    setErrorText(text("encryptionInvalidKey"));
    m_scanner->stop();
}

void RecoveryPhraseEntryState::finish(std::optional<QString> phrase)
{
    if (m_finished)
        return;
    // Set before the signals, so that a receiver calling close() causes no second outcome.
    m_finished = true;
    m_scanner->stop();
    Q_EMIT finished(phrase);
    if (phrase)
        Q_EMIT accepted(*phrase);
    else
        Q_EMIT rejected();
}

} // namespace zolvi
