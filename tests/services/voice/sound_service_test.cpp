// The chimes: which bundled sound each call plays, that a call lasts until the sound has played,
// and that a player which cannot play ends the call quietly.
#include "services/voice/sound_service.h"
#include "services/platform/temp_file_manager.h"
#include "utils/bundled_assets.h"

#include "support/await.h"
#include "support/test_environment.h"

#include "../speech/tts_test_support.h"

#include <gtest/gtest.h>

namespace zolvi {
namespace {

using namespace test;

// Each test drives a real SoundService through a player factory that hands out
// ScriptedAudioPlayers, so the test decides whether a sound starts and when it ends. SetUp
// initializes the temp file manager before the service is built on it. The service owns the
// players; the fixture only watches them through QPointers, which turn null on deletion and so
// show when a player was released.
class SoundServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        files = std::make_shared<TempFileManager>(testHome() + QStringLiteral("/tmp"));
        await(files->initialize());
        sounds = std::make_unique<SoundService>(
            [this] {
                auto player = std::make_unique<ScriptedAudioPlayer>();
                // Read when the service asks for a player, not in SetUp, so a test can still set
                // the flag before its first call.
                player->failToStart = failToStart;
                players.append(player.get());
                return player;
            },
            files);
    }

    std::shared_ptr<TempFileManager> files;
    QList<QPointer<ScriptedAudioPlayer>> players;
    bool failToStart = false;
    // Declared last and so destroyed first: the factory uses the members above through this.
    std::unique_ptr<SoundService> sounds;
};

TEST_F(SoundServiceTest, EachChimePlaysItsBundledSoundToTheEnd)
{
    struct Case {
        QCoro::Task<> (SoundService::*call)();
        QString asset;
    };
    const QList<Case> cases = {{&SoundService::playStart, QStringLiteral("assets/sounds/start_chat.wav")},
                               {&SoundService::playEnd, QStringLiteral("assets/sounds/end_chat.wav")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asset.toStdString());
        players.clear();
        bool done = false;
        // Started without awaiting, so the test can look at the call while it is pending. The
        // lambda must not capture: captures would die with the temporary lambda at the end of this
        // statement, while parameters live in the coroutine's frame.
        [](SoundService &s, QCoro::Task<> (SoundService::*call)(), bool &done) -> QCoro::Task<> {
            co_await (s.*call)();
            done = true;
        }(*sounds, c.call, done);
        ASSERT_TRUE(runUntil([&] { return !players.isEmpty() && players.at(0) && !players.at(0)->played.isEmpty(); }));
        const QString path = players.at(0)->played.at(0);
        const std::optional<QByteArray> bundled = assets::read(c.asset);
        ASSERT_TRUE(bundled.has_value());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), *bundled);
        EXPECT_TRUE(bundled->startsWith("RIFF"));
        // Gives a call that is ready to return too early the chance to set done before the check.
        processEvents();
        EXPECT_FALSE(done) << "the call ended before the chime had played";
        players.at(0)->finish();
        ASSERT_TRUE(runUntil([&] { return done; }));
        // The player is released once the chime has played.
        EXPECT_TRUE(runUntil([&] { return players.at(0).isNull(); }));
    }
}

TEST_F(SoundServiceTest, APlayerThatCannotPlayEndsTheCallQuietly)
{
    failToStart = true;
    await(sounds->playStart());
    ASSERT_EQ(players.size(), 1);
    EXPECT_TRUE(players.at(0).isNull());
}

} // namespace
} // namespace zolvi
