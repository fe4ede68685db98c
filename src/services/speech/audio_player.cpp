/*
 * Names the player states and turns the player's signals into one awaitable answer on how playback
 * ended.
 */
#include "services/speech/audio_player.h"

#include "utils/completion.h"

namespace zolvi {

QString audioPlayerStateName(AudioPlayerState state)
{
    switch (state) {
    case AudioPlayerState::stopped:
        return QStringLiteral("stopped");
    case AudioPlayerState::playing:
        return QStringLiteral("playing");
    case AudioPlayerState::paused:
        return QStringLiteral("paused");
    case AudioPlayerState::completed:
        return QStringLiteral("completed");
    }
    return QStringLiteral("stopped");
}

QCoro::Task<bool> waitForPlaybackEnd(AudioPlayer *player)
{
    // A player that is already idle may send no further signal, so waiting might not end; its
    // state answers at once, and no player counts as false.
    if (!player || player->state() == AudioPlayerState::stopped || player->state() == AudioPlayerState::completed)
        co_return player && player->state() == AudioPlayerState::completed;
    auto done = std::make_shared<Completion>();
    // Bounds the four connections: they end when the coroutine does, and each handler holds `done`
    // by value, so none touches a local that is gone.
    QObject context;
    QObject::connect(player, &AudioPlayer::completed, &context, [done] { done->complete(true); });
    QObject::connect(player, &AudioPlayer::failed, &context, [done] { done->complete(false); });
    QObject::connect(player, &AudioPlayer::stateChanged, &context, [done](AudioPlayerState s) {
        if (s == AudioPlayerState::stopped)
            done->complete(false);
    });
    QObject::connect(player, &QObject::destroyed, &context, [done] { done->complete(false); });
    auto waiter = Completion::wait(done);
    const bool completed = co_await waiter;
    co_return completed;
}

} // namespace zolvi
