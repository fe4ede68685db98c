#pragma once

// Our own declarations of the part of sherpa-onnx's C interface the speech worker uses. The
// library ships no header, and its structures change between releases (model families are added
// to the TTS configuration), so these match exactly one release: loadSherpaApi refuses any other
// version, and the layout test proves every path field's place.

#include <QString>

#include <cstdint>
#include <memory>

namespace zolvi::speechworker {

inline constexpr const char *kSherpaVersion = "1.13.8";

extern "C" {
struct SherpaOnnxOfflineTtsVitsModelConfig {
    const char *model;
    const char *lexicon;
    const char *tokens;
    const char *data_dir;
    float noise_scale;
    float noise_scale_w;
    float length_scale;
    const char *dict_dir;
};
struct SherpaOnnxOfflineTtsMatchaModelConfig {
    const char *acoustic_model;
    const char *vocoder;
    const char *lexicon;
    const char *tokens;
    const char *data_dir;
    float noise_scale;
    float length_scale;
    const char *dict_dir;
};
struct SherpaOnnxOfflineTtsKokoroModelConfig {
    const char *model;
    const char *voices;
    const char *tokens;
    const char *data_dir;
    float length_scale;
    const char *dict_dir;
    const char *lexicon;
    const char *lang;
};
struct SherpaOnnxOfflineTtsKittenModelConfig {
    const char *model;
    const char *voices;
    const char *tokens;
    const char *data_dir;
    float length_scale;
};
struct SherpaOnnxOfflineTtsZipvoiceModelConfig {
    const char *tokens;
    const char *encoder;
    const char *decoder;
    const char *vocoder;
    const char *data_dir;
    const char *lexicon;
    float feat_scale;
    float t_shift;
    float target_rms;
    float guidance_scale;
};
struct SherpaOnnxOfflineTtsPocketModelConfig {
    const char *lm_flow;
    const char *lm_main;
    const char *encoder;
    const char *decoder;
    const char *text_conditioner;
    const char *vocab_json;
    const char *token_scores_json;
    int32_t voice_embedding_cache_capacity;
};
struct SherpaOnnxOfflineTtsSupertonicModelConfig {
    const char *duration_predictor;
    const char *text_encoder;
    const char *vector_estimator;
    const char *vocoder;
    const char *tts_json;
    const char *unicode_indexer;
    const char *voice_style;
};
struct SherpaOnnxOfflineTtsModelConfig {
    SherpaOnnxOfflineTtsVitsModelConfig vits;
    int32_t num_threads;
    int32_t debug;
    const char *provider;
    SherpaOnnxOfflineTtsMatchaModelConfig matcha;
    SherpaOnnxOfflineTtsKokoroModelConfig kokoro;
    SherpaOnnxOfflineTtsKittenModelConfig kitten;
    SherpaOnnxOfflineTtsZipvoiceModelConfig zipvoice;
    SherpaOnnxOfflineTtsPocketModelConfig pocket;
    SherpaOnnxOfflineTtsSupertonicModelConfig supertonic;
};
struct SherpaOnnxOfflineTtsConfig {
    SherpaOnnxOfflineTtsModelConfig model;
    const char *rule_fsts;
    int32_t max_num_sentences;
    const char *rule_fars;
    float silence_scale;
};
struct SherpaOnnxGenerationConfig {
    float silence_scale;
    float speed;
    int32_t sid;
    const float *reference_audio;
    int32_t reference_audio_len;
    int32_t reference_sample_rate;
    const char *reference_text;
    int32_t num_steps;
    const char *extra;
};
struct SherpaOnnxGeneratedAudio {
    const float *samples;
    int32_t n;
    int32_t sample_rate;
};
struct SherpaOnnxOfflineTts;

// The recogniser's configuration up to the fields a Whisper model needs; everything after them
// (the other model families, the language model, decoding, hot words) stays zeroed in the
// padding, which the library reads as its defaults.
struct SherpaOnnxFeatureConfig {
    int32_t sample_rate;
    int32_t feature_dim;
};
struct SherpaOnnxOfflineWhisperModelConfig {
    const char *encoder;
    const char *decoder;
    const char *language;
    const char *task;
    int32_t tail_paddings;
    int32_t enable_token_timestamps;
    int32_t enable_segment_timestamps;
};
struct SherpaOnnxOfflineModelConfigHead {
    const char *transducer_encoder;
    const char *transducer_decoder;
    const char *transducer_joiner;
    const char *paraformer_model;
    const char *nemo_ctc_model;
    SherpaOnnxOfflineWhisperModelConfig whisper;
    const char *tdnn_model;
    const char *tokens;
    int32_t num_threads;
    int32_t debug;
    const char *provider;
};
struct SherpaOnnxOfflineRecognizerConfigHead {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOfflineModelConfigHead model_config;
};
struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;
// Only the text is read; the rest of the result is the library's.
struct SherpaOnnxOfflineRecognizerResultHead {
    const char *text;
};
struct SherpaOnnxWave {
    const float *samples;
    int32_t sample_rate;
    int32_t num_samples;
};
using SherpaOnnxProgressCallbackWithArg = int32_t (*)(const float *, int32_t, float, void *);
}

// A configuration with zeroed room behind it: should the library read further than these
// declarations reach, it reads zeros (empty paths, defaults), never our stack.
template <typename T>
struct Padded {
    T value{};
    char slack[8192]{};
};

// The functions, resolved from one loaded library.
struct SherpaApi {
    const char *(*getVersionStr)() = nullptr;
    const SherpaOnnxOfflineTts *(*createOfflineTts)(const SherpaOnnxOfflineTtsConfig *) = nullptr;
    void (*destroyOfflineTts)(const SherpaOnnxOfflineTts *) = nullptr;
    int32_t (*offlineTtsNumSpeakers)(const SherpaOnnxOfflineTts *) = nullptr;
    const SherpaOnnxGeneratedAudio *(*offlineTtsGenerateWithConfig)(const SherpaOnnxOfflineTts *, const char *,
                                                                   const SherpaOnnxGenerationConfig *,
                                                                   SherpaOnnxProgressCallbackWithArg, void *) = nullptr;
    void (*destroyOfflineTtsGeneratedAudio)(const SherpaOnnxGeneratedAudio *) = nullptr;

    const SherpaOnnxOfflineRecognizer *(*createOfflineRecognizer)(const SherpaOnnxOfflineRecognizerConfigHead *) = nullptr;
    void (*destroyOfflineRecognizer)(const SherpaOnnxOfflineRecognizer *) = nullptr;
    const SherpaOnnxOfflineStream *(*createOfflineStream)(const SherpaOnnxOfflineRecognizer *) = nullptr;
    void (*destroyOfflineStream)(const SherpaOnnxOfflineStream *) = nullptr;
    void (*acceptWaveformOffline)(const SherpaOnnxOfflineStream *, int32_t, const float *, int32_t) = nullptr;
    void (*decodeOfflineStream)(const SherpaOnnxOfflineRecognizer *, const SherpaOnnxOfflineStream *) = nullptr;
    const SherpaOnnxOfflineRecognizerResultHead *(*getOfflineStreamResult)(const SherpaOnnxOfflineStream *) = nullptr;
    void (*destroyOfflineRecognizerResult)(const SherpaOnnxOfflineRecognizerResultHead *) = nullptr;
    const SherpaOnnxWave *(*readWave)(const char *) = nullptr;
    void (*freeWave)(const SherpaOnnxWave *) = nullptr;
};

// Opens the library at path and resolves the functions. Null, with *error set, when the file
// is missing, a function is missing or the version is not kSherpaVersion. The library stays
// loaded for the life of the process.
std::shared_ptr<const SherpaApi> loadSherpaApi(const QString &path, QString *error);

} // namespace zolvi::speechworker
