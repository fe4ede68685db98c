/*
 * Turns WAV files into text, either through the sherpa-onnx C library or through a fake that needs
 * no model. A backend checks or loads what it needs in createWhisper and hands out a recognizer,
 * which then answers transcribe calls on its own. The real recognizers share the loaded function
 * table with their backend, so it lives until the last of them is gone. Failures come back as a
 * null or empty result with *error filled in.
 */
#include "whisper_engines.h"

#include "sherpa_api.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace zolvi::speechworker {

namespace {

class SherpaRecognizer final : public Recognizer {
public:
    SherpaRecognizer(std::shared_ptr<const SherpaApi> api, const SherpaOnnxOfflineRecognizer *recognizer)
        : m_api(std::move(api)), m_recognizer(recognizer)
    {
    }
    // The body runs before the members are destroyed, so m_api is still held while the library
    // frees the recognizer.
    ~SherpaRecognizer() override { m_api->destroyOfflineRecognizer(m_recognizer); }

    std::optional<Transcript> transcribe(const QString &wavPath, QString *error) override
    {
        const QByteArray path = wavPath.toUtf8();
        const SherpaOnnxWave *wave = m_api->readWave(path.constData());
        if (!wave) {
            *error = QStringLiteral("Cannot read the audio file ") + wavPath;
            return std::nullopt;
        }
        const SherpaOnnxOfflineStream *stream = m_api->createOfflineStream(m_recognizer);
        m_api->acceptWaveformOffline(stream, wave->sample_rate, wave->samples, wave->num_samples);
        m_api->decodeOfflineStream(m_recognizer, stream);
        const SherpaOnnxOfflineRecognizerResultHead *result = m_api->getOfflineStreamResult(stream);
        Transcript out;
        // 48000 samples at 16000 Hz give 3.0 seconds; the check keeps a zero rate from dividing.
        out.audioSeconds = wave->sample_rate > 0 ? double(wave->num_samples) / wave->sample_rate : 0;
        if (result && result->text)
            out.text = QString::fromUtf8(result->text);
        if (result)
            m_api->destroyOfflineRecognizerResult(result);
        // The library's objects are freed by hand, and only now: the text has been copied into a
        // QString and the duration computed, so nothing in the returned Transcript points into
        // them.
        m_api->destroyOfflineStream(stream);
        m_api->freeWave(wave);
        return out;
    }

private:
    std::shared_ptr<const SherpaApi> m_api;
    const SherpaOnnxOfflineRecognizer *m_recognizer;
};

class SherpaRecognizerBackend final : public RecognizerBackend {
public:
    explicit SherpaRecognizerBackend(QString libraryPath) : m_libraryPath(std::move(libraryPath)) {}

    std::unique_ptr<Recognizer> createWhisper(const WhisperFiles &files, const QString &language, QString *error) override
    {
        // The library is loaded once and kept. A failed load leaves m_api null, so the next call
        // tries again.
        if (!m_api) {
            QString loadError;
            m_api = loadSherpaApi(m_libraryPath, &loadError);
            if (!m_api) {
                *error = QStringLiteral("Please initialize sherpa-onnx first (") + loadError + QLatin1Char(')');
                return nullptr;
            }
        }
        // The config below stores bare pointers into these arrays, so they must stay alive and
        // unchanged until createOfflineRecognizer has returned.
        const QByteArray encoder = files.encoder.toUtf8(), decoder = files.decoder.toUtf8(), tokens = files.tokens.toUtf8(),
                         lang = language.toUtf8();
        Padded<SherpaOnnxOfflineRecognizerConfigHead> config;
        config.value.feat_config = {16000, 80};
        auto &model = config.value.model_config;
        model.whisper.encoder = encoder.constData();
        model.whisper.decoder = decoder.constData();
        model.whisper.language = lang.constData();
        model.whisper.task = "transcribe";
        model.whisper.tail_paddings = -1;
        model.tokens = tokens.constData();
        model.num_threads = 2;
        model.provider = "cpu";
        const SherpaOnnxOfflineRecognizer *recognizer = m_api->createOfflineRecognizer(&config.value);
        // Pushes out anything still buffered in stderr before the caller learns the result.
        std::fflush(stderr);
        if (!recognizer) {
            *error = QStringLiteral("Failed to create the Whisper recognizer. Please check the model files");
            return nullptr;
        }
        return std::make_unique<SherpaRecognizer>(m_api, recognizer);
    }

private:
    QString m_libraryPath;
    std::shared_ptr<const SherpaApi> m_api;
};

class FakeRecognizer final : public Recognizer {
public:
    explicit FakeRecognizer(QString text) : m_text(std::move(text)) {}
    std::optional<Transcript> transcribe(const QString &wavPath, QString *error) override
    {
        if (!QFileInfo::exists(wavPath)) {
            *error = QStringLiteral("Cannot read the audio file ") + wavPath;
            return std::nullopt;
        }
        // Takes the length from the file size alone: 44 header bytes, then 16000 samples of 2
        // bytes a second. A file of 64044 bytes gives 2.0 seconds.
        return Transcript{m_text, double(QFileInfo(wavPath).size() - 44) / 32000.0};
    }

private:
    QString m_text;
};

class FakeRecognizerBackend final : public RecognizerBackend {
public:
    std::unique_ptr<Recognizer> createWhisper(const WhisperFiles &files, const QString &, QString *error) override
    {
        // The first missing file ends the search, in the order encoder, decoder, tokens; its path
        // goes to stderr while *error carries the same text as the real backend's.
        for (const QString &path : {files.encoder, files.decoder, files.tokens}) {
            if (!QFileInfo::exists(path)) {
                std::fprintf(stderr, "whisper file '%s' does not exist\n", path.toUtf8().constData());
                std::fflush(stderr);
                *error = QStringLiteral("Failed to create the Whisper recognizer. Please check the model files");
                return nullptr;
            }
        }
        QFile encoder(files.encoder);
        const QByteArray content = encoder.open(QIODevice::ReadOnly) ? encoder.readAll() : QByteArray();
        // The marker is 10 bytes long, and everything after it up to the end of the file is the
        // answer, trimmed. Without the marker, or when the encoder file cannot be opened, the
        // recognizer answers with empty text.
        const qsizetype at = content.indexOf("fake:text=");
        return std::make_unique<FakeRecognizer>(at < 0 ? QString() : QString::fromUtf8(content.mid(at + 10)).trimmed());
    }
};

} // namespace

std::unique_ptr<RecognizerBackend> makeSherpaRecognizerBackend(QString libraryPath)
{
    return std::make_unique<SherpaRecognizerBackend>(std::move(libraryPath));
}

std::unique_ptr<RecognizerBackend> makeFakeRecognizerBackend()
{
    return std::make_unique<FakeRecognizerBackend>();
}

} // namespace zolvi::speechworker
