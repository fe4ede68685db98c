#pragma once

#include "services/speech/tts_engine_support.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class KeyValueStorage;

// The on-device Piper voices: downloads a voice's files and the shared espeak-ng data from the
// voice asset address (signed requests), lays them out in the data directory's "piper_voices",
// records the installed voices in "piper_voices" and the default in "piper_default_voice".
// Stateless between calls: every answer is read afresh from the store and the disk.
//
// A voice id names a folder, and "piper_default_voice" sits in the editable settings file, so an
// id is used only when it matches [A-Za-z0-9._-]+ and is neither "." nor "..": anything else is
// not installed, has no files and is neither downloaded nor removed.
class PiperTtsManager {
public:
    using Progress = std::function<void(double)>;
    using VoiceRecord = QMap<QString, QString>;

    PiperTtsManager(std::shared_ptr<KeyValueStorage> prefs, TTSPlatform platform);

    QCoro::Task<QStringList> listInstalledVoices();
    QCoro::Task<std::optional<VoiceRecord>> voiceMetadata(QString voiceId);
    // The file's path when the voice is recorded as installed and the file exists.
    QCoro::Task<std::optional<QString>> voiceModelPath(QString voiceId);
    QCoro::Task<std::optional<QString>> voiceTokensPath(QString voiceId);
    // Passes a failure of the store on.
    QCoro::Task<std::optional<QString>> getDefaultVoice();
    QCoro::Task<> setDefaultVoice(QString voiceId);
    // Installs the voice; onProgress gets the share received so far, 0..1.
    QCoro::Task<bool> downloadVoice(QString voiceId, Progress onProgress);
    QCoro::Task<bool> removeVoice(QString voiceId);
    // A downloaded "preview.mp3" in the run's "previews/piper/<id>" folder; the caller deletes it.
    QCoro::Task<std::optional<QString>> downloadPreview(QString voiceId);
    // The voices folder, made when missing.
    QCoro::Task<QString> voicesBaseDir();
    // The espeak-ng data folder (neither made nor tested).
    QCoro::Task<QString> espeakDataPath();

    static bool isValidVoiceId(const QString &voiceId);
    // "en" for en_US-lessac-medium, "de" for de-thorsten, the id itself without "_" or "-".
    static QString languageDirForVoice(const QString &voiceId);

private:
    // The record of "piper_voices": an object of objects of strings, keys in stored order; an
    // empty object when absent or malformed.
    QCoro::Task<OrderedJson> readMetadata();
    QCoro::Task<> writeMetadata(OrderedJson records);
    QCoro::Task<bool> updateRecord(QString voiceId, std::optional<VoiceRecord> record);
    QCoro::Task<std::optional<QString>> voiceFilePath(QString voiceId, QString fileName);
    QCoro::Task<std::optional<QString>> ensureEspeakData();
    HttpRequest signedGet(const QString &url) const;

    struct FileDownload;
    QCoro::Task<bool> downloadFile(QString url, QString path, bool required, FileDownload &state);

    std::shared_ptr<KeyValueStorage> m_prefs;
    TTSPlatform m_platform;
};

} // namespace zolvi
