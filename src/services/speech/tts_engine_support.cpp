/*
 * Small helpers shared by the text-to-speech engines: storing audio bytes as a session file,
 * wrapping raw samples in a WAV header, and reading voice ids, metadata and settings texts. Apart
 * from the file writing they are plain functions of their arguments and keep no state. An engine
 * typically passes its answer to writeSessionFile and later lets mimeTypeForPath judge the file by
 * the ending chosen there.
 */
#include "services/speech/tts_engine_support.h"

#include "services/platform/temp_file_manager.h"
#include "services/speech/tts_voice_manager.h"
#include "utils/async_mutex.h"
#include "utils/atomic_file.h"
#include "utils/exceptions.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent>

namespace zolvi {

TTSVoiceManager &TTSPlatform::voiceManager() const
{
    // A catalogue set on the platform wins, which lets tests avoid the process-wide instance.
    return voices ? *voices : TTSVoiceManager::instance();
}

std::shared_ptr<AsyncMutex> TTSPlatform::makeAsyncMutex()
{
    // Defined here because make_shared needs the complete AsyncMutex, which the header only
    // forward-declares.
    return std::make_shared<AsyncMutex>();
}

namespace tts {

QCoro::Task<QString> writeSessionFile(std::shared_ptr<TempFileManager> tempFiles, QByteArray bytes, QString extension,
                                      QString prefix, QString subdirectory)
{
    if (!tempFiles)
        throw StateError(QStringLiteral("No temporary-file manager"));
    const QString path = co_await tempFiles->createSessionFile(extension, prefix, subdirectory);
    // Captures copies, because the write runs on a pool thread while this coroutine is suspended.
    auto write = [path, bytes] { writeFileAtomically(path, bytes); };
    QFuture<void> written = QtConcurrent::run(write);
    co_await written;
    written.waitForFinished(); // passes a failure of the write on
    co_return path;
}

namespace {

void appendLe(QByteArray &out, quint32 value, int bytes)
{
    // Lowest byte first: 16000 is 0x3E80 and, in 4 bytes, becomes 80 3E 00 00.
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

} // namespace

QByteArray pcm16WavFile(const QByteArray &samples, int sampleRate)
{
    const quint32 n = quint32(samples.size());
    QByteArray out;
    out.reserve(44 + samples.size());
    out.append("RIFF");
    // The size counts what follows this field: 44 header bytes less the first 8, plus the samples.
    // One second at 16000 Hz has n = 32000, so 32036 is written.
    appendLe(out, n + 36, 4);
    out.append("WAVEfmt ");
    appendLe(out, 16, 4);                        // size of the format block
    appendLe(out, 1, 2);                         // PCM
    appendLe(out, 1, 2);                         // mono
    appendLe(out, quint32(sampleRate), 4);       // samples per second
    appendLe(out, quint32(sampleRate) * 2, 4);   // bytes per second
    appendLe(out, 2, 2);                         // bytes per frame
    appendLe(out, 16, 2);                        // bits per sample
    out.append("data");
    appendLe(out, n, 4);
    out.append(samples);
    return out;
}

QString mimeTypeForPath(const QString &path)
{
    const QString lowered = path.toLower();
    if (lowered.endsWith(QLatin1String(".wav")))
        return QStringLiteral("audio/wav");
    if (lowered.endsWith(QLatin1String(".mp3")))
        return QStringLiteral("audio/mpeg");
    if (lowered.endsWith(QLatin1String(".ogg")))
        return QStringLiteral("audio/ogg");
    // An unknown ending gives an empty type, not a guess.
    return {};
}

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QString apiKeyState(const std::optional<QString> &key)
{
    if (key && !key->isEmpty())
        return QStringLiteral("Configured (%1 chars)").arg(key->size());
    return QStringLiteral("NOT configured");
}

QString stackLines(int)
{
    return QString();
}

std::optional<QString> apiVoiceFromMetadata(const std::optional<OrderedJson> &metadata)
{
    if (!metadata || !metadata->is_object())
        return std::nullopt;
    // The order is the priority: the first entry that is present and not null wins, so "voice" is
    // read only when "apiVoiceId" and "key" give nothing.
    for (const char *key : {"apiVoiceId", "key", "voice", "baseVoice", "voiceId"}) {
        const auto found = metadata->find(key);
        if (found != metadata->end() && !found->is_null())
            return json::textForm(*found);
    }
    return std::nullopt;
}

QStringList voiceIds(const QList<TTSVoiceRef> &voices)
{
    QStringList ids;
    for (const TTSVoiceRef &voice : voices)
        ids.append(voice->id);
    return ids;
}

QString voicePrefix(const QString &voiceId)
{
    // "alloy-tts-1-hd" gives "alloy"; an id that starts with "-" gives an empty text, which
    // resolveCatalogueVoice replaces.
    const qsizetype dash = voiceId.indexOf(QLatin1Char('-'));
    return dash < 0 ? voiceId : voiceId.left(dash);
}

} // namespace tts

} // namespace zolvi
