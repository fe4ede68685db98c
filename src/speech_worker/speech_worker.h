#pragma once

#include "tts_engines.h"
#include "whisper_engines.h"

#include <QHash>
#include <QJsonObject>

#include <memory>

namespace zolvi::speechworker {

// The request loop of the speech worker process: one JSON object a line on stdin, one reply a
// line on stdout, handled one at a time in arrival order. Every reply carries the request's "id".
//   {"op":"synthesize","text","modelPath","tokensPath","espeakDataDir","outputDir","speakerId"}
//       -> {"outputPath"} or {"error"}
//   {"op":"loadVoice","modelPath","tokensPath","espeakDataDir"} -> {"speakers"} or {"error"}
//   {"op":"probeTts","fields":{"vits.model": path, ...}} -> {"created"} (the layout check)
//   {"op":"loadWhisper","encoder","decoder","tokens","language"} -> {"loaded"} or {"error"}
//   {"op":"transcribe", the same and "audioPath"} -> {"text","audioSeconds"} or {"error"}
class SpeechWorker {
public:
    SpeechWorker(std::unique_ptr<TtsBackend> tts, std::unique_ptr<RecognizerBackend> recognizers);
    QJsonObject handle(const QJsonObject &request);

private:
    TtsEngine *engineFor(const QJsonObject &request, QString *error);
    QJsonObject synthesize(const QJsonObject &request);
    Recognizer *recognizerFor(const QJsonObject &request, QString *error);
    QJsonObject transcribe(const QJsonObject &request);

    std::unique_ptr<TtsBackend> m_tts;
    // modelPath:tokensPath:espeakDataDir -> engine, for the life of the process.
    QHash<QString, std::shared_ptr<TtsEngine>> m_engines;
    std::unique_ptr<RecognizerBackend> m_recognizerBackend;
    // encoder:decoder:tokens:language -> recogniser.
    QHash<QString, std::shared_ptr<Recognizer>> m_recognizers;
};

// Runs the process: the handshake line, then the request loop until stdin closes.
int runSpeechWorker();

} // namespace zolvi::speechworker
