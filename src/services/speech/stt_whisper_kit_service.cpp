/*
 * Transcribes audio on the device: a recognition package downloads, loads and runs the models,
 * while this class keeps the installed ids and reads the chosen model and language in key-value
 * storage. A model has to be on the installed list before it can be loaded; a successful download
 * puts it there and deletion takes it off. Transcription first makes sure the chosen model is
 * loaded, then pads a short WAV into a temporary copy, runs the recogniser and removes the copy.
 * The loaded flag and the loaded id change together, and later calls rely on them to skip loading.
 * Failures are mostly turned into false, an empty optional or an error map.
 */
#include "services/speech/stt_whisper_kit_service.h"

#include "services/platform/temp_file_manager.h"
#include "services/speech/whisper_recognition_package.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QVariant>
#include <QtEndian>

#include <cstring>

namespace zolvi {

namespace {

const QString kTag = QStringLiteral("[STTWhisperKitService] ");
const QString kModelKey = pref::voiceWhisperModel.key();
const QString kRepoKey = QStringLiteral("whisperkit_model_repo");
const QString kLanguageKey = QStringLiteral("whisperkit_language");
const QString kInstalledKey = QStringLiteral("whisperkit_installed_models");
const QString kFallbackModel = QStringLiteral("tiny");
const QString kDownloadFailed = QStringLiteral("Failed to download model. Please try again.");
// Two seconds of audio at the 16000 Hz that padShortPcm16MonoWav insists on.
constexpr quint32 kPadSamples = 32000;

// Both keys are present in every result; an empty error becomes a null QVariant, which is how
// success is reported.
QMap<QString, QVariant> outcome(bool success, const QString &error = {})
{
    return {{QStringLiteral("success"), success}, {QStringLiteral("error"), error.isEmpty() ? QVariant() : QVariant(error)}};
}

} // namespace

STTWhisperKitService::STTWhisperKitService(std::shared_ptr<KeyValueStorage> storage, STTHttpSettings settings)
    : m_storage(std::move(storage)), m_settings(settings), m_package(std::make_unique<WhisperRecognitionPackage>(settings))
{
}

// Destroying a std::unique_ptr needs the complete type of what it owns, and the package's header
// is included here.
STTWhisperKitService::~STTWhisperKitService() = default;

QList<STTModelInfo> STTWhisperKitService::getAvailableModels()
{
    return {{QStringLiteral("openai_whisper-small"), QStringLiteral("Small"), QStringLiteral("486 MB"),
             QStringLiteral("Slower, great accuracy")},
            {QStringLiteral("openai_whisper-large-v3-v20240930_626MB"), QStringLiteral("Large v3"), QStringLiteral("626 MB"),
             QStringLiteral("Slower, best accuracy")}};
}

// A missing value, an empty one and a failed read all give the fallback, so callers cannot tell
// them apart and need no handler for storage errors.
QCoro::Task<QString> STTWhisperKitService::stored(QString key, QString fallback)
{
    std::optional<QString> value;
    try {
        value = co_await m_storage->read(key);
    } catch (const std::exception &) {
    }
    co_return value && !value->isEmpty() ? *value : fallback;
}

QCoro::Task<QStringList> STTWhisperKitService::readInstalled()
{
    try {
        const std::optional<QString> text = co_await m_storage->read(kInstalledKey);
        if (!text || text->isEmpty())
            co_return QStringList();
        // The ids are stored as one comma-joined string, so an id must not contain a comma. Empty
        // parts are dropped: "a,,b" gives two ids.
        co_return text->split(QLatin1Char(','), Qt::SkipEmptyParts);
    } catch (const std::exception &) {
        co_return QStringList();
    }
}

// Unlike the reads, a failed write is not swallowed here; downloadModel and deleteModel catch it
// and report failure.
QCoro::Task<> STTWhisperKitService::saveInstalled(QStringList ids)
{
    co_await m_storage->write(kInstalledKey, ids.join(QLatin1Char(',')));
}

QCoro::Task<QStringList> STTWhisperKitService::listInstalledModels()
{
    co_return co_await readInstalled();
}

QCoro::Task<QStringList> STTWhisperKitService::getInstalledModels()
{
    co_return co_await listInstalledModels();
}

QCoro::Task<bool> STTWhisperKitService::isModelInstalled(QString modelId)
{
    try {
        const QStringList installed = co_await readInstalled();
        co_return installed.contains(modelId);
    } catch (const std::exception &e) {
        logLine(kTag + QStringLiteral("isModelInstalled error: ") + errorText(e));
        co_return false;
    }
}

// Makes a model ready without ever downloading it. A non-empty argument wins over the stored
// choice, which wins over kFallbackModel.
QCoro::Task<bool> STTWhisperKitService::preloadModel(std::optional<QString> modelId)
{
    auto self = shared_from_this();
    QString model = co_await stored(kModelKey, kFallbackModel);
    if (modelId && !modelId->isEmpty())
        model = *modelId;
    // The id is compared as well as the flag, so choosing another model in the settings leads to a
    // new load on the next call.
    if (m_isModelLoaded && m_loadedModelId == model) {
        logLine(kTag + QStringLiteral("Model already loaded: ") + model);
        co_return true;
    }
    const QStringList installed = co_await readInstalled();
    // The stored list decides, not a look at the disk; a model whose files exist but whose id is
    // not listed is refused.
    if (installed.contains(model)) {
        const bool loaded = co_await loadModelInternal(model);
        co_return loaded;
    }
    logLine(kTag + QStringLiteral("❌ Model not downloaded: ") + model);
    logLine(kTag + QStringLiteral("User must download model from settings first"));
    co_return false;
}

QCoro::Task<bool> STTWhisperKitService::loadModelInternal(QString modelId)
{
    // Repeated although preloadModel has checked it: that coroutine suspends to read the list, and
    // another call may have loaded the same model meanwhile.
    if (m_isModelLoaded && m_loadedModelId == modelId)
        co_return true;
    try {
        const QString repo = co_await stored(kRepoKey, WhisperRecognitionPackage::standardRepository());
        logLine(kTag + QStringLiteral("Loading model from cache: ") + modelId);
        const std::optional<QString> folder = co_await m_package->loadModel(modelId, repo, {});
        if (!folder) {
            logLine(kTag + QStringLiteral("Failed to load model"));
            co_return false;
        }
        // Set only once the package has returned a folder, because preloadModel takes this pair as
        // proof that loading can be skipped.
        m_isModelLoaded = true;
        m_loadedModelId = modelId;
        logLine(kTag + QStringLiteral("Model loaded successfully: ") + modelId);
        co_return true;
    } catch (const std::exception &e) {
        logLine(kTag + QStringLiteral("Error loading model: ") + errorText(e));
        // After an exception the package's state is unknown, so both values are cleared and the
        // next preloadModel loads again.
        m_isModelLoaded = false;
        m_loadedModelId.reset();
        co_return false;
    }
}

// Returns a complete new WAV with silence on both sides, or none when the input is long enough or
// has another layout; none means "use the file as it is". One second of sound has 16000 samples,
// so 16000 are missing: 8000 go before and 8000 after, the data size becomes 64000 and the RIFF
// size 64036.
std::optional<QByteArray> STTWhisperKitService::padShortPcm16MonoWav(const QByteArray &bytes)
{
    // The fixed offsets below read as far as byte 43, so anything shorter must be turned away
    // first.
    if (bytes.size() < 44)
        return std::nullopt;
    const char *h = bytes.constData();
    auto u16 = [h](int at) { return qFromLittleEndian<quint16>(h + at); };
    auto u32 = [h](int at) { return qFromLittleEndian<quint32>(h + at); };
    // Accepts only the plain 44-byte header, with "data" directly after a 16-byte "fmt " body. A
    // file with another chunk in between, such as LIST, is left unpadded.
    if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 || std::memcmp(h + 12, "fmt ", 4) != 0
        || std::memcmp(h + 36, "data", 4) != 0)
        return std::nullopt;
    // Uncompressed PCM, one channel, 16000 Hz, 16 bits. The sample arithmetic and the two-second
    // threshold hold for this format only.
    if (u16(20) != 1 || u16(22) != 1 || u32(24) != 16000 || u16(34) != 16)
        return std::nullopt;
    const quint32 dataSize = u32(40);
    // Widened to 64 bits because a declared size near the 32-bit maximum would wrap when 44 is
    // added. A header that promises more data than the file holds is refused.
    if (44 + qint64(dataSize) > bytes.size())
        return std::nullopt;
    const quint32 samples = dataSize / 2;
    // Exactly 32000 samples is already enough, so missing is at least 1 from here on.
    if (samples >= kPadSamples)
        return std::nullopt;
    const quint32 missing = kPadSamples - samples;
    // An odd count puts the extra sample at the end: 31999 samples leave 1 missing, giving 0
    // leading and 1 trailing.
    const quint32 leading = missing / 2;
    const quint32 trailing = missing - leading;
    QByteArray out = bytes.left(44);
    out.append(QByteArray(qsizetype(leading) * 2, '\0'));
    // Copies just the declared data, so chunks after it are dropped and the sizes written below
    // match the new content.
    out.append(bytes.mid(44, dataSize));
    out.append(QByteArray(qsizetype(trailing) * 2, '\0'));
    // Built on dataSize, not on samples * 2, so an odd byte count still agrees with the bytes
    // appended.
    const quint32 newData = dataSize + 2 * missing;
    qToLittleEndian<quint32>(newData, out.data() + 40);
    // The RIFF size leaves out its own first 8 bytes: the 44-byte header minus 8 gives the 36.
    qToLittleEndian<quint32>(newData + 36, out.data() + 4);
    logLine(kTag + QStringLiteral("Short WAV detected: %1 samples, padding with %2 leading + %3 trailing samples")
                       .arg(samples).arg(leading).arg(trailing));
    return out;
}

// Gives the path to recognise, plus tempPath only when a padded copy was made. Whatever prevents
// padding before that point falls back to the original path, so an unreadable file is left for the
// recogniser to deal with.
QCoro::Task<STTWhisperKitService::PreparedAudio> STTWhisperKitService::prepareAudio(QString path)
{
    if (!path.toLower().endsWith(QLatin1String(".wav")) || !m_settings.tempFiles)
        co_return PreparedAudio{path, std::nullopt};
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        co_return PreparedAudio{path, std::nullopt};
    const std::optional<QByteArray> padded = padShortPcm16MonoWav(source.readAll());
    if (!padded)
        co_return PreparedAudio{path, std::nullopt};
    const QString copy = co_await m_settings.tempFiles->createSessionFile(QStringLiteral(".wav"), QStringLiteral("whisperkit_pad"),
                                                                         QStringLiteral("stt"));
    QFile file(copy);
    // The recogniser opens the copy by path, so its content must be complete. Flushing here also
    // brings out late write errors, such as a full disk, while they can still be thrown.
    if (!file.open(QIODevice::WriteOnly) || file.write(*padded) != padded->size() || !file.flush())
        throw FileSystemException(QStringLiteral("Write failed"), copy);
    logLine(kTag + QStringLiteral("Padded short WAV: ") + path + QStringLiteral(" -> ") + copy);
    co_return PreparedAudio{copy, copy};
}

QCoro::Task<std::optional<QString>> STTWhisperKitService::transcribeFile(QString audioPath, QString language,
                                                                         std::optional<QString>)
{
    auto self = shared_from_this();
    // A directory fails this test as well as a missing path.
    if (!QFileInfo(audioPath).isFile()) {
        logLine(kTag + QStringLiteral("Audio file does not exist: ") + audioPath);
        co_return std::nullopt;
    }
    // Called without an id, so the stored model choice applies.
    const bool loaded = co_await preloadModel();
    if (!loaded) {
        logLine(kTag + QStringLiteral("Failed to load model before transcription"));
        logLine(kTag + QStringLiteral("Make sure the model is downloaded from settings"));
        co_return std::nullopt;
    }
    // Declared outside the try because the clean-up below needs tempPath after an exception too,
    // and co_await is not allowed inside a catch handler.
    std::optional<QString> tempPath;
    std::optional<QString> answer;
    try {
        const PreparedAudio prepared = co_await prepareAudio(audioPath);
        // Recorded before recognition starts, so the copy is still deleted if a later step throws.
        tempPath = prepared.tempPath;
        const QString storedLanguage = co_await stored(kLanguageKey, QString());
        // The caller's language comes first, trimmed (" de " becomes "de"), then the stored one.
        // With neither it stays empty; "auto" is only the wording of the log line.
        std::optional<QString> lang;
        if (!language.trimmed().isEmpty())
            lang = language.trimmed();
        else if (!storedLanguage.isEmpty())
            lang = storedLanguage;
        logLine(kTag + QStringLiteral("Transcribing file: %1 (language=%2)").arg(prepared.path, lang.value_or(QStringLiteral("auto"))));
        const std::optional<WhisperRecognitionPackage::Result> result = co_await m_package->transcribe(prepared.path, lang);
        if (!result) {
            logLine(kTag + QStringLiteral("Transcription failed"));
        } else {
            const QString text = result->text.trimmed();
            // The recogniser gives no segments or no-speech probabilities.
            logLine(kTag + QStringLiteral("Transcription finished: textLength=%1, segments=%2, audioSeconds=%3, firstNoSpeechProb=n/a")
                               .arg(text.size()).arg(text.isEmpty() ? 0 : 1).arg(result->audioSeconds, 0, 'f', 3));
            // Text that is blank after trimming leaves answer empty, so silence looks the same to
            // the caller as a failed recognition.
            if (!text.isEmpty())
                answer = text;
        }
    } catch (const std::exception &e) {
        logLine(kTag + QStringLiteral("transcribeFile error: ") + errorText(e));
    }
    // Reached after success and failure alike. Only the padded copy is handed over; the caller's
    // own file is not deleted here.
    if (tempPath && m_settings.tempFiles)
        co_await m_settings.tempFiles->deleteFileIfOwned(*tempPath);
    co_return answer;
}

// Looks for words anywhere in the lower-cased error, and the first group that matches wins. The
// order therefore matters: "Network storage unreachable" gives the storage text, not the network
// one. An error without a match is shown in full.
QString STTWhisperKitService::downloadErrorText(const QString &error)
{
    const QString lower = error.toLower();
    for (const char *word : {"no space left", "disk", "storage", "1005"}) {
        if (lower.contains(QLatin1String(word)))
            return QStringLiteral("Insufficient storage space. Please free up some space on your device and try again.");
    }
    for (const char *word : {"network", "connection", "internet"}) {
        if (lower.contains(QLatin1String(word)))
            return QStringLiteral("Network error. Please check your internet connection and try again.");
    }
    if (lower.contains(QLatin1String("permission")))
        return QStringLiteral("Permission denied. Please check app permissions.");
    return QStringLiteral("Failed to download model. Error: ") + error;
}

QCoro::Task<QMap<QString, QVariant>> STTWhisperKitService::downloadModel(QString modelId, std::function<void(double)> progress)
{
    auto self = shared_from_this();
    const QString repo = WhisperRecognitionPackage::standardRepository();
    logLine(kTag + QStringLiteral("downloadModel called with modelId: %1, repo: null").arg(modelId));
    logLine(kTag + QStringLiteral("Starting download for model: %1 from %2").arg(modelId, repo));
    try {
        const std::optional<QString> folder = co_await m_package->downloadModel(modelId, repo, progress);
        if (!folder) {
            logLine(kTag + QStringLiteral("Model download failed"));
            co_return outcome(false, kDownloadFailed);
        }
        // Read after the download, not before, so that changes made to the list during a long
        // transfer are kept.
        QStringList installed = co_await readInstalled();
        // Downloading a model again must not list its id twice.
        if (!installed.contains(modelId)) {
            installed << modelId;
            co_await saveInstalled(installed);
        }
        logLine(kTag + QStringLiteral("Model download successful: ") + modelId);
        co_return outcome(true);
    } catch (const std::exception &e) {
        logLine(kTag + QStringLiteral("downloadModel error: ") + errorText(e));
        co_return outcome(false, downloadErrorText(errorText(e)));
    }
}

QCoro::Task<bool> STTWhisperKitService::deleteModel(QString modelId)
{
    auto self = shared_from_this();
    logLine(kTag + QStringLiteral("Attempting to delete model: ") + modelId);
    try {
        // Trouble with the files is only logged here; the id still leaves the list below, and
        // preloadModel then refuses the model unless it is already loaded.
        try {
            const std::optional<QString> folder = co_await m_package->modelFolder(modelId);
            // isDir follows symbolic links, so links are excluded separately; a linked folder and
            // what it points to are left alone.
            if (folder && QFileInfo(*folder).isDir() && !QFileInfo(*folder).isSymLink()) {
                if (!QDir(*folder).removeRecursively())
                    throw FileSystemException(QStringLiteral("Deletion failed"), *folder);
                logLine(kTag + QStringLiteral("Deleted model directory: ") + *folder);
            }
        } catch (const std::exception &e) {
            logLine(kTag + QStringLiteral("Error deleting model files: ") + errorText(e));
        }
        QStringList installed = co_await readInstalled();
        installed.removeAll(modelId);
        co_await saveInstalled(installed);
        // An empty optional equals no id, so this is false when nothing is loaded. Without the
        // reset, preloadModel would go on answering true for the deleted model.
        if (m_loadedModelId == modelId) {
            m_isModelLoaded = false;
            m_loadedModelId.reset();
        }
        logLine(kTag + QStringLiteral("Model marked as deleted: ") + modelId);
        co_return true;
    } catch (const std::exception &e) {
        logLine(kTag + QStringLiteral("deleteModel error: ") + errorText(e));
        co_return false;
    }
}

// Answers from the loaded state and the stored choice alone; it starts no load, which keeps it
// cheap enough for the diagnostic report.
QCoro::Task<QString> STTWhisperKitService::probeAvailability()
{
    try {
        if (m_isModelLoaded && m_loadedModelId)
            co_return QStringLiteral("Whisper (on-device): ready, model ") + *m_loadedModelId;
        const QString model = co_await stored(kModelKey, kFallbackModel);
        co_return QStringLiteral("Whisper (on-device): ready, model not loaded (will use ") + model + QLatin1Char(')');
    } catch (const std::exception &e) {
        co_return QStringLiteral("Whisper (on-device): probe failed: ") + errorText(e);
    }
}

QCoro::Task<QString> STTWhisperKitService::getDiagnosticInfo(QString audioPath)
{
    auto self = shared_from_this();
    QStringList lines{QStringLiteral("STTWhisperKitService Diagnostics"),
                      QStringLiteral("Platform: linux ") + QSysInfo::prettyProductName(),
                      QStringLiteral("Timestamp: ") + QDateTime::currentDateTime().toString(Qt::ISODateWithMs)};
    // Lines gathered before an exception are kept, so the report is still returned with the error
    // at its end.
    try {
        lines << QStringLiteral("Availability: ") + co_await probeAvailability();
        lines << QStringLiteral("Model loaded: ") + (m_isModelLoaded ? QStringLiteral("true") : QStringLiteral("false"));
        lines << QStringLiteral("Current model: ") + m_loadedModelId.value_or(QStringLiteral("<none>"));
        lines << QStringLiteral("Configured model: ") + co_await stored(kModelKey, kFallbackModel);
        lines << QStringLiteral("Model repository: ") + co_await stored(kRepoKey, WhisperRecognitionPackage::standardRepository());
        lines << QStringLiteral("Language setting: ") + co_await stored(kLanguageKey, QStringLiteral("auto-detect"));
        lines << QStringLiteral("Audio file: ") + audioPath;
        const QFileInfo info(audioPath);
        lines << QStringLiteral("  exists: %1, size: %2 bytes").arg(info.isFile() ? QStringLiteral("true") : QStringLiteral("false")).arg(info.isFile() ? info.size() : 0);
    } catch (const std::exception &e) {
        lines << QStringLiteral("Diagnostic error: ") + errorText(e) << QStringLiteral("Stack: ");
    }
    co_return lines.join(QLatin1Char('\n'));
}

// The state is cleared along with the package, so a later preloadModel goes through loading again
// instead of trusting a model that was released.
void STTWhisperKitService::dispose()
{
    m_package->dispose();
    m_isModelLoaded = false;
    m_loadedModelId.reset();
}

} // namespace zolvi
