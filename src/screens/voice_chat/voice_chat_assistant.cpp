// The assistant's turn: token checks, progressive read-aloud of a streaming answer, whole answers
// spoken at once, the history, and the long-dictation question.

#include "screens/voice_chat/voice_chat_state.h"

#include "i18n/tr.h"
#include "screens/voice_chat_hooks.h"
#include "services/speech/progressive_tts_manager.h"
#include "services/speech/tts_service_helper.h"
#include "utils/exceptions.h"
#include "utils/html_content_utils.h"
#include "utils/log.h"
#include "utils/special_words.h"

namespace zolvi {

namespace {

// Speaks the assistant's answers and keeps the chat history in step with them. A streamed answer
// runs through startProgressiveResponse, addProgressiveChunk and finishProgressiveResponse, and
// its turn ends in onProgressiveComplete; a whole answer goes through addAssistantResponse to
// speakSequence. Both paths share m_isSpeaking, the speaking clock and the static playback flag of
// ProgressiveTTSManager. A pending long-dictation question is put after the answer, and
// handleLongDictationConfirmation judges the reply. The object can be destroyed or the turn
// replaced while a coroutine is suspended, hence the QPointer and token checks after waits.
const QString kVoiceOutputFailed =
    QStringLiteral("Voice output failed. Check your voice settings and internet connection.");

} // namespace

// True only when both tokens exist and are equal. A missing token never matches, which is why the
// callers here test `token &&` first: a call made without a token skips the check and goes ahead.
// The label serves the log alone.
bool VoiceChatState::matchesAssistantTurnToken(const std::optional<QString> &token, const QString &label) const
{
    if (token && m_activeAssistantTurnToken && *token == *m_activeAssistantTurnToken)
        return true;
    if (!token)
        log(QStringLiteral("Ignoring %1 without assistant turn token").arg(label));
    else if (!m_activeAssistantTurnToken)
        log(QStringLiteral("Ignoring stale %1 for assistant turn %2 (no active turn)").arg(label, *token));
    else
        log(QStringLiteral("Ignoring stale %1 for assistant turn %2 (active=%3)")
                .arg(label, *token, *m_activeAssistantTurnToken));
    return false;
}

// Keeps the start time when the clock already runs, so a second call neither restarts it nor loses
// time already counted.
void VoiceChatState::resumeSpeakingClock()
{
    if (!m_speakingSince)
        m_speakingSince = now();
}

// Adds the current stretch to the total and clears the start in one step. Started at 1000 and
// stopped at 4000, it adds 3000; a second stop finds no start and adds nothing, so overlapping
// exit paths may both call it.
void VoiceChatState::stopSpeakingClock()
{
    if (m_speakingSince)
        m_speakingMs += now() - *std::exchange(m_speakingSince, std::nullopt);
}

QCoro::Task<> VoiceChatState::startProgressiveResponse(std::optional<QString> token)
{
    if (token && !matchesAssistantTurnToken(token, QStringLiteral("progressive response start")))
        co_return;
    if (!m_progressiveTtsEnabled || !m_deps.progressive)
        co_return;
    QPointer<VoiceChatState> self(this);
    // finishProgressiveResponse compares the final text with this record, so text left from an
    // earlier answer must not remain in it.
    m_progressiveSpokenText.clear();
    beginPendingAssistantResponse();
    auto detector = m_deps.detector;
    // The microphone is stopped before playback begins, so the answer is not picked up as user
    // speech.
    co_await detector->stopListening();
    if (!self)
        co_return;
    resumeSpeakingClock();
    std::optional<TTSServiceType> type;
    std::optional<QString> voice;
    // Without a selection callback both values stay empty and are passed on that way.
    if (m_deps.ttsSelection)
        std::tie(type, voice) = m_deps.ttsSelection();
    // The callback carries the token of this answer, which lets onProgressiveComplete tell a late
    // completion from one that belongs to the active turn.
    m_deps.progressive->start([self, token] {
        if (self)
            self->onProgressiveComplete(token);
    }, type, voice);
    ProgressiveTTSManager::setPlaybackActive(true);
    m_isSpeaking = true;
    redraw();
}

QCoro::Task<> VoiceChatState::addProgressiveChunk(QString text, std::optional<QString> token)
{
    if (token && !matchesAssistantTurnToken(token, QStringLiteral("progressive chunk update")))
        co_return;
    if (!m_progressiveTtsEnabled || !m_deps.progressive)
        co_return;
    const QString speech = HtmlContentUtils::contentToSpeechText(text);
    if (speech.isEmpty())
        co_return;
    // Chunks are joined with a blank line, the separator the pending response uses too. "Hi." and
    // "Bye." give "Hi.\n\nBye.", and the prefix test in finishProgressiveResponse depends on that
    // exact form.
    if (!m_progressiveSpokenText.isEmpty())
        m_progressiveSpokenText += QStringLiteral("\n\n");
    m_progressiveSpokenText += speech;
    updatePendingAssistantResponse(speech);
    auto progressive = m_deps.progressive;
    co_await progressive->addTextChunk(speech + QStringLiteral("\n\n"));
}

// Ends a streamed answer. With progressive speech off, the text is spoken whole and the turn wait
// is completed here; otherwise a non-empty answer leaves that to onProgressiveComplete, once
// playback is through.
QCoro::Task<> VoiceChatState::finishProgressiveResponse(QString text, std::optional<QString> token)
{
    if (token && !matchesAssistantTurnToken(token, QStringLiteral("progressive response finish")))
        co_return;
    QPointer<VoiceChatState> self(this);
    if (!m_progressiveTtsEnabled || !m_deps.progressive) {
        co_await addAssistantResponse(text, token);
        if (self)
            completeAssistantTurnWait(token);
        co_return;
    }
    auto progressive = m_deps.progressive;
    const QString speech = HtmlContentUtils::contentToSpeechText(text);
    // Nothing to commit, so the pending response is dropped without a history entry, yet the
    // stream is still closed because the pipeline was started for this answer.
    if (speech.isEmpty()) {
        log(QStringLiteral("Progressive response was empty, flushing pipeline only"));
        m_pendingAssistantResponse.reset();
        redraw();
        co_await progressive->finishTextStream();
        if (self)
            completeAssistantTurnWait(token);
        co_return;
    }
    commitPendingAssistantResponse(speech);
    // Sends just the part not yet spoken. With "Hi.\n\nBye." spoken and "Hi.\n\nBye.\n\nOk." as
    // the final text, the first 9 characters are cut and "Ok." is left. When the spoken text is
    // empty or not a prefix, the whole text is sent.
    QString remainder = speech;
    if (!m_progressiveSpokenText.isEmpty() && speech.startsWith(m_progressiveSpokenText))
        remainder = speech.mid(m_progressiveSpokenText.size()).trimmed();
    if (!remainder.isEmpty())
        co_await progressive->addTextChunk(remainder);
    if (!self)
        co_return;
    co_await progressive->finishTextStream();
}

void VoiceChatState::onProgressiveComplete(std::optional<QString> token)
{
    stopSpeakingClock();
    if (token && !matchesAssistantTurnToken(token, QStringLiteral("progressive response completion")))
        return;
    log(QStringLiteral("Progressive TTS completed"));
    // The speaking flags stay set here: the question follows directly, and
    // playPendingLongDictationPromptAfterAssistant or its speakSequence call resets them.
    if (m_longDictationPromptPending) {
        QPointer<VoiceChatState> self(this);
        // The lambda takes its values as parameters, not captures: parameters are copied into the
        // coroutine frame, while captures would die with the temporary lambda at the first
        // suspension.
        [](QPointer<VoiceChatState> self, std::optional<QString> token) -> QCoro::Task<> {
            co_await self->playPendingLongDictationPromptAfterAssistant(token);
            if (self)
                self->completeAssistantTurnWait(token);
        }(self, token);
        return;
    }
    // Playback is marked as over before the turn wait completes, so whatever continues from there
    // does not see the assistant as still speaking.
    ProgressiveTTSManager::setPlaybackActive(false);
    m_isSpeaking = false;
    redraw();
    completeAssistantTurnWait(token);
}

QCoro::Task<> VoiceChatState::addAssistantResponse(QString text, std::optional<QString> token)
{
    if (token && !matchesAssistantTurnToken(token, QStringLiteral("assistant response")))
        co_return;
    if (text.isEmpty())
        co_return;
    QPointer<VoiceChatState> self(this);
    // The answer enters the history before it is spoken, so it remains there even if voice output
    // fails.
    commitPendingAssistantResponse(text);
    log(QStringLiteral("Assistant response: %1 chars").arg(text.size()));
    QStringList items;
    items.append(text);
    co_await speakSequence(items);
    if (!self)
        co_return;
    // Speaking can take long enough for another turn to begin. Without this second check the old
    // turn would use up the pending question.
    if (token && !matchesAssistantTurnToken(token, QStringLiteral("assistant response completion")))
        co_return;
    if (m_longDictationPromptPending)
        co_await playPendingLongDictationPromptAfterAssistant(token);
}

void VoiceChatState::beginPendingAssistantResponse()
{
    // An empty string differs from no value: it marks an answer that has begun but has no text
    // yet, while a reset means that none is pending.
    m_pendingAssistantResponse = QString();
    redraw();
}

void VoiceChatState::updatePendingAssistantResponse(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        beginPendingAssistantResponse();
        return;
    }
    if (!m_pendingAssistantResponse || m_pendingAssistantResponse->isEmpty())
        m_pendingAssistantResponse = trimmed;
    else
        m_pendingAssistantResponse = *m_pendingAssistantResponse + QStringLiteral("\n\n") + trimmed;
    redraw();
}

// Moves from pending to final: the pending text is cleared in either case, and a blank answer
// leaves no history entry. The history is kept newest first, hence the prepend.
void VoiceChatState::commitPendingAssistantResponse(const QString &text)
{
    const QString trimmed = text.trimmed();
    m_pendingAssistantResponse.reset();
    if (!trimmed.isEmpty())
        m_history.prepend({QStringLiteral("assistant"), trimmed});
    redraw();
}

// Speaks the non-blank texts one after another and stops at the first failure. It owns the
// speaking state from start to end, so callers need not reset it; when no text is left after
// trimming, it returns before touching that state.
QCoro::Task<> VoiceChatState::speakSequence(QStringList texts)
{
    QStringList items;
    qsizetype total = 0;
    for (const QString &t : texts) {
        const QString trimmed = t.trimmed();
        if (!trimmed.isEmpty()) {
            items.append(trimmed);
            total += trimmed.size();
        }
    }
    if (items.isEmpty())
        co_return;
    QPointer<VoiceChatState> self(this);
    auto tts = m_deps.tts;
    auto detector = m_deps.detector;
    log(QStringLiteral("Speaking %1 item(s), %2 chars").arg(items.size()).arg(total));
    ProgressiveTTSManager::setPlaybackActive(true);
    m_isSpeaking = true;
    resumeSpeakingClock();
    redraw();
    // A microphone that fails to stop is logged and does not keep the answer from being spoken.
    try {
        co_await detector->stopListening();
    } catch (...) {
        log(QStringLiteral("Stopping the microphone failed: ") + currentErrorText());
    }
    std::optional<TTSServiceType> type;
    std::optional<QString> voice;
    if (self && m_deps.ttsSelection)
        std::tie(type, voice) = m_deps.ttsSelection();
    for (const QString &text : std::as_const(items)) {
        bool ok = false;
        // co_await is not allowed inside a catch handler, so the failure is noted in a flag and
        // handled after the block. Unlike ok, it also covers an exception from waitForCompletion
        // after a successful start.
        bool threw = false;
        try {
            ok = co_await tts->speakWithPlaybackControl(text, type, voice);
            if (ok)
                co_await tts->waitForCompletion();
        } catch (...) {
            threw = true;
            log(QStringLiteral("Speaking failed: ") + currentErrorText());
        }
        if (!self)
            co_return;
        if (!ok || threw) {
            if (!ok)
                log(QStringLiteral("TTS playback failed to start"));
            const QString reason = tts->lastErrorMessage().value_or(QString());
            // The clock stops before the error is handled, so that time does not count as speech.
            // The later stop then has no effect.
            stopSpeakingClock();
            co_await handleVoiceChatError(reason.isEmpty() ? kVoiceOutputFailed : reason);
            break;
        }
    }
    if (!self)
        co_return;
    stopSpeakingClock();
    ProgressiveTTSManager::setPlaybackActive(false);
    m_isSpeaking = false;
    redraw();
    log(QStringLiteral("_speak finished"));
}

void VoiceChatState::appendSystemMessage(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    // Looks at the newest entry alone: the same message twice in a row is stored once, but it is
    // stored again when something else came between.
    if (!m_history.isEmpty() && m_history.first().role == QStringLiteral("system") && m_history.first().text == trimmed)
        return;
    m_history.prepend({QStringLiteral("system"), trimmed});
    redraw();
}

void VoiceChatState::recordUserTranscript(const QString &text)
{
    m_history.prepend({QStringLiteral("user"), text});
    redraw();
}

void VoiceChatState::clearPendingTranscriptPreview()
{
    m_pendingTranscriptPreview.reset();
    showVoiceTranscriptPreview(std::nullopt);
    redraw();
}

// The prompts name this word as the one to say. Its "yes" fallback matches the one in
// handleLongDictationConfirmation, so the user is asked for a word that is accepted.
QString VoiceChatState::longDictationAffirmativeWord() const
{
    if (m_deps.specialWords) {
        if (const std::optional<QString> word = m_deps.specialWords->primaryAffirmativeWord(language()))
            return *word;
    }
    return QStringLiteral("yes");
}

QString VoiceChatState::localizedLongDictationPrompt() const
{
    return i18n::tr(QStringLiteral("voiceChatLongDictationPrompt"), language(),
                    {{QStringLiteral("yesWord"), longDictationAffirmativeWord()}});
}

QString VoiceChatState::localizedLongDictationEndMessage() const
{
    return i18n::tr(QStringLiteral("voiceChatLongDictationPauseMessage"), language(),
                    {{QStringLiteral("yesWord"), longDictationAffirmativeWord()}});
}

// Hands out the question once: the pending flag is exchanged for the awaiting flag, so a second
// call returns nothing until the flag is set again.
std::optional<QString> VoiceChatState::consumeLongDictationPromptIfNeeded()
{
    if (!m_longDictationPromptPending)
        return std::nullopt;
    const QString prompt = localizedLongDictationPrompt();
    log(QStringLiteral("Prompting for long-dictation confirmation"));
    m_longDictationPromptPending = false;
    m_awaitingLongDictationConfirmation = true;
    appendSystemMessage(prompt);
    setStatus(QStringLiteral("Awaiting long-dictation confirmation"));
    return prompt;
}

QCoro::Task<> VoiceChatState::playPendingLongDictationPromptAfterAssistant(std::optional<QString> token)
{
    if (token && !matchesAssistantTurnToken(token, QStringLiteral("long-dictation prompt playback")))
        co_return;
    const std::optional<QString> prompt = consumeLongDictationPromptIfNeeded();
    // With no question to ask, speakSequence will not run, so the speaking state must be ended
    // here.
    if (!prompt) {
        ProgressiveTTSManager::setPlaybackActive(false);
        m_isSpeaking = false;
        redraw();
        co_return;
    }
    QStringList items;
    items.append(*prompt);
    co_await speakSequence(items);
}

QCoro::Task<bool> VoiceChatState::handleLongDictationConfirmation(QString text)
{
    const SpecialWords *words = m_deps.specialWords;
    const QString lang = language();
    const bool hasWords = words && words->primaryAffirmativeWord(lang).has_value();
    // The word list decides only if it has an affirmative word for the language. Otherwise the
    // trimmed, lower-cased text must equal "yes": " Yes " passes, "yes please" does not. Anything
    // not accepted ends the voice chat.
    const bool accepted = hasWords ? words->isExactAffirmative(text, lang)
                                   : text.trimmed().toLower() == QStringLiteral("yes");
    if (accepted) {
        log(QStringLiteral("Long-dictation confirmation accepted"));
        clearLongDictationConfirmationState();
        setStatus(QStringLiteral("Long-dictation confirmation accepted"));
        co_return true;
    }
    log(QStringLiteral("Long-dictation confirmation rejected (%1 chars)").arg(text.size()));
    co_await stopVoiceChatGracefully(localizedLongDictationEndMessage());
    co_return false;
}

void VoiceChatState::clearLongDictationConfirmationState()
{
    m_lastTurnHitCap = false;
    m_longDictationPromptPending = false;
    m_awaitingLongDictationConfirmation = false;
}

} // namespace zolvi
