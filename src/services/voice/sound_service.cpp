/*
 * Plays the two chimes through one path: find a local file for the asset, create a player, start
 * it and wait for the end. Any exception on the way is logged in play() and goes no further. The
 * file comes from the injected resolver if there is one, otherwise from a copy in the session's
 * temporary folder.
 */
#include "services/voice/sound_service.h"

#include "services/platform/temp_file_manager.h"
#include "utils/bundled_assets.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace zolvi {

SoundService::SoundService(AudioPlayerFactory players, std::shared_ptr<TempFileManager> files, AssetPath assetPath)
    : m_players(std::move(players))
    , m_files(std::move(files))
    , m_assetPath(std::move(assetPath))
{
}

QCoro::Task<> SoundService::playStart()
{
    co_await play(QStringLiteral("sounds/start_chat.wav"));
}

QCoro::Task<> SoundService::playEnd()
{
    co_await play(QStringLiteral("sounds/end_chat.wav"));
}

QCoro::Task<> SoundService::play(QString asset)
{
    // Owned by the coroutine's frame, so the player lives until the wait for the end of playback
    // is over.
    std::unique_ptr<AudioPlayer> player;
    try {
        QString path;
        if (m_assetPath)
            path = co_await m_assetPath(asset);
        else
            path = co_await bundledAssetPath(asset);
        // Without a factory, or when it gives no player, the chime is skipped silently.
        player = m_players ? m_players() : nullptr;
        if (player) {
            co_await player->play(path, QStringLiteral("audio/wav"));
            co_await waitForPlaybackEnd(player.get());
        }
    } catch (...) {
        logLine(QStringLiteral("[SoundService] Could not play ") + asset + QStringLiteral(": ") + currentErrorText());
    }
}

QCoro::Task<QString> SoundService::bundledAssetPath(QString asset)
{
    auto files = m_files;
    if (!files)
        throw StateError(QStringLiteral("No temporary folder"));
    const QString folder = co_await files->sessionDirectory(QStringLiteral("sounds"));
    // Only the file name is kept: "sounds/start_chat.wav" becomes "start_chat.wav" in the folder.
    const QString path = QDir(folder).filePath(QFileInfo(asset).fileName());
    if (QFileInfo::exists(path))
        co_return path;
    const std::optional<QByteArray> bytes = assets::read(QStringLiteral("assets/") + asset);
    if (!bytes)
        throw StateError(QStringLiteral("Missing asset ") + asset);
    // QSaveFile puts the file in place only at commit(), so the exists() check above does not find
    // a half-written chime.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit())
        throw StateError(QStringLiteral("Cannot write ") + path);
    co_return path;
}

} // namespace zolvi
