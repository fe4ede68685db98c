/*
 * Turns a growing answer into speech pieces for the voice handlers, and failures into short texts
 * to be spoken. answerGrew() cuts the text at the last complete paragraph boundary and queues its
 * speech form in m_pending, drain() hands the queue over piece by piece, and finish() waits on
 * m_drained before it sends the whole answer. The offsets index into the answer, so each call of
 * answerGrew() must pass the earlier text with more appended.
 */
#include "services/chat/voice_turn_relay.h"

#include "i18n/tr.h"
#include "services/chat/vovovuz_chat_service.h"
#include "utils/completion.h"
#include "utils/exceptions.h"
#include "utils/html_content_utils.h"
#include "utils/log.h"

#include <QDateTime>

namespace zolvi {

namespace {

void log(const QString &line)
{
    logLine(QStringLiteral("[ChatScreen] ") + line);
}

QString withoutPrefix(QString text, const QString &prefix)
{
    if (text.startsWith(prefix))
        text.remove(0, prefix.size());
    return text;
}

QString speechOf(const QString &markdown)
{
    return HtmlContentUtils::contentToSpeechText(markdown, QStringLiteral("markdown"));
}

} // namespace

QString _formatVoiceChatErrorMessage(const QString &error, const QString &modelName, const QString &provider,
                                     const QString &language)
{
    // Each prefix is removed at most once and in this order, so "Exception: HttpException:
    // timeout" becomes "timeout".
    QString text = withoutPrefix(error.trimmed(), QStringLiteral("Exception: "));
    text = withoutPrefix(text, QStringLiteral("HttpException: "));
    if (text.contains(QStringLiteral("All streaming chunks were empty"))) {
        const QString p = provider.trimmed();
        const QString m = modelName.trimmed();
        // Provider "acme" with model "m1" gives "acme / m1"; with only one of them set, that one
        // stands alone, and with neither the message without a target is used.
        const QString target = !p.isEmpty() && !m.isEmpty() ? p + QStringLiteral(" / ") + m : (p.isEmpty() ? m : p);
        if (target.isEmpty())
            return i18n::tr(QStringLiteral("noVisibleOutputReceived"), language);
        return i18n::tr(QStringLiteral("noVisibleOutputReceivedFromTarget"), language, {{QStringLiteral("target"), target}});
    }
    const QString firstLine = text.section(QLatin1Char('\n'), 0, 0);
    // A line of 250 characters comes out as 203: the first 200 and the three dots.
    if (firstLine.size() > 200)
        return firstLine.left(200) + QStringLiteral("...");
    return firstLine;
}

QString voiceChatErrorFor(const std::exception_ptr &failure, const QString &modelName, const QString &provider,
                          const QString &language)
{
    // Rethrowing is the way to reach the type inside an exception_ptr. Handlers are tried in
    // order, so the specific type has to stay ahead of std::exception.
    try {
        std::rethrow_exception(failure);
    } catch (const InsufficientBalanceException &e) {
        const double balance = e.balance();
        // Small balances get four decimals so that they don't read as zero: 0.0042 gives "$0.0042"
        // where two decimals would give "$0.00", while 1.5 gives "$1.50".
        const QString amount = QStringLiteral("$") + QString::number(balance, 'f', balance >= 0.01 ? 2 : 4);
        return QStringLiteral("Insufficient credit balance. Your current balance is ") + amount
            + QStringLiteral(". Please add credits to continue.");
    } catch (const std::exception &e) {
        return _formatVoiceChatErrorMessage(errorText(e), modelName, provider, language);
    } catch (...) {
        return _formatVoiceChatErrorMessage(QStringLiteral("Unknown error"), modelName, provider, language);
    }
}

QString localizedNoModelSelectedMessage(const QString &language)
{
    return i18n::tr(QStringLiteral("noModel"), language) + QStringLiteral(". ")
        + i18n::tr(QStringLiteral("pleaseSelectModelFirst"), language);
}

VoiceTurnRelay::VoiceTurnRelay(VoiceTurnHooks hooks, QString token)
    : m_hooks(std::move(hooks))
    , m_token(std::move(token))
{
}

const QRegularExpression &VoiceTurnRelay::_paragraphBoundaryPattern()
{
    static const QRegularExpression pattern(QStringLiteral("(?:\\r?\\n){2,}"));
    return pattern;
}

QCoro::Task<> VoiceTurnRelay::start()
{
    const VoiceTurnHooks::Start hook = m_hooks.start ? m_hooks.start() : VoiceTurnHooks::Start();
    if (!hook)
        co_return;
    try {
        co_await hook(m_token);
        log(QStringLiteral("Notified voice chat to start progressive TTS"));
    } catch (...) {
        log(QStringLiteral("Error starting progressive TTS: ") + currentErrorText());
    }
}

void VoiceTurnRelay::answerGrew(const QString &answer)
{
    // Leaving before m_scannedSize moves means that a handler set later in the turn still gets the
    // paragraphs that came before it.
    if (!m_hooks.chunk || !m_hooks.chunk())
        return;
    // A boundary that ends in the new text began at most two characters ("\r\n") before it, or
    // continues a run of line breaks that the greedy pattern takes whole from there.
    const qsizetype from = std::max<qsizetype>(m_spokenOffset, m_scannedSize - 2);
    m_scannedSize = answer.size();
    qsizetype boundaryEnd = -1;
    QRegularExpressionMatchIterator it = _paragraphBoundaryPattern().globalMatch(answer, std::max<qsizetype>(from, 0));
    // The last match wins, so several finished paragraphs go out as one piece. Example: after
    // "Hi.\n" (size 4) comes "Hi.\n\nHow"; the scan starts at 2, the boundary spans 3 to 5, and
    // "Hi.\n\n" is spoken while "How" waits.
    while (it.hasNext())
        boundaryEnd = it.next().capturedEnd();
    if (boundaryEnd <= m_spokenOffset)
        return;
    const QString speech = speechOf(answer.mid(m_spokenOffset, boundaryEnd - m_spokenOffset));
    // Moves on even when the piece has no speech, so the same text is not converted again on the
    // next call.
    m_spokenOffset = boundaryEnd;
    if (speech.isEmpty())
        return;
    m_pending.push_back(speech);
    // One drain at a time keeps the pieces in order; a running one finds the new piece in the
    // queue by itself. The new Completion must be in place before drain() is called, because the
    // task starts at once and may complete it within the call.
    if (!m_drained || m_drained->isCompleted()) {
        m_drained = std::make_shared<Completion>();
        drain();
    }
}

QCoro::Task<> VoiceTurnRelay::drain()
{
    // answerGrew() drops the task, so this reference keeps the relay alive across the awaits. It
    // requires the relay to be owned by a shared_ptr.
    const std::shared_ptr<VoiceTurnRelay> self = shared_from_this();
    while (!m_pending.empty()) {
        const QString speech = m_pending.front();
        // Taken off before the await, since answerGrew() may append to the queue while the handler
        // runs.
        m_pending.pop_front();
        // Looked up again for each piece, as the handler may change between two; without one the
        // piece is discarded and the loop goes on, so that m_drained still completes.
        const VoiceTurnHooks::Speech hook = m_hooks.chunk ? m_hooks.chunk() : VoiceTurnHooks::Speech();
        if (!hook)
            continue;
        try {
            co_await hook(speech, m_token);
        } catch (...) {
            log(QStringLiteral("Error sending chunk to progressive TTS: ") + currentErrorText());
        }
    }
    m_drained->complete();
}

QCoro::Task<> VoiceTurnRelay::finish(QString answerContent)
{
    const std::shared_ptr<VoiceTurnRelay> self = shared_from_this();
    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
    // Without this wait the whole answer could overtake pieces that are still queued or being
    // handed over.
    if (m_drained && !m_drained->isCompleted()) {
        auto waiting = Completion::wait(m_drained);
        co_await waiting;
    }
    const QString speech = speechOf(answerContent);
    try {
        // The finish handler is called even with empty speech, while the whole-answer handler
        // below is skipped then.
        if (const VoiceTurnHooks::Speech hook = m_hooks.finish ? m_hooks.finish() : VoiceTurnHooks::Speech()) {
            co_await hook(speech, m_token);
            log(QStringLiteral("Finished progressive TTS with full response (total: %1ms)")
                    .arg(QDateTime::currentMSecsSinceEpoch() - startedAt));
        } else if (const VoiceTurnHooks::Notice legacy = m_hooks.response ? m_hooks.response()
                                                                           : VoiceTurnHooks::Notice();
                   legacy && !speech.isEmpty()) {
            legacy(speech, m_token);
            log(QStringLiteral("Notified voice chat of assistant response (legacy mode)"));
        }
    } catch (...) {
        log(QStringLiteral("Error notifying voice chat of assistant response: ") + currentErrorText());
    }
}

void VoiceTurnRelay::notifyError(const QString &message)
{
    const QString trimmed = message.trimmed();
    const VoiceTurnHooks::Notice hook = m_hooks.error ? m_hooks.error() : VoiceTurnHooks::Notice();
    if (trimmed.isEmpty() || m_token.isEmpty() || !hook)
        return;
    try {
        hook(trimmed, m_token);
    } catch (...) {
        log(QStringLiteral("Error notifying voice chat of failure: ") + currentErrorText());
    }
}

} // namespace zolvi
