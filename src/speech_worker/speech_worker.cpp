/*
 * Answers JSON requests read from stdin with JSON lines on stdout, one after the other on a single
 * thread. SpeechWorker::handle picks the operation; synthesis and transcription get their engine
 * through engineFor and recognizerFor, which create it on first use and keep it in a hash. The
 * load operations fill the same hashes, so they are optional warm-ups: a later request with the
 * same paths finds its engine ready. Failures travel back as an "error" value in the reply and do
 * not end the loop.
 */
#include "speech_worker.h"

#include "wav_writer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

namespace zolvi::speechworker {

namespace {

// Compact JSON escapes line breaks inside strings, so one object is exactly one line. The flush is
// needed because stdout is block-buffered on a pipe: without it the reader would wait for a reply
// that sits in this process.
void writeLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Copies "id" as the JSON value it is, so a number stays a number and a string a string, which
// lets the sender match reply to request.
QJsonObject reply(const QJsonObject &request, const char *key, const QJsonValue &value)
{
    QJsonObject out{{QStringLiteral("id"), request.value(QStringLiteral("id"))}};
    out.insert(QLatin1String(key), value);
    return out;
}

} // namespace

SpeechWorker::SpeechWorker(std::unique_ptr<TtsBackend> tts, std::unique_ptr<RecognizerBackend> recognizers)
    : m_tts(std::move(tts)), m_recognizerBackend(std::move(recognizers))
{
}

// The returned pointer belongs to m_recognizers and stays valid because entries are not removed. A
// failed creation is not remembered, so the same request tries again next time.
Recognizer *SpeechWorker::recognizerFor(const QJsonObject &request, QString *error)
{
    const WhisperFiles files{request.value(QStringLiteral("encoder")).toString(),
                             request.value(QStringLiteral("decoder")).toString(),
                             request.value(QStringLiteral("tokens")).toString()};
    const QString language = request.value(QStringLiteral("language")).toString();
    // The language is part of the key because it is fixed when the recogniser is created: the same
    // three files used with "en" and "de" give two recognisers.
    const QString key = QStringList{files.encoder, files.decoder, files.tokens, language}.join(QLatin1Char(':'));
    if (auto it = m_recognizers.constFind(key); it != m_recognizers.constEnd())
        return it->get();
    std::shared_ptr<Recognizer> recognizer = m_recognizerBackend->createWhisper(files, language, error);
    if (!recognizer)
        return nullptr;
    m_recognizers.insert(key, recognizer);
    return recognizer.get();
}

// Needs no earlier loadWhisper; a first request just takes longer. Creation errors and
// transcription errors come back the same way, under "error".
QJsonObject SpeechWorker::transcribe(const QJsonObject &request)
{
    QString error;
    Recognizer *recognizer = recognizerFor(request, &error);
    if (!recognizer)
        return reply(request, "error", error);
    const std::optional<Transcript> transcript = recognizer->transcribe(request.value(QStringLiteral("audioPath")).toString(), &error);
    if (!transcript)
        return reply(request, "error", error);
    QJsonObject out = reply(request, "text", transcript->text);
    out.insert(QStringLiteral("audioSeconds"), transcript->audioSeconds);
    return out;
}

// Works like recognizerFor: the hash owns the engine and only successes are stored. The speaker is
// not part of the key, since it is passed with each generate call, so all speakers of a voice
// share one engine.
TtsEngine *SpeechWorker::engineFor(const QJsonObject &request, QString *error)
{
    const VitsPaths paths{request.value(QStringLiteral("modelPath")).toString(),
                          request.value(QStringLiteral("tokensPath")).toString(),
                          request.value(QStringLiteral("espeakDataDir")).toString()};
    const QString key = paths.model + QLatin1Char(':') + paths.tokens + QLatin1Char(':') + paths.dataDir;
    if (auto it = m_engines.constFind(key); it != m_engines.constEnd())
        return it->get();
    std::shared_ptr<TtsEngine> engine = m_tts->createVits(paths, error);
    if (!engine)
        return nullptr;
    m_engines.insert(key, engine);
    return engine.get();
}

QJsonObject SpeechWorker::synthesize(const QJsonObject &request)
{
    QString error;
    TtsEngine *engine = engineFor(request, &error);
    if (!engine)
        return reply(request, "error", QStringLiteral("Synthesis failed: ") + error);
    const QString text = request.value(QStringLiteral("text")).toString();
    const std::optional<GeneratedAudio> audio = engine->generate(text, request.value(QStringLiteral("speakerId")).toInt());
    // No result and a result without samples are treated alike, and no file is written for either.
    if (!audio || audio->samples.empty())
        return reply(request, "error", QStringLiteral("Generated empty audio"));
    // The clock in milliseconds and the request id together name the file, so two requests within
    // one millisecond still differ. With id 7 at clock value 5000 the name is
    // piper_isolate_5000_7.wav.
    const QString path = request.value(QStringLiteral("outputDir")).toString() + QStringLiteral("/piper_isolate_")
        + QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_')
        + QString::number(request.value(QStringLiteral("id")).toInteger()) + QStringLiteral(".wav");
    if (!writeWavFile(path, audio->samples.data(), int64_t(audio->samples.size()), audio->sampleRate))
        return reply(request, "error", QStringLiteral("Synthesis failed: cannot write ") + path);
    return reply(request, "outputPath", path);
}

// Returns one reply for each request and blocks until the work is done, so a long synthesis holds
// up the requests behind it.
QJsonObject SpeechWorker::handle(const QJsonObject &request)
{
    const QString op = request.value(QStringLiteral("op")).toString();
    if (op == QLatin1String("synthesize"))
        return synthesize(request);
    if (op == QLatin1String("loadVoice")) {
        QString error;
        TtsEngine *engine = engineFor(request, &error);
        if (!engine)
            return reply(request, "error", error);
        return reply(request, "speakers", engine->numSpeakers());
    }
    if (op == QLatin1String("loadWhisper")) {
        QString error;
        if (!recognizerFor(request, &error))
            return reply(request, "error", error);
        return reply(request, "loaded", true);
    }
    if (op == QLatin1String("transcribe"))
        return transcribe(request);
    if (op == QLatin1String("probeTts")) {
        QString error;
        const bool created = m_tts->probeConfig(request.value(QStringLiteral("fields")).toObject(), &error);
        // Unlike the other operations, a failed probe still carries its result field: "created" is
        // false and "error" stands beside it.
        QJsonObject out = reply(request, "created", created);
        if (!created)
            out.insert(QStringLiteral("error"), error);
        return out;
    }
    return reply(request, "error", QStringLiteral("Unknown request ") + op);
}

// Ends the process itself at the end of input instead of returning to main. A QCoreApplication
// must exist before the call, as applicationDirPath depends on it.
int runSpeechWorker()
{
    // Test switches of a tree built with its tests: a worker that never greets, and fake engines.
#ifdef ZOLVI_TEST_HOOKS
    if (qEnvironmentVariableIntValue("ZOLVI_SPEECH_WORKER_NO_HANDSHAKE") == 1) {
        // Input is read and dropped until the parent closes the pipe, so the process stays alive
        // without sending the "ready" line.
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
        ::_exit(0);
    }
    const bool fake = qEnvironmentVariableIntValue("ZOLVI_SPEECH_WORKER_FAKE") == 1;
#else
    const bool fake = false;
#endif
    const QString library = QCoreApplication::applicationDirPath() + QStringLiteral("/libsherpa-onnx-c-api.so");
    SpeechWorker worker(fake ? makeFakeBackend() : makeSherpaBackend(library),
                        fake ? makeFakeRecognizerBackend() : makeSherpaRecognizerBackend(library));
    // The greeting does not prove that synthesis works: the TTS backend has only stored the
    // library path so far, and a missing library shows up in the reply to the first request that
    // needs it.
    writeLine({{QStringLiteral("ready"), true}});
    std::string line;
    while (std::getline(std::cin, line)) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        // A blank line, broken JSON or an array gets no reply at all; the loop goes on with the
        // next line.
        if (!doc.isObject())
            continue;
        writeLine(worker.handle(doc.object()));
    }
    // The parent closed the pipe: leave without running the libraries' exit handlers.
    std::fflush(stdout);
    // ::_exit does not flush stdio buffers, so both streams are flushed by hand first.
    std::fflush(stderr);
    ::_exit(0);
}

} // namespace zolvi::speechworker
