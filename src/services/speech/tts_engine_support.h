#pragma once

#include "services/speech/audio_player.h"
#include "models/tts_voice_metadata.h"
#include "services/wire/http_stream_transport.h"
#include "utils/json_utils.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class AsyncMutex;
class DataDirectoryService;
class HmacAuthHelper;
class SystemSpeech;
class TempFileManager;
class TTSVoiceManager;

// What the text-to-speech engines need from outside: the transport and its time limits, the
// run's temporary files, the platform's audio player and system speech (made in the app
// layer), the request signing of preview downloads and the voice catalogue. Start-up sets it
// once; tests set their own.
struct TTSPlatform {
    std::shared_ptr<const HttpStreamTransport> transport = std::make_shared<HttpStreamTransport>();
    // The longest time without a byte from the server for the OpenAI, DeepInfra and OpenRouter
    // requests: a server that stops sending would otherwise hold a read-aloud slot for ever.
    std::chrono::milliseconds idleLimit = std::chrono::seconds(60);
    // The product cloud's whole synthesis request, and its health probe.
    std::chrono::milliseconds vovovuzLimit = std::chrono::seconds(120);
    std::chrono::milliseconds vovovuzHealthLimit = std::chrono::seconds(10);
    std::shared_ptr<TempFileManager> tempFiles;
    // None: engines that play audio themselves answer false.
    AudioPlayerFactory playerFactory;
    // None: the system voices are unavailable.
    std::function<std::shared_ptr<SystemSpeech>()> systemSpeech;
    std::shared_ptr<const HmacAuthHelper> signing;
    // None: the process's catalogue.
    TTSVoiceManager *voices = nullptr;
    // Where the on-device voices live ("piper_voices" of the data directory); none: the
    // documents folder's "piper_voices".
    std::shared_ptr<DataDirectoryService> dataDirectory;
    // Serialises the changes of the installed-voice record ("piper_voices") of every Piper
    // voice manager made with this platform (the engine's and the voice screen's).
    std::shared_ptr<AsyncMutex> piperVoicesWrites = makeAsyncMutex();
    // The on-device voice downloads: the longest wait for a byte, and the largest espeak-ng data
    // archive, compressed and extracted.
    std::chrono::milliseconds downloadIdleLimit = std::chrono::seconds(60);
    qint64 espeakArchiveLimit = 64LL * 1024 * 1024;
    qint64 espeakExtractedLimit = 256LL * 1024 * 1024;
    // The speech worker program; empty: zolvi_speech_worker beside the executable.
    QString speechWorkerProgram;

    TTSVoiceManager &voiceManager() const;

private:
    static std::shared_ptr<AsyncMutex> makeAsyncMutex();
};

// The largest audio answer an engine reads (a long paragraph of MP3 or PCM is a few MB).
inline constexpr qsizetype kTTSMaxAudioBytes = 64 * 1024 * 1024;

namespace tts {

// Writes the bytes to a fresh session file "<prefix>_<ms>_<hex>.<extension>" in the "tts"
// folder, atomically and off the UI thread; answers its path. Throws on failure.
QCoro::Task<QString> writeSessionFile(std::shared_ptr<TempFileManager> tempFiles, QByteArray bytes, QString extension,
                                      QString prefix, QString subdirectory = QStringLiteral("tts"));
// A WAV file of 16-bit mono PCM samples: the 44-byte header (little-endian; n + 36 at offset 4,
// n at offset 40) and the samples exactly as given.
QByteArray pcm16WavFile(const QByteArray &samples, int sampleRate);
// The media type of an audio file by its ending: "audio/wav", "audio/mpeg", "audio/ogg" or "".
QString mimeTypeForPath(const QString &path);
// The text with every trailing "/" removed.
QString withoutTrailingSlashes(QString text);
// "Configured (<n> chars)" or "NOT configured": never the key itself.
QString apiKeyState(const std::optional<QString> &key);
// The first `count` lines of a stack trace; this build keeps none.
QString stackLines(int count);
// The API voice from a voice's metadata: "apiVoiceId", "key", "voice", "baseVoice", "voiceId".
std::optional<QString> apiVoiceFromMetadata(const std::optional<OrderedJson> &metadata);
// The ids of the voices, in order.
QStringList voiceIds(const QList<TTSVoiceRef> &voices);
// The part of a voice id before its first "-" (the whole id without one).
QString voicePrefix(const QString &voiceId);

} // namespace tts

} // namespace zolvi
