/*
 * Creates speech engines and turns text into samples, either through sherpa-onnx or with a fake
 * that needs no library. In the real path a ConfigBuilder gathers the settings, SherpaBackend
 * hands them to the library and wraps the handle it gets in a SherpaTtsEngine. The library is
 * loaded on the first creation, and backend and engines then share one function table. Memory the
 * library returns is given back through that same table, once its contents are copied or its
 * engine is gone.
 */
#include "tts_engines.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cmath>
#include <cstdio>
#include <list>
#include <thread>

namespace zolvi::speechworker {

namespace {

const QString kNotInitialized = QStringLiteral("Please initialize sherpa-onnx first");
// Shared by the real and the fake backend, so a caller sees the same text from both.
const QString kCreateFailed = QStringLiteral("Failed to create offline tts. Please check your config");

// Owns one library handle and releases it in the destructor. It also holds a share of the function
// table, so the destroy function can still be reached if the engine outlives its backend.
class SherpaTtsEngine final : public TtsEngine {
public:
    SherpaTtsEngine(std::shared_ptr<const SherpaApi> api, const SherpaOnnxOfflineTts *tts)
        : m_api(std::move(api)), m_tts(tts)
    {
    }
    ~SherpaTtsEngine() override { m_api->destroyOfflineTts(m_tts); }

    int numSpeakers() const override { return m_api->offlineTtsNumSpeakers(m_tts); }

    std::optional<GeneratedAudio> generate(const QString &text, int speakerId) override
    {
        // Padded zeroes the whole structure, so the fields not set below, such as the reference
        // audio and text, stay null or zero.
        Padded<SherpaOnnxGenerationConfig> config;
        config.value.silence_scale = 0.2f;
        config.value.speed = 1.0f;
        config.value.sid = speakerId;
        const QByteArray utf8 = text.toUtf8();
        const SherpaOnnxGeneratedAudio *audio =
            m_api->offlineTtsGenerateWithConfig(m_tts, utf8.constData(), &config.value, nullptr, nullptr);
        if (!audio)
            return std::nullopt;
        GeneratedAudio out;
        out.sampleRate = audio->sample_rate;
        // A null buffer or a count of zero or less leaves samples empty; the result is still
        // returned, and the caller has to check for it.
        if (audio->samples && audio->n > 0)
            out.samples.assign(audio->samples, audio->samples + audio->n);
        // The samples must be copied before this call, which frees the library's buffer.
        m_api->destroyOfflineTtsGeneratedAudio(audio);
        return out;
    }

private:
    std::shared_ptr<const SherpaApi> m_api;
    const SherpaOnnxOfflineTts *m_tts;
};

// The configuration's path fields by name; the strings live in a list beside it.
class ConfigBuilder {
public:
    // Sets the values every configuration starts from. Whatever is not assigned here stays zero or
    // null from Padded, including the paths of the other model families.
    ConfigBuilder()
    {
        auto &m = m_config.value.model;
        m.num_threads = 1;
        m.debug = 0;
        m.provider = "cpu";
        m.vits.noise_scale = 0.667f;
        m.vits.noise_scale_w = 0.8f;
        m.vits.length_scale = 1.0f;
        // ZipVoice refuses zeros here; the values are used only when that family is configured.
        m.zipvoice.feat_scale = 0.1f;
        m.zipvoice.t_shift = 0.5f;
        m.zipvoice.target_rms = 0.1f;
        m.zipvoice.guidance_scale = 1.0f;
        m_config.value.max_num_sentences = 1;
        m_config.value.silence_scale = 0.2f;
        // These fields start as empty strings instead of null, so they are readable C strings even
        // when nobody sets them.
        for (const char **field : {&m.vits.model, &m.vits.lexicon, &m.vits.tokens, &m.vits.data_dir, &m.vits.dict_dir,
                                   &m_config.value.rule_fsts, &m_config.value.rule_fars})
            *field = "";
    }

    // Returns false and stores nothing when the name is unknown. Setting a name twice makes the
    // field point to the newer string; the older one stays in the list unused.
    bool set(const QString &name, const QString &value)
    {
        const char **field = fieldByName(name);
        if (!field)
            return false;
        // The configuration holds bare pointers, so the bytes need an owner. Adding to a std::list
        // does not move its earlier elements, and the pointers set before stay valid.
        m_strings.push_back(value.toUtf8());
        *field = m_strings.back().constData();
        return true;
    }

    // Valid only while the builder lives, as both the structure and its strings are members.
    const SherpaOnnxOfflineTtsConfig *config() const { return &m_config.value; }

private:
    const char **fieldByName(const QString &name);

    Padded<SherpaOnnxOfflineTtsConfig> m_config;
    std::list<QByteArray> m_strings;
};

// Gives the address of the pointer field itself, so that set can redirect it. The table is built
// on each call because the addresses belong to this one builder. Names outside it, for example
// "vits.dict_dir" or any numeric field, give null.
const char **ConfigBuilder::fieldByName(const QString &name)
{
    auto &c = m_config.value;
    auto &m = c.model;
    const QHash<QString, const char **> fields{
        {QStringLiteral("vits.model"), &m.vits.model}, {QStringLiteral("vits.lexicon"), &m.vits.lexicon},
        {QStringLiteral("vits.tokens"), &m.vits.tokens}, {QStringLiteral("vits.data_dir"), &m.vits.data_dir},
        {QStringLiteral("matcha.acoustic_model"), &m.matcha.acoustic_model},
        {QStringLiteral("matcha.vocoder"), &m.matcha.vocoder}, {QStringLiteral("matcha.tokens"), &m.matcha.tokens},
        {QStringLiteral("matcha.data_dir"), &m.matcha.data_dir}, {QStringLiteral("kokoro.data_dir"), &m.kokoro.data_dir},
        {QStringLiteral("kitten.data_dir"), &m.kitten.data_dir}, {QStringLiteral("zipvoice.data_dir"), &m.zipvoice.data_dir},
        {QStringLiteral("kokoro.model"), &m.kokoro.model}, {QStringLiteral("kokoro.voices"), &m.kokoro.voices},
        {QStringLiteral("kokoro.tokens"), &m.kokoro.tokens}, {QStringLiteral("kitten.model"), &m.kitten.model},
        {QStringLiteral("kitten.voices"), &m.kitten.voices}, {QStringLiteral("kitten.tokens"), &m.kitten.tokens},
        {QStringLiteral("zipvoice.tokens"), &m.zipvoice.tokens}, {QStringLiteral("zipvoice.encoder"), &m.zipvoice.encoder},
        {QStringLiteral("zipvoice.decoder"), &m.zipvoice.decoder}, {QStringLiteral("zipvoice.vocoder"), &m.zipvoice.vocoder},
        {QStringLiteral("pocket.lm_flow"), &m.pocket.lm_flow}, {QStringLiteral("pocket.lm_main"), &m.pocket.lm_main},
        {QStringLiteral("pocket.encoder"), &m.pocket.encoder}, {QStringLiteral("pocket.decoder"), &m.pocket.decoder},
        {QStringLiteral("pocket.text_conditioner"), &m.pocket.text_conditioner},
        {QStringLiteral("pocket.vocab_json"), &m.pocket.vocab_json},
        {QStringLiteral("pocket.token_scores_json"), &m.pocket.token_scores_json},
        {QStringLiteral("supertonic.duration_predictor"), &m.supertonic.duration_predictor},
        {QStringLiteral("supertonic.text_encoder"), &m.supertonic.text_encoder},
        {QStringLiteral("supertonic.vector_estimator"), &m.supertonic.vector_estimator},
        {QStringLiteral("supertonic.vocoder"), &m.supertonic.vocoder},
        {QStringLiteral("supertonic.tts_json"), &m.supertonic.tts_json},
        {QStringLiteral("supertonic.unicode_indexer"), &m.supertonic.unicode_indexer},
        {QStringLiteral("supertonic.voice_style"), &m.supertonic.voice_style},
        {QStringLiteral("rule_fsts"), &c.rule_fsts}, {QStringLiteral("rule_fars"), &c.rule_fars}};
    return fields.value(name, nullptr);
}

// Keeps the function table after the first successful load and uses it for every later engine and
// probe.
class SherpaBackend final : public TtsBackend {
public:
    explicit SherpaBackend(QString libraryPath) : m_libraryPath(std::move(libraryPath)) {}

    // The results of set are ignored because these three names are in the builder's table.
    std::unique_ptr<TtsEngine> createVits(const VitsPaths &paths, QString *error) override
    {
        ConfigBuilder builder;
        builder.set(QStringLiteral("vits.model"), paths.model);
        builder.set(QStringLiteral("vits.tokens"), paths.tokens);
        builder.set(QStringLiteral("vits.data_dir"), paths.dataDir);
        const SherpaOnnxOfflineTts *tts = create(builder, error);
        if (!tts)
            return nullptr;
        // The engine takes over the handle here. m_api cannot be null at this point, since create
        // returns a handle only after loading it.
        return std::make_unique<SherpaTtsEngine>(m_api, tts);
    }

    // Tries a configuration by creating an engine and destroying it at once. An unknown name ends
    // the probe before the library is touched. For {"kokoro.model": "/k.onnx"} only that path is
    // set on top of the builder's starting values.
    bool probeConfig(const QJsonObject &fields, QString *error) override
    {
        ConfigBuilder builder;
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (!builder.set(it.key(), it.value().toString())) {
                *error = QStringLiteral("Unknown configuration field ") + it.key();
                return false;
            }
        }
        const SherpaOnnxOfflineTts *tts = create(builder, error);
        if (tts)
            m_api->destroyOfflineTts(tts);
        return tts != nullptr;
    }

private:
    const SherpaOnnxOfflineTts *create(const ConfigBuilder &builder, QString *error)
    {
        // A failed load leaves m_api null, so the next call tries again. The message then reads
        // like "Please initialize sherpa-onnx first (/x/lib.so does not exist)".
        if (!m_api) {
            QString loadError;
            m_api = loadSherpaApi(m_libraryPath, &loadError);
            if (!m_api) {
                *error = kNotInitialized + QStringLiteral(" (") + loadError + QLatin1Char(')');
                return nullptr;
            }
        }
        const SherpaOnnxOfflineTts *tts = m_api->createOfflineTts(builder.config());
        // Pushes out anything still buffered on stderr from the creation before the outcome is
        // reported.
        std::fflush(stderr);
        if (!tts)
            *error = kCreateFailed;
        return tts;
    }

    QString m_libraryPath;
    std::shared_ptr<const SherpaApi> m_api;
};

// Produces a sine tone whose length depends only on the text, so results are repeatable without a
// model.
class FakeTtsEngine final : public TtsEngine {
public:
    explicit FakeTtsEngine(bool empty) : m_empty(empty) {}
    int numSpeakers() const override { return 1; }
    std::optional<GeneratedAudio> generate(const QString &text, int) override
    {
        GeneratedAudio out;
        out.sampleRate = 22050;
        // Checked before the hang marker, so an engine made empty returns at once for any text.
        if (m_empty)
            return out;
        // A request that never ends, for the tests of an owner that gives up on the worker.
        if (text.contains(QLatin1String("fake:hang")))
            std::this_thread::sleep_for(std::chrono::hours(1));
        // 441 samples at 22050 Hz are 20 ms for each UTF-16 unit: "hello" gives 5 * 441 = 2205
        // samples, or 0.1 s. Empty text gives no samples, which the worker reports as empty audio.
        const int count = int(text.size()) * 441;
        out.samples.resize(size_t(count));
        // A 440 Hz tone at half of full scale.
        for (int i = 0; i < count; ++i)
            out.samples[size_t(i)] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * i / 22050.0));
        return out;
    }

private:
    bool m_empty;
};

// Needs real model and tokens files on disk, though their contents are not parsed as a model.
class FakeBackend final : public TtsBackend {
public:
    std::unique_ptr<TtsEngine> createVits(const VitsPaths &paths, QString *error) override
    {
        // The model is checked first, so when both files are missing only "--vits-model" is named
        // on stderr. The data directory is not checked.
        for (const auto &[flag, path] : {std::pair{"--vits-model", paths.model}, std::pair{"--vits-tokens", paths.tokens}}) {
            if (!QFileInfo::exists(path)) {
                std::fprintf(stderr, "%s: '%s' does not exist\n", flag, path.toUtf8().constData());
                std::fflush(stderr);
                *error = kCreateFailed;
                return nullptr;
            }
        }
        // The text "fake:empty" anywhere in the model file selects the engine without samples. The
        // file is read once, at creation, so changing it later does not affect an engine that
        // already exists.
        QFile model(paths.model);
        const bool empty = model.open(QIODevice::ReadOnly) && model.readAll().contains("fake:empty");
        return std::make_unique<FakeTtsEngine>(empty);
    }
    // Fails for any fields, as there is no library here to try them on.
    bool probeConfig(const QJsonObject &, QString *error) override
    {
        *error = kCreateFailed;
        return false;
    }
};

} // namespace

// Only stores the path; a wrong one is noticed when the first engine or probe is requested.
std::unique_ptr<TtsBackend> makeSherpaBackend(QString libraryPath)
{
    return std::make_unique<SherpaBackend>(std::move(libraryPath));
}

std::unique_ptr<TtsBackend> makeFakeBackend()
{
    return std::make_unique<FakeBackend>();
}

} // namespace zolvi::speechworker
