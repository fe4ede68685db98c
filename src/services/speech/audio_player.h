#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace zolvi {

enum class AudioPlayerState { stopped, playing, paused, completed };

QString audioPlayerStateName(AudioPlayerState state);

// Plays one local audio file (or an address) at a time. The platform's player lives in the app
// layer; the core sees only this. Releasing the player is destroying it. UI thread only.
class AudioPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts playing; completes once playback has begun. Throws Exception when the source
    // cannot be played. `mimeType` may be empty.
    virtual QCoro::Task<> play(QString source, QString mimeType) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Stops; a pending completion is not signalled.
    virtual void stop() = 0;
    virtual AudioPlayerState state() const = 0;

signals:
    void stateChanged(zolvi::AudioPlayerState state);
    // The source played to its end.
    void completed();
    // Playback broke off (a decoding or device error).
    void failed(QString message);
};

using AudioPlayerFactory = std::function<std::unique_ptr<AudioPlayer>()>;

// Awaits the end of the player's current playback: true when it completed, false when it
// failed, was stopped or the player went away.
QCoro::Task<bool> waitForPlaybackEnd(AudioPlayer *player);

} // namespace zolvi
