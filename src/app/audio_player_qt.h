#pragma once

#include "services/speech/audio_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>

#include <memory>

namespace zolvi {

// Plays a file or an address with QMediaPlayer (the GStreamer backend: start-up pins it, as
// Qt 6.4's FFmpeg backend crashes without an audio device). UI thread.
class QtAudioPlayer final : public AudioPlayer {
    Q_OBJECT
public:
    explicit QtAudioPlayer(QObject *parent = nullptr);
    ~QtAudioPlayer() override;

    QCoro::Task<> play(QString source, QString mimeType) override;
    void pause() override;
    void resume() override;
    void stop() override;
    AudioPlayerState state() const override { return m_state; }

    static AudioPlayerFactory factory();

private:
    void setState(AudioPlayerState state);

    QMediaPlayer m_player;
    QAudioOutput m_output;
    AudioPlayerState m_state = AudioPlayerState::stopped;
    bool m_stopping = false;
};

} // namespace zolvi
