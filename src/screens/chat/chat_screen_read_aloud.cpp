// The chat screen's read-aloud: the bar's states and how the screen drives the player.
#include "screens/chat/chat_screen_state.h"

#include "utils/exceptions.h"
#include "utils/log.h"

#include <QPointer>

namespace zolvi {

namespace {

// The speak calls drop the task they get back, so errors have to end here. Both parameters are
// held by value and stay valid while the awaited task is suspended.
QCoro::Task<> runQuietly(QCoro::Task<> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        logLine(QStringLiteral("[ChatScreen] ") + what + QStringLiteral(" failed: ") + errorText(error));
    }
}

} // namespace

void ChatScreenState::speakMessage(const QString &messageId)
{
    runQuietly(speakMessageTask(messageId), QStringLiteral("Speak"));
}

void ChatScreenState::speakText(const QString &text)
{
    runQuietly(speakTextTask(text), QStringLiteral("Speak"));
}

void ChatScreenState::stopSpeakPlayback()
{
    runQuietly(stopSpeakPlaybackTask(), QStringLiteral("Stop speaking"));
}

void ChatScreenState::toggleSpeakPlaybackPause()
{
    runQuietly(toggleSpeakPlaybackPauseTask(), QStringLiteral("Pause speaking"));
}

QCoro::Task<> ChatScreenState::speakMessageTask(QString messageId)
{
    // Content and format are copied out before the wait, so later edits or removal of the row
    // don't affect what is read. An unknown id does nothing.
    const std::optional<Message> message = m_messages->find(messageId);
    if (!message)
        co_return;
    const std::shared_ptr<ReadAloudPlayer> player = m_deps.readAloud;
    const QString content = message->content;
    const QString format = message->contentFormat.value_or(QString());
    // Named: GCC 12 destroys a temporary built in a coroutine call's arguments twice.
    std::function<QCoro::Task<bool>()> starter = [player, content, format] { return player->speakContent(content, format); };
    co_await startSpeakPlayback(starter);
}

QCoro::Task<> ChatScreenState::speakTextTask(QString text)
{
    const std::shared_ptr<ReadAloudPlayer> player = m_deps.readAloud;
    std::function<QCoro::Task<bool>()> starter = [player, text] { return player->speakText(text); };
    co_await startSpeakPlayback(starter);
}

// A hidden bar is never paused or pausable: both flags are forced to false with `visible`. After
// dispose() the call has no effect.
void ChatScreenState::setSpeakPlaybackUi(bool visible, bool paused, bool canPause)
{
    if (m_disposed)
        return;
    m_speakPlaybackVisible = visible;
    m_speakPlaybackPaused = visible && paused;
    m_speakPlaybackCanPause = visible && canPause;
    Q_EMIT speakPlaybackChanged();
}

std::pair<bool, bool> ChatScreenState::speakPlaybackFlags() const
{
    const ReadAloudPlayer &player = *m_deps.readAloud;
    const bool paused = player.isPaused();
    // A paused player may report neither active playback nor playing. `canPause` then takes the
    // value of `paused`, which is true, so the button stays enabled for resuming.
    const bool canPause = player.hasActivePlayback() || player.isPlaying() ? true : paused;
    return {paused, canPause};
}

QCoro::Task<> ChatScreenState::startSpeakPlayback(std::function<QCoro::Task<bool>()> starter)
{
    QPointer<ChatScreenState> self(this);
    const std::shared_ptr<ReadAloudPlayer> player = m_deps.readAloud;
    // Each start and each stop raises the token, so a run can tell after a wait whether it is
    // still the latest. If run 4 is waiting and a second message starts run 5, run 4 resumes,
    // finds 5 and leaves the bar alone.
    const int token = ++m_speakPlaybackToken;
    setSpeakPlaybackUi(true);
    const auto current = [self, token] { return self && !self->m_disposed && self->m_speakPlaybackToken == token; };
    try {
        const bool started = co_await starter();
        if (!current())
            co_return;
        // The player can refuse without throwing; its own last message is shown then, or the
        // general text when it has none.
        if (!started) {
            setSpeakPlaybackUi(false);
            Q_EMIT notify(player->lastErrorMessage().value_or(text(QStringLiteral("ttsFailed"))));
            co_return;
        }
        const auto [paused, canPause] = speakPlaybackFlags();
        setSpeakPlaybackUi(true, paused, canPause);
        co_await player->waitForCompletion();
        if (!current())
            co_return;
        setSpeakPlaybackUi(false);
    } catch (const std::exception &error) {
        if (!current())
            co_return;
        logLine(QStringLiteral("[ChatScreen] TTS error: ") + errorText(error));
        setSpeakPlaybackUi(false);
        Q_EMIT notify(text(QStringLiteral("ttsFailed")) + QStringLiteral(": ") + errorText(error));
    }
}

QCoro::Task<> ChatScreenState::stopSpeakPlaybackTask()
{
    QPointer<ChatScreenState> self(this);
    const std::shared_ptr<ReadAloudPlayer> player = m_deps.readAloud;
    // Raised before the player is stopped, since stopping can wake startSpeakPlayback(). With a
    // stale token that run ends quietly instead of updating the bar or reporting an error.
    ++m_speakPlaybackToken;
    co_await player->stop();
    if (self)
        setSpeakPlaybackUi(false);
}

QCoro::Task<> ChatScreenState::toggleSpeakPlaybackPauseTask()
{
    if (!m_speakPlaybackVisible || !m_speakPlaybackCanPause)
        co_return;
    QPointer<ChatScreenState> self(this);
    const std::shared_ptr<ReadAloudPlayer> player = m_deps.readAloud;
    // The bar's flag and the player's state may differ for a moment; if either says paused, the
    // press resumes.
    if (m_speakPlaybackPaused || player->isPaused())
        co_await player->resume();
    else
        co_await player->pause();
    // Playback may have ended during the wait. Without this check the call below would bring a
    // hidden bar back.
    if (!self || !m_speakPlaybackVisible)
        co_return;
    const auto [paused, canPause] = speakPlaybackFlags();
    setSpeakPlaybackUi(true, paused, canPause);
}

} // namespace zolvi
