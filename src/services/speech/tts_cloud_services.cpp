/*
 * Turns text into MP3 session files through two HTTP speech APIs, on top of what TTSHttpApiService
 * shares. In both engines synthesize reads the key first, then settles voice, model and address,
 * posts a JSON body and writes the answer to a file whose path it returns. A missing key, an HTTP
 * status of 400 or more and a caught exception all end as an empty result with a log line, so the
 * caller has one failure case to test. The engines differ in where the model comes from: OpenAI
 * can fall back to a stored or default one, DeepInfra takes it from the voice catalogue alone.
 */
#include "services/speech/tts_cloud_services.h"

#include "config/environment_config.h"
#include "services/speech/tts_voice_manager.h"
#include "storage/key_value_storage.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace zolvi {

namespace {

HttpHeaders jsonHeaders(const QString &apiKey)
{
    HttpHeaders headers;
    headers.emplaceBack("Authorization", ("Bearer " + apiKey).toUtf8());
    headers.emplaceBack("Content-Type", "application/json");
    return headers;
}

// OpenAI's public API address, scheme and host: the engine adds "/v1" itself.
QString openAiDefaultBase()
{
    // Slashes go first, since "host/v1/" would not match the "/v1" test; it ends as "host", and
    // synthesize then builds "host/v1/audio/speech" rather than a path with "/v1" twice.
    QString base = tts::withoutTrailingSlashes(EnvironmentConfig::openAiApiBaseUrl());
    if (base.endsWith(QLatin1String("/v1")))
        base.chop(3);
    return base;
}

QByteArray dumpBody(const OrderedJson &body)
{
    return QByteArray::fromStdString(body.dump());
}

} // namespace

// ---- OpenAI ---------------------------------------------------------------------------------------

TTSOpenAIAPIService::TTSOpenAIAPIService(std::shared_ptr<KeyValueStorage> storage,
                                         std::shared_ptr<ProviderSettingsRepository> repository, TTSPlatform platform)
    : TTSHttpApiService(std::move(storage), QStringLiteral("openai"), std::move(repository), std::move(platform))
{
}

// Leaves the catalogue lookup to resolveCatalogueVoice and only names its pair. Without a voice
// argument the stored voice id is used, with kDefaultVoice as the last resort.
QCoro::Task<TTSVoiceConfig> TTSOpenAIAPIService::_resolveVoiceConfig(std::optional<QString> voice)
{
    // Holds a reference to the engine for as long as the coroutine is suspended, so its members
    // outlive each co_await even if the caller lets go. It needs an engine owned by a shared_ptr;
    // otherwise shared_from_this throws.
    auto self = shared_from_this();
    const QString defaultVoice = QString::fromLatin1(kDefaultVoice);
    const QString defaultModel = QString::fromLatin1(kDefaultModel);
    const QString none;
    const std::pair<QString, QString> resolved = co_await resolveCatalogueVoice(voice, defaultVoice, defaultModel, none);
    TTSVoiceConfig config;
    config.voice = resolved.first;
    config.model = resolved.second;
    co_return config;
}

// The third argument, the voice metadata, is ignored: the voice is looked up again by its id. On
// success the file is left to the caller; speak deletes it after playback.
QCoro::Task<std::optional<QString>> TTSOpenAIAPIService::synthesize(QString text, std::optional<QString> voice,
                                                                    std::optional<OrderedJson>)
{
    auto self = shared_from_this();
    try {
        logLine(logTag() + QStringLiteral(" Starting synthesis for text length: %1").arg(text.size()));
        const std::optional<QString> key = co_await getApiKey();
        // An empty key counts as none, so no request goes out with a bare "Bearer " header.
        if (!key || key->isEmpty()) {
            logLine(QStringLiteral("[TTSOpenAIAPIService] No API key configured"));
            co_return std::nullopt;
        }
        const QString fallbackBase = openAiDefaultBase();
        const QString base = co_await getConfiguredBaseUrl(fallbackBase);
        const TTSVoiceConfig config = co_await _resolveVoiceConfig(voice);
        // The default base has no trailing slash by now, but a configured one may; without this
        // the path could begin with "//v1".
        const QString url = tts::withoutTrailingSlashes(base) + QStringLiteral("/v1/audio/speech");
        logLine(logTag() + QStringLiteral(" Sending request to: ") + url);
        logLine(logTag() + QStringLiteral(" Model: ") + config.model);
        logLine(logTag() + QStringLiteral(" Voice: ") + config.voice);
        const OrderedJson body = {{"model", json::toStd(config.model)}, {"voice", json::toStd(config.voice)},
                                  {"input", json::toStd(text)}};
        const HttpResponse response = co_await postJson(url, dumpBody(body), jsonHeaders(*key));
        // The error answer is text, so it goes to the log and not into an .mp3 file.
        if (response.statusCode >= 400) {
            logLine(QStringLiteral("[TTSOpenAIAPIService] API error: %1 - %2")
                        .arg(response.statusCode).arg(QString::fromUtf8(response.body)));
            co_return std::nullopt;
        }
        // The ".mp3" ending matters later: playToEnd derives the media type from it.
        const QString path = co_await tts::writeSessionFile(m_platform.tempFiles, response.body, QStringLiteral(".mp3"),
                                                            QStringLiteral("tts_openai"));
        logLine(QStringLiteral("[TTSOpenAIAPIService] Synthesis successful: %1 (%2 bytes)").arg(path).arg(response.body.size()));
        co_return path;
    } catch (const std::exception &error) {
        logLine(QStringLiteral("[TTSOpenAIAPIService] Synthesis error: ") + errorText(error));
        co_return std::nullopt;
    }
}

QCoro::Task<QStringList> TTSOpenAIAPIService::getAvailableVoices()
{
    // A fixed list of API voice names, not catalogue ids; it needs neither key nor network.
    const QStringList names{"alloy", "echo", "fable", "onyx", "nova", "shimmer"};
    co_return names;
}

QCoro::Task<QStringList> TTSOpenAIAPIService::diagnosticSettingLines()
{
    auto self = shared_from_this();
    const QString fallbackBase = openAiDefaultBase();
    const QString base = co_await getConfiguredBaseUrl(fallbackBase);
    const QString defaultModel = QString::fromLatin1(kDefaultModel);
    const QString defaultVoice = QString::fromLatin1(kDefaultVoice);
    co_return co_await modelAndVoiceLines(base, defaultModel, defaultVoice);
}

// ---- DeepInfra ------------------------------------------------------------------------------------

TTSDeepInfraService::TTSDeepInfraService(std::shared_ptr<KeyValueStorage> storage,
                                         std::shared_ptr<ProviderSettingsRepository> repository, TTSPlatform platform)
    : TTSHttpApiService(std::move(storage), QStringLiteral("deepinfra"), std::move(repository), std::move(platform))
{
}

namespace {

QString deepInfraDefaultBase()
{
    return EnvironmentConfig::deepInfraApiOrigin() + QStringLiteral("/v1/openai");
}

} // namespace

// Needs a catalogue entry that names a model. Unlike the OpenAI engine it has no stored or default
// model to fall back on, so a voice unknown to the catalogue ends before any request is sent.
QCoro::Task<std::optional<QString>> TTSDeepInfraService::synthesize(QString text, std::optional<QString> voice,
                                                                    std::optional<OrderedJson>)
{
    auto self = shared_from_this();
    try {
        QElapsedTimer watch;
        watch.start();
        logLine(QStringLiteral("[TTSDeepInfraService] Starting synthesis for text length: %1").arg(text.size()));
        const std::optional<QString> key = co_await getApiKey();
        if (!key || key->isEmpty()) {
            logLine(QStringLiteral("[TTSDeepInfraService] No API key configured"));
            co_return std::nullopt;
        }
        // Without a voice argument this id is taken directly; the stored voice setting is not
        // consulted here.
        const QString voiceId = voice.value_or(QStringLiteral("af_bella"));
        std::optional<QString> modelId;
        // A catalogue failure is caught separately so that it ends in the same "could not find
        // model" exit below as a voice without a model.
        try {
            TTSVoiceManager &voices = m_platform.voiceManager();
            voices.initialize();
            const TTSVoiceRef found = voices.findVoiceInProvider(providerKey(), voiceId);
            // Tested from the outside in: unknown voice, voice without metadata, missing entry,
            // JSON null. Each leaves modelId empty; a value that is not a string is taken in its
            // text form.
            if (found && found->metadata && found->metadata->contains("modelId") && !(*found->metadata)["modelId"].is_null())
                modelId = json::textForm((*found->metadata)["modelId"]);
        } catch (const std::exception &error) {
            logLine(QStringLiteral("[TTSDeepInfraService] Error getting model ID: ") + errorText(error));
        }
        if (!modelId) {
            logLine(QStringLiteral("[TTSDeepInfraService] Could not find model ID for voice: ") + voiceId);
            co_return std::nullopt;
        }
        const QString fallbackBase = deepInfraDefaultBase();
        const QString base = co_await getConfiguredBaseUrl(fallbackBase);
        // The default base already ends in "/v1/openai", so only the last part of the path is
        // added here, not "/v1" as for OpenAI.
        const QString url = base + QStringLiteral("/audio/speech");
        logLine(logTag() + QStringLiteral(" Sending request to: ") + url);
        logLine(logTag() + QStringLiteral(" Voice: %1 (model: %2)").arg(voiceId, *modelId));
        logLine(logTag() + QStringLiteral(" Setup took %1ms").arg(watch.elapsed()));
        // Asks for MP3 by name, which has to agree with the ".mp3" ending given to the file below.
        const OrderedJson body = {{"model", json::toStd(*modelId)}, {"input", json::toStd(text)},
                                  {"voice", json::toStd(voiceId)}, {"response_format", "mp3"}};
        const HttpResponse response = co_await postJson(url, dumpBody(body), jsonHeaders(*key));
        // The watch is not restarted, so the logged times are cumulative: this one includes the
        // setup time logged above.
        logLine(logTag() + QStringLiteral(" API call took %1ms").arg(watch.elapsed()));
        if (response.statusCode >= 400) {
            logLine(QStringLiteral("[TTSDeepInfraService] API error: %1 - %2")
                        .arg(response.statusCode).arg(QString::fromUtf8(response.body)));
            co_return std::nullopt;
        }
        logLine(logTag() + QStringLiteral(" Response content-type: %1, body size: %2")
                               .arg(QString::fromUtf8(response.header("content-type"))).arg(response.body.size()));
        const QString path = co_await tts::writeSessionFile(m_platform.tempFiles, response.body, QStringLiteral(".mp3"),
                                                            QStringLiteral("tts_deepinfra"));
        logLine(logTag() + QStringLiteral(" Synthesis successful: %1 (%2 bytes), total time: %3ms")
                               .arg(path).arg(response.body.size()).arg(watch.elapsed()));
        co_return path;
    } catch (const std::exception &error) {
        logLine(QStringLiteral("[TTSDeepInfraService] Synthesis error: ") + errorText(error));
        co_return std::nullopt;
    }
}

// Comes from the catalogue, not from the server. getVoiceMetadata catches catalogue errors, so a
// failure there shows up as an empty list.
QCoro::Task<QStringList> TTSDeepInfraService::getAvailableVoices()
{
    auto self = shared_from_this();
    const QList<TTSVoiceRef> voices = co_await getVoiceMetadata();
    co_return tts::voiceIds(voices);
}

QCoro::Task<QStringList> TTSDeepInfraService::diagnosticSettingLines()
{
    auto self = shared_from_this();
    const QString fallbackBase = deepInfraDefaultBase();
    const QString base = co_await getConfiguredBaseUrl(fallbackBase);
    const QStringList voices = co_await getAvailableVoices();
    QStringList lines{QStringLiteral("Base URL: ") + base, QStringLiteral("Available Voices: %1").arg(voices.size())};
    // At most five ids are shown; mid returns fewer when the list is shorter, and an empty list
    // gets no sample line.
    if (!voices.isEmpty())
        lines << QStringLiteral("Sample voices: ") + voices.mid(0, 5).join(QStringLiteral(", ")) + QStringLiteral("...");
    co_return lines;
}

} // namespace zolvi
