// Progressive read-aloud over the real TTS helper, engines whose syntheses the test releases one
// by one, and a player the test finishes: paragraph cutting, order, the two-synthesis bound,
// skipped failures, completion, stop and sessions that follow each other.
#include "services/speech/progressive_tts_manager.h"
#include "services/speech/tts_service_helper.h"
#include "storage/in_memory_key_value_storage.h"
#include "storage/provider_settings_repository.h"

#include "support/await.h"
#include "support/test_environment.h"

#include "tts_test_support.h"

#include <gtest/gtest.h>

namespace zolvi {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Drives ProgressiveTTSManager from text chunks to played files without real time or sound. Text
// goes in through add, the manager asks the helper for syntheses, the shared engine holds them at
// gates until release opens one, and finishPlaying ends the file the player has started. Requests
// and gates share one order, so a 1-based request number picks both the paragraph and its expected
// file name. The manager comes from the fixture but its playback flag is static and outlives it,
// so the flag is cleared between tests. A test calls startSession before it adds text, and
// finishTextStream before it expects completion.
class ProgressiveTTSTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        files = std::make_shared<TempFileManager>(testHome() + QStringLiteral("/tmp"));
        await(files->initialize());
        // One engine serves the whole fixture, so its request and gate lists cover several
        // sessions of a test unless the test clears them.
        engine = std::make_shared<ControlledEngine>(QStringLiteral("openai"));
        engine->folder = await(files->sessionDirectoryPath());
        // Keeps a synthesis pending until release opens its gate, so a test decides which one
        // finishes first.
        engine->holdSyntheses = true;
        auto storage = std::make_shared<InMemoryKeyValueStorage>();
        auto repository = std::make_shared<ProviderSettingsRepository>(std::make_shared<InMemoryKeyValueStorage>());
        // The factory ignores the requested type and returns the same engine, so the lists the
        // tests read belong to the engine the manager uses.
        helper = std::make_shared<TTSServiceHelper>(storage, repository, nullptr,
                                                    [this](TTSServiceType) { return engine; });
        manager = std::make_unique<ProgressiveTTSManager>(
            helper, files,
            [this] {
                // The manager owns the player; the fixture keeps only a QPointer, which turns null
                // if the player is destroyed.
                auto p = std::make_unique<ScriptedAudioPlayer>();
                player = p.get();
                return p;
            },
            [this](std::chrono::milliseconds gap) -> QCoro::Task<> {
                // Stands in for the pause between paragraphs: it records the length and the flag
                // at that moment and returns at once, so no test waits. The bool is formatted as a
                // number, which gives text such as "100ms active=1".
                gaps.append(QStringLiteral("%1ms active=%2").arg(gap.count()).arg(ProgressiveTTSManager::isPlaybackActive()));
                co_return;
            });
    }
    void TearDown() override
    {
        // The manager goes first, while the members its callbacks reach through the captured
        // fixture are still alive.
        manager.reset();
        ProgressiveTTSManager::setPlaybackActive(false);
    }

    void startSession() { manager->start([this] { ++completions; }, TTSServiceType::openai, QStringLiteral("alloy")); }
    void add(const QString &chunk) { await(manager->addTextChunk(chunk)); }
    // Releases the synthesis of the n-th request (1-based); `ok` false makes it fail.
    void release(int n, bool ok = true)
    {
        // A request that was never made has no gate; the check reports that instead of reading
        // past the end. It leaves only this helper, so the calling test goes on.
        ASSERT_GE(engine->gates.size(), n);
        engine->gates.at(n - 1)->complete(ok);
        // Lets the work waiting on the gate run, so the caller can look at new requests or
        // playback straight away.
        processEvents();
    }
    // The synthesised texts, in the order they were asked for.
    QStringList requested() const
    {
        // A request is recorded as fields joined by a vertical bar with the text first, so test
        // texts must not contain that character.
        QStringList out;
        for (const QString &r : engine->requests)
            out.append(r.section(QLatin1Char('|'), 0, 0));
        return out;
    }
    QStringList playedNames() const
    {
        // Empty while no player has been made. The list covers the player's whole life, so files
        // of earlier sessions stay in it.
        QStringList out;
        if (player)
            for (const QString &p : player->played)
                out.append(QFileInfo(p).fileName());
        return out;
    }
    // Ends the file now playing once it has started.
    void finishPlaying(int alreadyPlayed)
    {
        // The count includes the file to be ended: finishPlaying(1) waits for the first file to
        // start, then ends it. Waiting for the exact count keeps finish from reaching the player
        // before that file plays.
        ASSERT_TRUE(runUntil([&] { return player && player->played.size() == alreadyPlayed; }));
        player->finish();
        processEvents();
    }

    std::shared_ptr<TempFileManager> files;
    std::shared_ptr<ControlledEngine> engine;
    std::shared_ptr<TTSServiceHelper> helper;
    std::unique_ptr<ProgressiveTTSManager> manager;
    QPointer<ScriptedAudioPlayer> player;
    QStringList gaps;
    int completions = 0;
};

TEST_F(ProgressiveTTSTest, CompleteParagraphsEndAtBlankLines)
{
    struct Case {
        QString text;
        QStringList paragraphs;
    };
    // A single line break does not end a paragraph, a longer run of breaks gives no empty ones,
    // surrounding spaces are trimmed and a blank paragraph is dropped. Text after the last blank
    // line is left out, as with "Second" and "tail".
    const QList<Case> cases = {
        {QStringLiteral("First one.\n\nSecond"), {QStringLiteral("First one.")}},
        {QStringLiteral("One line\nand the next"), {}},
        {QStringLiteral("Windows.\r\n\r\nrest"), {QStringLiteral("Windows.")}},
        {QStringLiteral("A\n\n\n\n\nB\n\n"), {QStringLiteral("A"), QStringLiteral("B")}},
        {QStringLiteral("  \n\n  padded  \n\ntail"), {QStringLiteral("padded")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProgressiveTTSManager::_extractCompleteSentences(c.text), c.paragraphs) << c.text.toStdString();
}

TEST_F(ProgressiveTTSTest, ParagraphsPlayInOrderWithAtMostTwoSynthesesAndAGapAfterEach)
{
    startSession();
    add(QStringLiteral("Zero.\n\nOne.\n\nTwo.\n\nTail"));
    // Three paragraphs are complete, but the third waits for a free slot, and "Tail" is not
    // complete until the stream ends.
    EXPECT_EQ(requested(), (QStringList{QStringLiteral("Zero."), QStringLiteral("One.")}));
    EXPECT_EQ(manager->inFlightCount(), 2);

    // One finishes first: it waits for zero, and the third paragraph starts.
    release(2);
    EXPECT_EQ(requested().size(), 3);
    // The second file is ready, yet playing it now would break the order of the text.
    EXPECT_TRUE(playedNames().isEmpty());
    release(1);
    finishPlaying(1);
    finishPlaying(2);
    await(manager->finishTextStream());
    // The end of the stream turns the unfinished remainder into a paragraph. Only "Two." is then
    // in flight, so the remainder is requested at once as the fourth.
    EXPECT_EQ(requested().value(3), QStringLiteral("Tail"));
    release(3);
    finishPlaying(3);
    release(4);
    finishPlaying(4);
    ASSERT_TRUE(runUntil([&] { return completions == 1; }));

    // The names follow the order of the requests, although the second synthesis was released
    // before the first.
    EXPECT_EQ(playedNames(), (QStringList{QStringLiteral("openai_1.wav"), QStringLiteral("openai_2.wav"),
                                          QStringLiteral("openai_3.wav"), QStringLiteral("openai_4.wav")}));
    // The gap follows every paragraph, the last one included, while the flag is still set.
    EXPECT_EQ(gaps, QStringList(4, QStringLiteral("100ms active=1")));
    EXPECT_FALSE(ProgressiveTTSManager::isPlaybackActive());
    // A played file is removed afterwards, so a long answer does not pile up audio.
    for (const QString &path : player->played)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
}

TEST_F(ProgressiveTTSTest, FailedParagraphsAreSkipped)
{
    struct Case {
        const char *what;
        QList<std::pair<int, bool>> releases; // request number, success
        QStringList played;
    };
    const QList<Case> cases = {
        {"the first fails after the second is ready", {{2, true}, {1, false}}, {QStringLiteral("openai_2.wav")}},
        {"the last fails", {{1, true}, {2, false}}, {QStringLiteral("openai_1.wav")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both lists restart together, so request numbers begin at 1 again for this case.
        engine->requests.clear();
        engine->gates.clear();
        completions = 0;
        startSession();
        // "A." is requested here and "B." only when the stream ends, which makes them requests 1
        // and 2.
        add(QStringLiteral("A.\n\nB."));
        await(manager->finishTextStream());
        // The player keeps the files of the previous case. The second case therefore begins at 1
        // and waits for a count of 2.
        const int before = player ? int(player->played.size()) : 0;
        for (const auto &[n, ok] : c.releases)
            release(n, ok);
        finishPlaying(before + 1);
        // Completion must come even when the last paragraph yields no file, otherwise the session
        // would hang.
        ASSERT_TRUE(runUntil([&] { return completions == 1; }));
        QStringList last;
        // Takes just the tail of the list that belongs to this case.
        for (qsizetype i = player->played.size() - c.played.size(); i < player->played.size(); ++i)
            last.append(QFileInfo(player->played.at(i)).fileName());
        EXPECT_EQ(last, c.played);
    }
}

TEST_F(ProgressiveTTSTest, TheSessionCompletesOnlyAfterTheStreamHasEnded)
{
    startSession();
    add(QStringLiteral("Early part.\n\n"));
    release(1);
    finishPlaying(1);
    // The flag falls when playback runs dry. The events processed after it give a premature
    // completion the chance to show itself.
    ASSERT_TRUE(runUntil([&] { return !ProgressiveTTSManager::isPlaybackActive(); }));
    processEvents();
    // Everything given so far has played, but the answer goes on.
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(manager->isSessionActive());

    add(QStringLiteral("Later part.\n\n"));
    release(2);
    finishPlaying(2);
    await(manager->finishTextStream());
    ASSERT_TRUE(runUntil([&] { return completions == 1; }));
    EXPECT_EQ(playedNames().size(), 2);

    // A stream that brings nothing to say, or only white space, completes at once.
    for (const QString &rest : {QString(), QStringLiteral("  \n ")}) {
        completions = 0;
        startSession();
        add(rest);
        await(manager->finishTextStream());
        // There is no playback to wait for, so completion has to have come by the time
        // finishTextStream returns.
        EXPECT_EQ(completions, 1);
    }
}

TEST_F(ProgressiveTTSTest, StopEndsPlaybackSilentlyAndDeletesEveryFile)
{
    startSession();
    // Releasing the first two leaves one file playing, one ready on disk and the third synthesis
    // still held, so the stop meets a paragraph in each state.
    add(QStringLiteral("One.\n\nTwo.\n\nThree.\n\n"));
    release(1);
    release(2);
    ASSERT_TRUE(runUntil([&] { return player && player->played.size() == 1; }));
    const QString playing = player->played.at(0);
    const QString waiting = engine->folder + QStringLiteral("/openai_2.wav");
    ASSERT_TRUE(QFile::exists(waiting));

    await(manager->stop());
    // Deletion may finish after stop returns, so the test waits for it.
    ASSERT_TRUE(runUntil([&] { return !QFile::exists(playing) && !QFile::exists(waiting); }));
    EXPECT_FALSE(ProgressiveTTSManager::isPlaybackActive());
    // The synthesis still running when it stopped leaves no file behind.
    release(3);
    ASSERT_TRUE(runUntil([&] { return !QFile::exists(engine->folder + QStringLiteral("/openai_3.wav")); }));

    // Nothing more is taken until the next start.
    const qsizetype asked = engine->requests.size();
    add(QStringLiteral("Ignored.\n\n"));
    await(manager->finishTextStream());
    processEvents();
    EXPECT_EQ(engine->requests.size(), asked);
    // A stopped session does not report completion, so the caller cannot mistake a stop for the
    // end of the answer.
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(player->played.size(), 1);
}

TEST_F(ProgressiveTTSTest, AnEarlierSessionNeverTouchesTheNextOne)
{
    startSession();
    add(QStringLiteral("Old answer.\n\n"));
    // A new session starts while the old synthesis runs.
    int newCompletions = 0;
    // The new session has its own counter, which shows whose callback ran: completions belongs to
    // the old session and must stay at 0.
    manager->start([&] { ++newCompletions; }, TTSServiceType::openai, std::nullopt);
    add(QStringLiteral("New answer.\n\n"));
    await(manager->finishTextStream());
    release(1);
    const QString oldFile = engine->folder + QStringLiteral("/openai_1.wav");
    ASSERT_TRUE(runUntil([&] { return !QFile::exists(oldFile); }));
    EXPECT_TRUE(playedNames().isEmpty());
    // Only the new synthesis counts. A late result from the old session must not upset the count
    // that limits parallel syntheses.
    EXPECT_EQ(manager->inFlightCount(), 1);

    release(2);
    finishPlaying(1);
    ASSERT_TRUE(runUntil([&] { return newCompletions == 1; }));
    EXPECT_EQ(playedNames(), QStringList{QStringLiteral("openai_2.wav")});
    EXPECT_EQ(completions, 0);
}

} // namespace
} // namespace zolvi
