/*
 * Supplies two read-aloud players: one that finishes every request at once without speaking, and
 * one that forwards to a shared speech helper. In the forwarding player, each coroutine first
 * copies the shared pointer into its own frame, so the helper outlives the player if that is
 * destroyed during a wait. State queries go straight to the helper without suspending.
 */
#include "screens/chat/read_aloud_player.h"

#include "services/speech/tts_service_helper.h"
#include "utils/log.h"

namespace zolvi {

QCoro::Task<bool> NullReadAloudPlayer::speakContent(QString, QString)
{
    co_return false;
}

QCoro::Task<bool> NullReadAloudPlayer::speakText(QString)
{
    co_return false;
}

QCoro::Task<> NullReadAloudPlayer::waitForCompletion()
{
    co_return;
}

QCoro::Task<> NullReadAloudPlayer::pause()
{
    co_return;
}

QCoro::Task<> NullReadAloudPlayer::resume()
{
    co_return;
}

QCoro::Task<> NullReadAloudPlayer::stop()
{
    co_return;
}

TTSReadAloudPlayer::TTSReadAloudPlayer(std::shared_ptr<TTSServiceHelper> helper)
    : m_helper(std::move(helper))
{
}

// The strings come by value, so the coroutine frame owns them and the caller's may go away while
// speech is being prepared.
QCoro::Task<bool> TTSReadAloudPlayer::speakContent(QString content, QString contentFormat)
{
    auto helper = m_helper;
    co_return co_await helper->speakContentWithPlaybackControl(content, contentFormat);
}

QCoro::Task<bool> TTSReadAloudPlayer::speakText(QString text)
{
    auto helper = m_helper;
    co_return co_await helper->speakWithPlaybackControl(text);
}

QCoro::Task<> TTSReadAloudPlayer::waitForCompletion()
{
    auto helper = m_helper;
    co_await helper->waitForCompletion();
}

QCoro::Task<> TTSReadAloudPlayer::pause()
{
    auto helper = m_helper;
    co_await helper->pause();
}

QCoro::Task<> TTSReadAloudPlayer::resume()
{
    auto helper = m_helper;
    co_await helper->resume();
}

QCoro::Task<> TTSReadAloudPlayer::stop()
{
    auto helper = m_helper;
    co_await helper->stop();
}

bool TTSReadAloudPlayer::isPaused() const
{
    return m_helper->playerState() == AudioPlayerState::paused;
}

bool TTSReadAloudPlayer::isPlaying() const
{
    return m_helper->playerState() == AudioPlayerState::playing;
}

bool TTSReadAloudPlayer::hasActivePlayback() const
{
    return m_helper->hasActivePlayback();
}

std::optional<QString> TTSReadAloudPlayer::lastErrorMessage() const
{
    return m_helper->lastErrorMessage();
}

void TTSReadAloudPlayer::dispose()
{
    // The helper keeps itself alive until its dispose has finished.
    auto helper = m_helper;
    // The pointer is passed as a parameter, not captured, so it lives in the coroutine frame. The
    // returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    [](std::shared_ptr<TTSServiceHelper> h) -> QCoro::Task<> { co_await h->dispose(); }(helper);
}

} // namespace zolvi
