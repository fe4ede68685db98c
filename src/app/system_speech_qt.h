#pragma once

#include "services/speech/system_speech.h"

#include <QPointer>
#include <QTextToSpeech>

#include <chrono>
#include <memory>

namespace zolvi {

// The system voices on Linux: QTextToSpeech over speech-dispatcher (its espeak-ng module) speaks,
// lists and stops; libespeak-ng with the same voices synthesises into WAV files (Qt 6.4 has no
// synthesis to a file). UI thread; synthesis runs on a worker thread, one at a time.
class QtSystemSpeech final : public SystemSpeech {
public:
    // `engine`: the QTextToSpeech engine ("speechd"). `speakLimit`: how long a speech may take
    // beyond its own length before the wait gives up (speech-dispatcher without an audio
    // device stays "speaking" for good).
    explicit QtSystemSpeech(QString engine = QStringLiteral("speechd"),
                            std::chrono::milliseconds speakLimit = std::chrono::seconds(15));
    ~QtSystemSpeech() override;

    void setSpeechRate(double rate) override;
    void setVolume(double volume) override;
    void setPitch(double pitch) override;
    void setVoice(QVariantMap voice) override;
    void awaitSpeakCompletion(bool wait) override { m_awaitCompletion = wait; }
    QCoro::Task<int> speak(QString text) override;
    void stop() override;
    QCoro::Task<QVariantList> getVoices() override;
    QCoro::Task<int> synthesizeToFile(QString text, QString path) override;
    QString engineName() const override;

private:
    void applyScales();

    QString m_engineName;
    std::chrono::milliseconds m_speakLimit;
    std::unique_ptr<QTextToSpeech> m_speech;
    double m_rate = 0.39;
    double m_volume = 1.0;
    double m_pitch = 1.0;
    QString m_voiceName;
    bool m_awaitCompletion = false;
};

} // namespace zolvi
