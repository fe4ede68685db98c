/*
 * Checks the pages for choosing a Whisper model and a speech-to-text model, through their state
 * objects and without a window. WhisperEngine scripts the operations and hands them over in
 * context(), while the speech-to-text tests read the bundled catalogue through catalogueWith().
 * Both pages load asynchronously, so each test waits for isLoading() to become false before it
 * looks at rows or taps. Choices go to an in-memory storage, which the tests read back to tell a
 * choice that is only shown from one that was saved.
 */
#include "screens/voice_settings/stt_model_selection_state.h"
#include "screens/voice_settings/tts_voice_selection_state.h"
#include "screens/voice_settings/whisper_models_state.h"

#include "services/speech/stt_model_manager.h"
#include "services/speech/tts_service.h"
#include "services/speech/tts_voice_manager.h"
#include "storage/in_memory_key_value_storage.h"
#include "support/await.h"
#include "voice_test_gate.h"
#include "utils/bundled_assets.h"
#include "utils/exceptions.h"

#include <QCoro/QCoroTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace zolvi {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::Gate;
using test::runUntil;

// The map is a copy. A key it lacks reads as an invalid QVariant, so toBool() gives false and
// toString() an empty text; a misspelt key would pass a check for either.
QVariantMap rowOf(VoiceRowsModel &model, const QString &id)
{
    return model.row(id);
}

// ---- Whisper models -----------------------------------------------------------------------------

struct WhisperEngine {
    // The order counts: the first model is the one chosen when nothing is stored, and here it is
    // not installed.
    QList<STTModelInfo> models{{"tiny", "Tiny", "75 MB", "Fastest"},
                               {"base", "Base", "142 MB", "Balanced"},
                               {"small", "Small", "466 MB", "Accurate"}};
    QStringList installed{QStringLiteral("base")};
    // Shut by default, which holds a download after its first progress report until a test opens
    // it.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // The page reads success as a real bool; the test of failed downloads also passes the text
    // "true", which does not count.
    QMap<QString, QVariant> answer{{QStringLiteral("success"), true}};
    bool throwOnDownload = false;
    bool deleteResult = true;
    std::shared_ptr<InMemoryKeyValueStorage> prefs = std::make_shared<InMemoryKeyValueStorage>();

    // The operations read the members at the time of the call, so a test can change deleteResult
    // or the gate after the page was built. The engine must outlive the page.
    WhisperModelsContext context()
    {
        WhisperModelsContext c;
        c.preferences = prefs;
        c.availableModels = [this] { return models; };
        c.installedModels = [this]() -> QCoro::Task<QStringList> { co_return QStringList(installed); };
        c.downloadModel = [this](QString, std::function<void(double)> progress) -> QCoro::Task<QMap<QString, QVariant>> {
            // Comes before the first suspension, so the percentage is there as soon as the
            // download has been started.
            progress(0.456);
            // The coroutine holds its own reference to the gate while it is suspended.
            auto gate = this->gate;
            co_await gate->wait();
            // Thrown after the progress report, so the page also has to clear a ring that already
            // shows.
            if (throwOnDownload)
                throw Exception(QStringLiteral("disk full"));
            co_return QMap<QString, QVariant>(answer);
        };
        // The installed list is left as it is, so a row that turns to "download" after a deletion
        // shows the page's own record.
        c.deleteModel = [this](QString) -> QCoro::Task<bool> { co_return deleteResult; };
        return c;
    }
    // Gives nullopt as long as nothing was written, which tells a default that is merely shown
    // from a saved choice.
    std::optional<QString> stored() { return await(prefs->read(QStringLiteral("voice_whisper_model"))); }
};

TEST(WhisperModels, TheFirstModelShowsChosenAndOnlyInstalledModelsCanBeChosen)
{
    WhisperEngine engine;
    WhisperModelsState page(engine.context(), QStringLiteral("en"));
    ASSERT_TRUE(runUntil([&] { return !page.isLoading(); }));
    // The first model is chosen for display although it is not installed, and opening the page
    // writes nothing.
    EXPECT_EQ(page.chosenModelId(), QStringLiteral("tiny"));
    EXPECT_EQ(engine.stored(), std::nullopt);
    VoiceRowsModel &rows = *page.models();
    EXPECT_TRUE(rowOf(rows, "tiny")["selected"].toBool());
    EXPECT_EQ(rowOf(rows, "tiny")["subtitle"].toString(), QStringLiteral("75 MB - Fastest"));
    EXPECT_EQ(rowOf(rows, "tiny")["control"].toString(), QStringLiteral("download"));
    EXPECT_EQ(rowOf(rows, "base")["control"].toString(), QStringLiteral("delete"));

    // "small" is not installed, so the tap changes neither the shown nor the stored choice.
    page.selectModel(QStringLiteral("small"));
    EXPECT_EQ(page.chosenModelId(), QStringLiteral("tiny"));
    EXPECT_EQ(engine.stored(), std::nullopt);
    page.selectModel(QStringLiteral("base"));
    EXPECT_EQ(page.chosenModelId(), QStringLiteral("base"));
    // The choice can be read back right after the tap, without waiting.
    EXPECT_EQ(engine.stored(), QStringLiteral("base"));
    EXPECT_TRUE(rowOf(rows, "base")["selected"].toBool());
    EXPECT_FALSE(rowOf(rows, "tiny")["selected"].toBool());
}

TEST(WhisperModels, ADownloadShowsItsProgressAndChoosesTheModel)
{
    WhisperEngine engine;
    WhisperModelsState page(engine.context(), QStringLiteral("en"));
    ASSERT_TRUE(runUntil([&] { return !page.isLoading(); }));
    // Starts the download and returns while the gate holds it; download(), used in the failure
    // test, can be awaited to its end.
    page.downloadModel(QStringLiteral("small"));
    EXPECT_EQ(page.statusOf(QStringLiteral("small")), QStringLiteral("Downloading 46%"));
    EXPECT_EQ(rowOf(*page.models(), "small")["control"].toString(), QStringLiteral("progress"));
    EXPECT_DOUBLE_EQ(rowOf(*page.models(), "small")["progress"].toDouble(), 0.456);
    // While a status exists it replaces the usual subtitle of size and description.
    EXPECT_EQ(rowOf(*page.models(), "small")["subtitle"].toString(), QStringLiteral("Downloading 46%"));
    // A second start of the same download is refused while the ring shows.
    page.downloadModel(QStringLiteral("small"));
    engine.gate->open = true;
    ASSERT_TRUE(runUntil([&] { return page.statusOf(QStringLiteral("small")) == QStringLiteral("Downloaded"); }));
    EXPECT_EQ(page.chosenModelId(), QStringLiteral("small"));
    EXPECT_EQ(engine.stored(), QStringLiteral("small"));
    // The engine's installed list still names only "base", so the page itself has noted the new
    // model as installed.
    EXPECT_EQ(rowOf(*page.models(), "small")["control"].toString(), QStringLiteral("delete"));
    // The progress is removed, not left at a final value, so the row no longer shows a ring.
    EXPECT_FALSE(page.progressOf(QStringLiteral("small")).has_value());
}

TEST(WhisperModels, FailedDownloadsShowTheirTextAndOnlyAnAnswerOpensTheDialog)
{
    struct Case {
        const char *name;
        QMap<QString, QVariant> answer;
        bool throws;
        QString status;
        bool dialog;
    };
    // An answer without success opens the dialog, with the engine's text or else the general one.
    // A success that is text and not a bool counts as a failure. An exception shows in the status
    // after "Download failed: " but opens no dialog.
    const std::vector<Case> cases{
        {"no error text", {{"success", false}}, false, "Download failed", true},
        {"engine's text", {{"success", false}, {"error", "Not enough storage space"}}, false, "Not enough storage space", true},
        {"success not a flag", {{"success", "true"}}, false, "Download failed", true},
        {"unexpected error", {}, true, "Download failed: Exception: disk full", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WhisperEngine engine;
        engine.answer = c.answer;
        engine.throwOnDownload = c.throws;
        // Opened in advance, so the awaited download runs to its end without a pause.
        engine.gate->open = true;
        WhisperModelsState page(engine.context(), QStringLiteral("en"));
        ASSERT_TRUE(runUntil([&] { return !page.isLoading(); }));
        // The spy has to be connected before the download, because it records only signals sent
        // after that.
        QSignalSpy dialog(&page, &WhisperModelsState::downloadFailed);
        await(page.download(QStringLiteral("small")));
        EXPECT_EQ(page.statusOf(QStringLiteral("small")), c.status);
        EXPECT_EQ(rowOf(*page.models(), "small")["control"].toString(), QStringLiteral("download"));
        // An ASSERT, since the lines below read the first signal's arguments, which do not exist
        // if none was sent.
        ASSERT_EQ(dialog.count(), c.dialog ? 1 : 0);
        if (c.dialog) {
            EXPECT_EQ(dialog.at(0).at(0).toString(), QStringLiteral("Download Failed"));
            EXPECT_EQ(dialog.at(0).at(1).toString(), c.status);
        }
        // A failed download must not become the stored choice.
        EXPECT_EQ(engine.stored(), std::nullopt);
    }
}

TEST(WhisperModels, DeletingTheChosenModelMovesTheChoiceToTheFirstModel)
{
    WhisperEngine engine;
    await(engine.prefs->write(QStringLiteral("voice_whisper_model"), QStringLiteral("base")));
    WhisperModelsState page(engine.context(), QStringLiteral("en"));
    ASSERT_TRUE(runUntil([&] { return !page.isLoading(); }));
    EXPECT_EQ(page.chosenModelId(), QStringLiteral("base"));

    // The engine refuses first: the model stays chosen and only its status changes.
    engine.deleteResult = false;
    await(page.remove(QStringLiteral("base")));
    EXPECT_EQ(page.statusOf(QStringLiteral("base")), QStringLiteral("Remove failed"));
    EXPECT_EQ(page.chosenModelId(), QStringLiteral("base"));

    engine.deleteResult = true;
    await(page.remove(QStringLiteral("base")));
    // The new choice may be written after remove() has finished, so the storage is polled and not
    // read once.
    ASSERT_TRUE(runUntil([&] { return engine.stored() == QStringLiteral("tiny"); }));
    // The first model is chosen although it is not downloaded.
    EXPECT_EQ(page.chosenModelId(), QStringLiteral("tiny"));
    // A successful deletion leaves no status, so the row goes straight back to its size and
    // description.
    EXPECT_EQ(page.statusOf(QStringLiteral("base")), QString());
    EXPECT_EQ(rowOf(*page.models(), "base")["subtitle"].toString(), QStringLiteral("142 MB - Balanced"));
    EXPECT_EQ(rowOf(*page.models(), "base")["control"].toString(), QStringLiteral("download"));
}

// ---- Speech-to-text models ----------------------------------------------------------------------

STTModelManager catalogueWith(const QHash<QString, std::optional<QString>> &overrides)
{
    // The overrides are captured by value because the reader is kept after the call. An override
    // of nullopt makes a file count as missing.
    return STTModelManager([overrides](const QString &name) -> std::optional<QString> {
        // Asking contains() first matters: value() also gives nullopt for a name without an
        // override, and such a name has to be read from the bundle.
        if (overrides.contains(name))
            return overrides.value(name);
        return assets::readText(name);
    });
}

TEST(SttModelSelection, TheStoredChoiceOrTheDefaultShowsAndATapStoresTheCatalogueId)
{
    struct Case {
        const char *name;
        std::optional<QString> stored;
        std::optional<QString> shown;
        // Whether a row is marked. An empty or retired id is still reported as the selected model,
        // but no row has that id.
        bool cardMarked;
    };
    const std::vector<Case> cases{
        {"nothing stored", std::nullopt, QStringLiteral("whisper-large-v3"), true},
        {"stored", QStringLiteral("whisper-large-v3-turbo"), QStringLiteral("whisper-large-v3-turbo"), true},
        {"empty text counts", QStringLiteral(""), QStringLiteral(""), false},
        {"no longer listed", QStringLiteral("retired"), QStringLiteral("retired"), false},
    };
    STTModelManager catalogue = catalogueWith({});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto prefs = std::make_shared<InMemoryKeyValueStorage>();
        // An empty text is written like any other value, so it differs from nothing stored and
        // keeps the default from being used.
        if (c.stored)
            await(prefs->write(QStringLiteral("stt_deepinfra_model"), *c.stored));
        SttModelSelectionState page(prefs, &catalogue, QStringLiteral("deepinfra"), QStringLiteral("en"));
        ASSERT_TRUE(runUntil([&] { return !page.isLoading(); }));
        EXPECT_EQ(page.title(), QStringLiteral("DeepInfra Voice Input Models"));
        EXPECT_EQ(page.selectedModelId(), c.shown);
        // Counting the marked rows also catches two rows marked at once.
        int selectedRows = 0;
        for (const QVariantMap &row : page.models()->rows())
            selectedRows += row["selected"].toBool() ? 1 : 0;
        EXPECT_EQ(selectedRows, c.cardMarked ? 1 : 0);
        // Opening the page must not save the default: with nothing stored, whisper-large-v3 is
        // shown but the key stays absent.
        EXPECT_EQ(await(prefs->read(QStringLiteral("stt_deepinfra_model"))), c.stored);

        page.selectModel(QStringLiteral("distil-large-v3"));
        // The tap may return before the write is done, so the storage is polled until it holds the
        // id.
        EXPECT_TRUE(runUntil([&] {
            return await(prefs->read(QStringLiteral("stt_deepinfra_model"))) == QStringLiteral("distil-large-v3");
        }));
        EXPECT_TRUE(rowOf(*page.models(), "distil-large-v3")["selected"].toBool());
    }
}

TEST(SttModelSelection, AProviderWithoutCatalogueShowsTheErrorUnderItsDisplayName)
{
    STTModelManager catalogue = catalogueWith({});
    auto prefs = std::make_shared<InMemoryKeyValueStorage>();
    for (const char *provider : {"OpenRouter", "edenai"}) {
        SCOPED_TRACE(provider);
        SttModelSelectionState page(prefs, &catalogue, QString::fromLatin1(provider), QStringLiteral("en"));
        ASSERT_TRUE(runUntil([&] { return !page.isLoading(); }));
        // The message quotes the key as it was passed in: "edenai" stays as it is here, while
        // sttProviderDisplayName makes it "Eden AI".
        EXPECT_EQ(page.errorMessage(), QStringLiteral("No models found for provider: ") + QString::fromLatin1(provider));
        EXPECT_EQ(page.models()->rowCount(), 0);
    }
}

TEST(SttModelSelection, BadgesAndDisplayNames)
{
    // Case is ignored, and an empty rating gets the same colour as "low".
    const std::vector<std::pair<QString, QString>> quality{
        {"high", "#4CAF50"}, {"HIGH", "#4CAF50"}, {"medium", "#FF9800"}, {"low", "#2196F3"}, {"", "#2196F3"}};
    for (const auto &[rating, color] : quality)
        EXPECT_EQ(sttQualityColor(rating), color) << rating.toStdString();
    // Speed has a colour of its own for an unknown rating: "instant" gives #9E9E9E, not the colour
    // of "slow".
    const std::vector<std::pair<QString, QString>> speed{{"very_fast", "#4CAF50"}, {"Fast", "#8BC34A"},
                                                         {"medium", "#FF9800"}, {"slow", "#F44336"},
                                                         {"instant", "#9E9E9E"}};
    for (const auto &[rating, color] : speed)
        EXPECT_EQ(sttSpeedColor(rating), color) << rating.toStdString();
    // Keys are matched without regard to case, so "EdenAI" gives "Eden AI"; an unlisted key such
    // as "mistral" is returned unchanged.
    const std::vector<std::pair<QString, QString>> names{{"deepinfra", "DeepInfra"}, {"EdenAI", "Eden AI"},
                                                         {"OpenRouter", "OpenRouter"}, {"assemblyai", "AssemblyAI"},
                                                         {"mistral", "mistral"}};
    for (const auto &[key, name] : names)
        EXPECT_EQ(sttProviderDisplayName(key), name) << key.toStdString();

    STTModelManager catalogue = catalogueWith({});
    SttModelSelectionState page(std::make_shared<InMemoryKeyValueStorage>(), &catalogue, QStringLiteral("deepinfra"),
                                QStringLiteral("en"));
    ASSERT_TRUE(runUntil([&] { return !page.isLoading(); }));
    const QVariantList badges = rowOf(*page.models(), "whisper-large-v3")["badges"].toList();
    // The size is asserted before the badges are read by index: quality comes first, then speed.
    ASSERT_EQ(badges.size(), 2);
    EXPECT_EQ(badges[0].toMap()["text"].toString(), QStringLiteral("Quality: high"));
    EXPECT_EQ(badges[1].toMap()["text"].toString(), QStringLiteral("Speed: medium"));
    // A medium speed must give the same colour in the row as sttSpeedColor gives above, which ties
    // the badge to that function.
    EXPECT_EQ(badges[1].toMap()["color"].toString(), QStringLiteral("#FF9800"));
}

} // namespace
} // namespace zolvi
