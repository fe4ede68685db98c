/*
 * Plays one source at a time and keeps its own state beside that of QMediaPlayer. The connections
 * made in the constructor last as long as the player and report the end or a failure; those made
 * in `play()` last for one call and only settle whether playback began.
 */
#include "app/audio_player_qt.h"

#include "utils/completion.h"
#include "utils/exceptions.h"

#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace zolvi {

QtAudioPlayer::QtAudioPlayer(QObject *parent)
    : AudioPlayer(parent)
{
    m_player.setAudioOutput(&m_output);
    connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        // `stop()` sets the state before it stops the player, so an end reported after that is
        // ignored.
        if (status == QMediaPlayer::EndOfMedia && m_state != AudioPlayerState::stopped) {
            setState(AudioPlayerState::completed);
            emit completed();
        }
    });
    connect(&m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &message) {
        if (m_state == AudioPlayerState::stopped)
            return;
        // The state changes first, so a slot on `failed` already sees a stopped player.
        setState(AudioPlayerState::stopped);
        emit failed(message);
    });
}

QtAudioPlayer::~QtAudioPlayer() = default;

AudioPlayerFactory QtAudioPlayer::factory()
{
    return [] { return std::make_unique<QtAudioPlayer>(); };
}

void QtAudioPlayer::setState(AudioPlayerState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

QCoro::Task<> QtAudioPlayer::play(QString source, QString)
{
    const QUrl url = QFileInfo(source).isAbsolute() ? QUrl::fromLocalFile(source) : QUrl(source);
    auto started = std::make_shared<Completion>();
    // Lives in the coroutine frame, so this call's connections end with it, also when it throws.
    // They are made before `setSource()` because a signal may already come from there.
    QObject context;
    connect(&m_player, &QMediaPlayer::playbackStateChanged, &context, [started](QMediaPlayer::PlaybackState state) {
        if (state == QMediaPlayer::PlayingState)
            started->complete(true);
    });
    connect(&m_player, &QMediaPlayer::errorOccurred, &context, [started] { started->complete(false); });
    connect(&m_player, &QMediaPlayer::mediaStatusChanged, &context, [started](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia)
            started->complete(false);
        else if (status == QMediaPlayer::EndOfMedia)
            started->complete(true);
    });
    // Wakes the waiting coroutine when the player is deleted before playback begins.
    connect(this, &QObject::destroyed, &context, [started] { started->complete(false); });
    m_player.setSource(url);
    setState(AudioPlayerState::playing);
    m_player.play();
    QPointer<QtAudioPlayer> self(this);
    auto waiter = Completion::wait(started);
    const bool ok = co_await waiter;
    // The player may have been deleted during the wait, so this check must precede any use of a
    // member.
    if (!self)
        throw Exception(QStringLiteral("Player has not yet been created or has already been disposed"));
    if (!ok) {
        setState(AudioPlayerState::stopped);
        throw Exception(QStringLiteral("Cannot play audio: ") + m_player.errorString());
    }
}

void QtAudioPlayer::pause()
{
    m_player.pause();
    setState(AudioPlayerState::paused);
}

void QtAudioPlayer::resume()
{
    m_player.play();
    setState(AudioPlayerState::playing);
}

void QtAudioPlayer::stop()
{
    setState(AudioPlayerState::stopped);
    m_player.stop();
}

} // namespace zolvi
