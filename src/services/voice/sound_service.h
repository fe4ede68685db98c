#pragma once

#include "services/speech/audio_player.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace zolvi {

class TempFileManager;

// The voice chat's chimes: "sounds/start_chat.wav" when it starts listening for the first time
// and "sounds/end_chat.wav" when it closes. Each call plays on a player of its own and completes
// once the chime has played; no failure leaves a call. UI thread.
class SoundService {
public:
    // Gives a playable local path for an asset name under "assets/".
    using AssetPath = std::function<QCoro::Task<QString>(QString asset)>;

    // By default the bundled chime is copied once into the run's temporary folder "sounds".
    SoundService(AudioPlayerFactory players, std::shared_ptr<TempFileManager> files, AssetPath assetPath = {});

    QCoro::Task<> playStart();
    QCoro::Task<> playEnd();

private:
    QCoro::Task<> play(QString asset);
    QCoro::Task<QString> bundledAssetPath(QString asset);

    AudioPlayerFactory m_players;
    std::shared_ptr<TempFileManager> m_files;
    AssetPath m_assetPath;
};

} // namespace zolvi
