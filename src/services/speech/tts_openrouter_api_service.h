#pragma once

#include "services/speech/tts_cloud_services.h"
#include "services/wire/line_reader.h"

namespace zolvi {

// Speech from OpenRouter's chat completions: an audio-capable chat model reads the text aloud
// verbatim; the answer streams as server-sent events whose chunks carry Base64 fragments of
// 16-bit PCM (mono, 24 kHz), which are joined and wrapped in a WAV header.
class TTSOpenRouterAPIService : public TTSHttpApiService {
public:
    static constexpr const char *kDefaultModel = "openai/gpt-audio-mini";
    static constexpr const char *kDefaultVoice = "alloy-openai-gpt-audio-mini";

    TTSOpenRouterAPIService(std::shared_ptr<KeyValueStorage> storage,
                            std::shared_ptr<ProviderSettingsRepository> repository, TTSPlatform platform);

    QString logTag() const override { return QStringLiteral("[TTSOpenRouterAPIService]"); }
    QString probeLabel() const override { return QStringLiteral("OpenRouter API"); }
    QCoro::Task<std::optional<QString>> synthesize(QString text, std::optional<QString> voice,
                                                   std::optional<OrderedJson> voiceMetadata) override;
    QCoro::Task<QStringList> getAvailableVoices() override;

    QCoro::Task<QString> _getBaseUrl();
    QCoro::Task<TTSVoiceConfig> _resolveVoiceConfig(std::optional<QString> voice);
    QCoro::Task<QString> _getStoredVoiceId()
    {
        const QString fallback = QString::fromLatin1(kDefaultVoice);
        return storedVoiceId(fallback);
    }
    QCoro::Task<QString> _getModel()
    {
        const QString fallback = QString::fromLatin1(kDefaultModel);
        return storedModel(fallback);
    }

    // Trimmed; empty gives the default; trailing "/" removed; "/v1" appended unless present.
    static QString normalizeBaseUrl(const QString &configured);
    static OrderedJson requestBody(const QString &model, const QString &voice, const QString &text);
    static std::optional<QString> _extractAudioBase64(const OrderedJson &chunk);
    static std::optional<QString> _extractAudioFromContent(const OrderedJson &content);
    static std::optional<QString> _extractAudioTranscript(const OrderedJson &chunk);
    static QByteArray _wrapPcm16AsWav(const QByteArray &pcm);

    // Collects the audio of an event stream fed in pieces, one "data:" line at a time. A line
    // that is not UTF-8 throws FormatException.
    class PcmCollector {
    public:
        explicit PcmCollector(QString tag);
        // False once "[DONE]" came: the rest of the stream is not wanted.
        bool feed(QByteArrayView bytes);
        // Ends the input; the audio, or none.
        std::optional<QByteArray> finish();
        const QString &transcript() const { return m_transcript; }

    private:
        bool handleLine(const QString &line);

        QString m_tag;
        LineReader m_lines{LineBreaks::Any, Utf8Errors::Fail};
        QByteArray m_audio;
        QString m_transcript;
        bool m_done = false;
    };

protected:
    QString diagnosticTitle() const override { return QStringLiteral("=== OpenRouter API Service Diagnostics ==="); }
    QCoro::Task<QStringList> diagnosticSettingLines() override;

private:
    QCoro::Task<std::optional<QByteArray>> readPcm16FromSse(HttpStream &stream);
};

} // namespace zolvi
