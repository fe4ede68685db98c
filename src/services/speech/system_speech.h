#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace zolvi {

// The speech settings as the speaking engine and the synthesis library take them, from the
// values the system-voices engine passes (rate 0.39 times the stored rate, volume and pitch
// as stored). 0.39 is the normal rate: it maps to QTextToSpeech's 0 and espeak-ng's 175 words a
// minute; each doubling of the stored rate doubles the speed, up to the engines' limits.
struct SystemSpeechScales {
    double qtRate;   // -1 .. 1
    double qtPitch;  // -1 .. 1
    double qtVolume; // 0 .. 1
    int espeakRate;   // words per minute, 80 .. 450
    int espeakPitch;  // 0 .. 100, 50 normal
    int espeakVolume; // 0 .. 200, 100 normal
};
SystemSpeechScales systemSpeechScales(double rate, double volume, double pitch);

// The platform's text-to-speech facility as the system-voices engine drives it: settings that
// apply to later speech, speaking, stopping, listing voices and synthesis into a WAV file.
// Implemented in the app layer; results follow the plug-in convention (1 is success).
class SystemSpeech {
public:
    virtual ~SystemSpeech() = default;

    virtual void setSpeechRate(double rate) = 0;
    virtual void setVolume(double volume) = 0;
    virtual void setPitch(double pitch) = 0;
    // A map with the string entries "name" and "locale".
    virtual void setVoice(QVariantMap voice) = 0;
    // From then on speak() completes only when playback has ended (or its time limit ran out).
    virtual void awaitSpeakCompletion(bool wait) = 0;
    virtual QCoro::Task<int> speak(QString text) = 0;
    virtual void stop() = 0;
    // Voice maps ("name", "locale", ...); other items are turned into text by the engine.
    virtual QCoro::Task<QVariantList> getVoices() = 0;
    // Writes the speech to a WAV file at `path`; 1 once the file is complete.
    virtual QCoro::Task<int> synthesizeToFile(QString text, QString path) = 0;
    // What the availability line names ("speech-dispatcher (espeak-ng)").
    virtual QString engineName() const = 0;
};

} // namespace zolvi
