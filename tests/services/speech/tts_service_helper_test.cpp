// The TTS helper over engines and a player whose timing the test controls: which engine and
// voice speak, supersession, stop, the system-voice fallback, failure texts and dispose.
#include "services/speech/tts_service_helper.h"
#include "storage/in_memory_key_value_storage.h"
#include "storage/provider_settings_repository.h"

#include "support/await.h"
#include "support/test_environment.h"

#include "tts_test_support.h"

#include <QFile>

#include <gtest/gtest.h>

namespace zolvi {
namespace {

using namespace test;

class TTSHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each engine carries its type name, which appears in its file names, such as
        // openrouter_1.wav. The array is filled before the helper exists, so the lookup finds an
        // engine whenever the helper asks.
        for (int i = 0; i < kTTSServiceTypeCount; ++i)
            engines[i] = std::make_shared<ControlledEngine>(ttsServiceTypeName(TTSServiceType(i)));
        // These two types share one engine, so their requests, spoken texts and counters are the
        // same ones, and a switch set for edenai is set for osNative too.
        engines[int(TTSServiceType::edenai)] = engines[int(TTSServiceType::osNative)];
        helper = std::make_shared<TTSServiceHelper>(
            storage, repository, nullptr, [this](TTSServiceType type) { return engines[int(type)]; },
            [this] {
                // The caller of the factory owns the player. The test keeps only a QPointer, which
                // becomes null once the player is destroyed.
                auto player = std::make_unique<ScriptedAudioPlayer>();
                players.append(player.get());
                return player;
            });
    }
    ControlledEngine &engine(TTSServiceType type) { return *engines[int(type)]; }
    void store(const QString &key, const QString &value)
    {
        const std::optional<QString> stored = value;
        await(storage->write(key, stored));
    }

    std::shared_ptr<InMemoryKeyValueStorage> storage = std::make_shared<InMemoryKeyValueStorage>();
    std::shared_ptr<ProviderSettingsRepository> repository =
        std::make_shared<ProviderSettingsRepository>(std::make_shared<InMemoryKeyValueStorage>());
    std::array<std::shared_ptr<ControlledEngine>, kTTSServiceTypeCount> engines;
    std::shared_ptr<TTSServiceHelper> helper;
    QList<QPointer<ScriptedAudioPlayer>> players;
};

TEST_F(TTSHelperTest, PicksTheEngineAndVoiceFromThePreferences)
{
    struct Case {
        QList<std::pair<QString, QString>> stored;
        TTSServiceType expected;
        QString voice;
    };
    // An absent service type and an unknown one end differently: nothing stored gives openrouter,
    // an empty or nonsense text gives osNative. With low data mode on, deepinfra from the second
    // key wins over openai from the first. A voice of "-" is how the engine records that it was
    // given none.
    const std::vector<Case> cases{
        {{}, TTSServiceType::openrouter, "-"},
        {{{"tts_service_type", ""}}, TTSServiceType::osNative, "-"},
        {{{"tts_service_type", "nonsense"}}, TTSServiceType::osNative, "-"},
        {{{"tts_service_type", "openaiAPI"}, {"tts_voice_openai", "nova-tts-1"}}, TTSServiceType::openai, "nova-tts-1"},
        {{{"tts_service_type", "openai"}, {"voice_low_data_mode", "true"}, {"tts_service_type_low_data", "deepinfra"}},
         TTSServiceType::deepinfra, "-"},
    };
    for (const Case &c : cases) {
        // Without this, keys that a case does not store would keep the values of an earlier case,
        // such as the openai voice.
        await(storage->deleteAll());
        for (const auto &[key, value] : c.stored)
            store(key, value);
        // Two cases expect osNative and the engine keeps its requests over the loop, so the count
        // is compared with the one before, not with 1.
        const int before = engine(c.expected).requests.size();
        EXPECT_TRUE(await(helper->speakWithPlaybackControl(QStringLiteral("Hello"))));
        ASSERT_EQ(engine(c.expected).requests.size(), before + 1) << ttsServiceTypeName(c.expected).toStdString();
        EXPECT_EQ(engine(c.expected).requests.last(), "Hello|" + c.voice);
        EXPECT_TRUE(helper->hasActivePlayback());
        EXPECT_EQ(helper->playerState(), AudioPlayerState::playing);
    }
}

TEST_F(TTSHelperTest, OnlyTheLatestSpeakPlays)
{
    ControlledEngine &router = engine(TTSServiceType::openrouter);
    // Holding keeps both speaks in synthesis at once. The tasks start running when they are
    // created, so both have reached their gates before either is awaited.
    router.holdSyntheses = true;
    auto first = helper->speakWithPlaybackControl(QStringLiteral("one"));
    auto second = helper->speakWithPlaybackControl(QStringLiteral("two"));
    ASSERT_EQ(router.gates.size(), 2);
    // The newer speak is released first, so the older one finishes its synthesis while the newer
    // is already playing. It must then answer false without a message, because being replaced is
    // no failure, and ask for no second player.
    router.gates[1]->complete(true);
    EXPECT_TRUE(await(std::move(second)));
    router.gates[0]->complete(true);
    EXPECT_FALSE(await(std::move(first)));
    EXPECT_EQ(helper->lastErrorMessage(), std::nullopt);
    ASSERT_EQ(players.size(), 1);
    // The number is the request's, given before the wait at the gate, so the second speak plays
    // file 2 although it was released first.
    EXPECT_EQ(players.first()->played, QStringList{testHome() + "/openrouter_2.wav"});
    // The superseded speak's file is gone; the playing one stays until the next speak.
    EXPECT_FALSE(QFile::exists(testHome() + "/openrouter_1.wav"));
    EXPECT_TRUE(QFile::exists(testHome() + "/openrouter_2.wav"));
}

TEST_F(TTSHelperTest, StopWhileSynthesisingPlaysNothing)
{
    ControlledEngine &router = engine(TTSServiceType::openrouter);
    router.holdSyntheses = true;
    auto speak = helper->speakWithPlaybackControl(QStringLiteral("one"));
    await(helper->stop());
    // Nothing is playing after the stop, so this wait has to end although the synthesis is still
    // held.
    await(helper->waitForCompletion(), std::chrono::milliseconds(100));
    router.gates[0]->complete(true);
    EXPECT_FALSE(await(std::move(speak)));
    EXPECT_TRUE(players.isEmpty());
    EXPECT_EQ(helper->lastErrorMessage(), std::nullopt);
    EXPECT_GE(engine(TTSServiceType::deepinfra).stops, 1); // every engine was told to stop
}

TEST_F(TTSHelperTest, WaitersAreReleasedByTheEndStopAndDispose)
{
    ASSERT_TRUE(await(helper->speakWithPlaybackControl(QStringLiteral("one"))));
    auto waiting = helper->waitForCompletion();
    // A natural end releases the waiter but leaves the playback active in the completed state,
    // whereas the stop further down clears it.
    players.first()->finish();
    await(std::move(waiting), std::chrono::seconds(2));
    EXPECT_EQ(helper->playerState(), AudioPlayerState::completed);
    EXPECT_TRUE(helper->hasActivePlayback());

    ASSERT_TRUE(await(helper->speakWithPlaybackControl(QStringLiteral("two"))));
    auto stopped = helper->waitForCompletion();
    await(helper->stop());
    await(std::move(stopped), std::chrono::seconds(2));
    EXPECT_FALSE(helper->hasActivePlayback());

    ASSERT_TRUE(await(helper->speakWithPlaybackControl(QStringLiteral("three"))));
    // The path is taken before dispose, while the player is still there. It comes from the first
    // player, so the test relies on the helper using one player for all three speaks.
    const QString file = players.first()->played.last();
    auto disposed = helper->waitForCompletion();
    await(helper->dispose());
    await(std::move(disposed), std::chrono::seconds(2));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(engine(TTSServiceType::openrouter).disposals, 1);
    EXPECT_EQ(engine(TTSServiceType::osNative).disposals, 1); // osNative and edenai share it
    EXPECT_FALSE(await(helper->speakWithPlaybackControl(QStringLiteral("four"))));
    EXPECT_EQ(await(helper->deepDiagnosticInfo(TTSServiceType::openai, "x")), "Service disposed");
}

TEST_F(TTSHelperTest, APlaybackThatBreaksOffReleasesItsWaiter)
{
    ASSERT_TRUE(await(helper->speakWithPlaybackControl(QStringLiteral("one"))));
    auto waiting = helper->waitForCompletion();
    // Only the signal is sent; the scripted player's own state is still playing. The stopped state
    // checked below therefore depends on how the helper reacts to the failure.
    emit players.first()->failed(QStringLiteral("audio device gone"));
    await(std::move(waiting), std::chrono::seconds(2));
    EXPECT_EQ(helper->playerState(), AudioPlayerState::stopped);
}

TEST_F(TTSHelperTest, DisposeWithoutServicesLeavesEnginesAlone)
{
    ASSERT_TRUE(await(helper->speakWithPlaybackControl(QStringLiteral("one"))));
    await(helper->dispose(false));
    EXPECT_EQ(engine(TTSServiceType::openrouter).disposals, 0);
    // Synthesis still works after dispose.
    EXPECT_TRUE(await(helper->synthesize(QStringLiteral("**bold**"), TTSServiceType::openai, std::nullopt)));
    // The markup is removed before the engine sees the text, so "**bold**" arrives as "bold".
    EXPECT_EQ(engine(TTSServiceType::openai).requests.last(), "bold|-");
}

TEST_F(TTSHelperTest, SystemVoicesFallBackToDirectSpeechOnly)
{
    // The order matters because both types use one engine. osNative goes first, gets no file and
    // speaks directly, leaving one entry in spoken. edenai gets no file either, but must fail with
    // its own text and leave that count at one.
    for (const TTSServiceType type : {TTSServiceType::osNative, TTSServiceType::edenai}) {
        engine(type).produceFiles = false;
        const bool spoken = await(helper->speakWithPlaybackControl(QStringLiteral("Hi"), type, QStringLiteral("v")));
        if (type == TTSServiceType::osNative) {
            EXPECT_TRUE(spoken);
            EXPECT_EQ(engine(type).spoken, QStringList{"Hi|v"});
            EXPECT_FALSE(helper->hasActivePlayback());
        } else {
            EXPECT_FALSE(spoken);
            EXPECT_EQ(engine(type).spoken.size(), 1); // no second direct speech
            EXPECT_EQ(helper->lastErrorMessage(),
                      "Eden AI voice output failed. Check your API key, internet connection, and voice settings.");
        }
    }
    // produceFiles is still false from the loop, so this speak takes the direct path as well, and
    // now that fails too.
    engine(TTSServiceType::osNative).speakAnswer = false;
    EXPECT_FALSE(await(helper->speakWithPlaybackControl(QStringLiteral("Hi"), TTSServiceType::osNative)));
    EXPECT_EQ(helper->lastErrorMessage(), "System voice output is not available right now on this device.");
}

TEST_F(TTSHelperTest, FailureTexts)
{
    // Nothing is left to say once the tags and the space are gone, which has its own text and is
    // not reported as a failure of a service.
    EXPECT_FALSE(await(helper->speakWithPlaybackControl(QStringLiteral("<p> </p>"))));
    EXPECT_EQ(helper->lastErrorMessage(), "There was no assistant response to speak.");

    struct Case {
        TTSServiceType type;
        QString text;
    };
    const std::vector<Case> failed{
        {TTSServiceType::piper, "Local voice output failed. Check your downloaded voice models in Voice Settings."},
        {TTSServiceType::openrouter, "OpenRouter voice output failed. Check your API key, internet connection, and voice settings."},
        {TTSServiceType::vovovuz, "Zolvi AI voice output failed. Check your internet connection and try again."},
    };
    for (const Case &c : failed) {
        engine(c.type).produceFiles = false;
        EXPECT_FALSE(await(helper->speakWithPlaybackControl(QStringLiteral("Hi"), c.type)));
        EXPECT_EQ(helper->lastErrorMessage(), c.text);
    }
    // The expected text drops the "HttpException: " prefix and everything after the first line,
    // which leaves "Connection refused".
    engine(TTSServiceType::deepinfra).throwText = "HttpException: Connection refused\nmore";
    EXPECT_FALSE(await(helper->speakWithPlaybackControl(QStringLiteral("Hi"), TTSServiceType::deepinfra)));
    EXPECT_EQ(helper->lastErrorMessage(), "DeepInfra voice output failed: Connection refused");

    EXPECT_EQ(TTSServiceHelper::exceptionText(TTSServiceType::openai, " \n "),
              TTSServiceHelper::synthesisFailedText(TTSServiceType::openai));
    EXPECT_EQ(TTSServiceHelper::exceptionText(TTSServiceType::vovovuz, "Exception: HttpException: Timed out"),
              "Zolvi AI voice output failed: Timed out");
}

TEST_F(TTSHelperTest, PauseAndResumeOnlyInTheirStates)
{
    // No player exists before a first synthesis has finished, so this pause has nothing to act on
    // and must simply return.
    await(helper->pause());
    ASSERT_TRUE(await(helper->speakWithPlaybackControl(QStringLiteral("Hi"))));
    await(helper->resume());
    EXPECT_EQ(helper->playerState(), AudioPlayerState::playing);
    await(helper->pause());
    EXPECT_EQ(helper->playerState(), AudioPlayerState::paused);
    await(helper->pause());
    await(helper->resume());
    EXPECT_EQ(helper->playerState(), AudioPlayerState::playing);
}

} // namespace
} // namespace zolvi
