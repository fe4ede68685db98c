/*
 * Runs the voice list page against a scripted engine, in-memory preferences and the bundled
 * catalogue, so no audio plays and nothing is downloaded. VoicePage passes these to the state
 * through context(), and open() builds the state and waits until it has loaded; voices, installed
 * voices and stored values therefore have to be set before open(). Gates hold a download or a
 * preview half way, which lets a test look at the page in between. Actions due later collect in a
 * list until the test runs them. The tests then compare rows, statuses and stored keys.
 */
#include "screens/voice_settings/tts_voice_selection_state.h"

#include "i18n/tr.h"
#include "services/speech/tts_service.h"
#include "services/speech/tts_voice_manager.h"
#include "storage/in_memory_key_value_storage.h"
#include "support/await.h"
#include "voice_test_gate.h"
#include "utils/bundled_assets.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <memory>

namespace zolvi {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::Gate;
using test::runUntil;

// A model or description left out stays nullopt, which is not the same as an empty text. The name
// is the id in capitals, so a mix-up of the two would show.
TTSVoiceRef voice(const char *id, const char *language, std::optional<QString> model = std::nullopt,
                  const char *display = "", std::optional<QString> description = std::nullopt)
{
    auto v = std::make_shared<TTSVoiceMetadata>();
    v->id = QString::fromLatin1(id);
    v->name = v->id.toUpper();
    v->language = QString::fromLatin1(language);
    v->languageDisplay = QString::fromLatin1(display);
    v->model = std::move(model);
    v->description = std::move(description);
    return v;
}

// Voices, the download flag and previews can be scripted or observed; the remaining operations
// answer at once with an empty or successful result.
class ScriptedVoiceEngine : public AbstractTTSService {
public:
    QCoro::Task<bool> speak(QString, std::optional<QString>) override { co_return true; }
    QCoro::Task<std::optional<QString>> synthesize(QString, std::optional<QString>, std::optional<OrderedJson>) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<> stop() override
    {
        ++stops;
        // Opening the gate lets a waiting playVoicePreview return, as a stopped playback would.
        // Without it the preview would never end.
        previewGate->open = true;
        co_return;
    }
    QCoro::Task<QStringList> getAvailableVoices() override { co_return QStringList(); }
    QCoro::Task<QList<TTSVoiceRef>> getVoiceMetadata() override { co_return QList<TTSVoiceRef>(voices); }
    QCoro::Task<QString> probeAvailability() override { co_return QString(); }
    QCoro::Task<QString> getDiagnosticInfo(QString) override { co_return QString(); }
    bool requiresVoiceDownload() const override { return downloads; }
    QCoro::Task<bool> playVoicePreview(QString voiceId, QString text) override
    {
        // Noted before the wait, so a test can check the request while the preview is still
        // running.
        previews << voiceId + QStringLiteral("|") + text;
        // The local copy keeps the gate alive while the coroutine is suspended, whatever happens
        // to the member meanwhile.
        auto gate = previewGate;
        co_await gate->wait();
        co_return true;
    }

    QList<TTSVoiceRef> voices;
    bool downloads = false;
    QStringList previews;
    int stops = 0;
    // Nothing closes the gate again, so a second preview after a stop needs a new Gate if it is to
    // be held.
    std::shared_ptr<Gate> previewGate = std::make_shared<Gate>();

protected:
    QCoro::Task<> disposeEngine() override { co_return; }
};

// A scripted operation returns copies: QCoro moves from a member named in co_return.
struct VoicePage {
    std::shared_ptr<InMemoryKeyValueStorage> prefs = std::make_shared<InMemoryKeyValueStorage>();
    std::shared_ptr<ScriptedVoiceEngine> engine = std::make_shared<ScriptedVoiceEngine>();
    TTSVoiceManager catalogue{[](const QString &name) { return assets::readText(name); }, QString(), QString()};
    QStringList installed;
    std::optional<QString> defaultVoice;
    bool removeResult = true;
    std::shared_ptr<Gate> downloadGate = std::make_shared<Gate>();
    QStringList calls;
    // The actions due after the status lifetime, run by the test.
    QList<std::function<void()>> later;
    // Declared last and therefore destroyed first, while the catalogue it points to and the
    // members its operations use still exist.
    std::unique_ptr<TtsVoiceSelectionState> state;

    // The operations capture this object, so a VoicePage must stay in place for as long as its
    // state lives.
    TtsVoiceSelectionContext context()
    {
        TtsVoiceSelectionContext c;
        c.preferences = prefs;
        c.service = engine;
        c.catalogue = &catalogue;
        // A fixed locale makes the "system" language mean US English on any machine.
        c.deviceLocale = [] { return QStringLiteral("en_US"); };
        // No timer is started: the delay is checked and the action put aside, so tests can see the
        // status both before and after its lifetime without waiting two seconds.
        c.later = [this](std::chrono::milliseconds delay, QObject *, std::function<void()> action) {
            EXPECT_EQ(delay, 2000ms);
            later.append(std::move(action));
        };
        c.piper.listInstalledVoices = [this]() -> QCoro::Task<QStringList> { co_return QStringList(installed); };
        c.piper.downloadVoice = [this](QString id, std::function<void(double)> progress) -> QCoro::Task<bool> {
            calls << QStringLiteral("download ") + id;
            // Reported before the first suspension, so the page has a percentage as soon as the
            // download has been started: 0.456 is 45.6 percent and shows as 46.
            progress(0.456);
            auto gate = downloadGate;
            co_await gate->wait();
            progress(1.0);
            co_return true;
        };
        // The voice is kept as well as logged, so getDefaultVoice gives back what was set last.
        c.piper.setDefaultVoice = [this](QString id) -> QCoro::Task<> {
            calls << QStringLiteral("default ") + id;
            defaultVoice = id;
            co_return;
        };
        c.piper.getDefaultVoice = [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(defaultVoice); };
        // Success does not change the installed list, and a finished download does not either.
        // Rows that change afterwards therefore show what the page itself keeps track of.
        c.piper.removeVoice = [this](QString id) -> QCoro::Task<bool> {
            calls << QStringLiteral("remove ") + id;
            co_return removeResult;
        };
        return c;
    }
    // The current voice is what the page's opener passes in. The returned reference is valid until
    // the next open(), which replaces the state.
    TtsVoiceSelectionState &open(const QString &provider, const QString &language = QStringLiteral("en"),
                                 std::optional<QString> current = std::nullopt)
    {
        state = std::make_unique<TtsVoiceSelectionState>(context(), provider, current, language);
        EXPECT_TRUE(runUntil([&] { return !state->isLoading(); }));
        return *state;
    }
    std::optional<QString> stored(const QString &key) { return await(prefs->read(key)); }
    void runLater()
    {
        // The list is emptied before the actions run, so an action that schedules another one adds
        // to the new list and not to the one being walked.
        const auto due = std::exchange(later, {});
        for (const auto &action : due)
            action();
    }
};

TEST(TtsVoiceSelection, ListsTheVoicesOfTheInterfaceLanguage)
{
    // The order is deliberately not alphabetical in effect: en_us comes before en, and the
    // expected lists keep the engine's order.
    const QList<TTSVoiceRef> voices{voice("de", "de"),         voice("de_de", "de_DE"), voice("de_at", "de-AT"),
                                    voice("en_us", "en_US"),   voice("en", "en"),       voice("en_gb", "en_GB"),
                                    voice("varies", "varies"), voice("unknown", "unknown"), voice("blank", "")};
    struct Case {
        const char *language;
        QStringList listed;
    };
    // German takes "de" and "de_DE" but not "de-AT", while each English setting takes all three
    // English voices. "system" follows the device locale, en_US. Voices marked varies, unknown or
    // blank are not listed for any of these languages, and pt-BR matches nothing, which gives the
    // empty state.
    const std::vector<Case> cases{{"de", {"de", "de_de"}},
                                  {"system", {"en_us", "en", "en_gb"}},
                                  {"en_GB", {"en_us", "en", "en_gb"}},
                                  {"en_US", {"en_us", "en", "en_gb"}},
                                  {"pt-BR", {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        VoicePage page;
        page.engine->voices = voices;
        TtsVoiceSelectionState &s = page.open(QStringLiteral("openai"), QString::fromLatin1(c.language));
        EXPECT_EQ(s.listedVoiceIds(), c.listed);
        EXPECT_EQ(s.isEmpty(), c.listed.isEmpty());
    }
}

TEST(TtsVoiceSelection, TheModelFilterNarrowsTheListUntilAllModelsIsChosen)
{
    VoicePage page;
    // The second model has blanks and capitals, voice d has no model, and voice f belongs to
    // another language. Together they cover the clean-up of model names, voices without a model,
    // and models that the current language lacks.
    page.engine->voices = {voice("a", "en", QStringLiteral("tts-1")), voice("b", "en", QStringLiteral(" TTS-1-hd ")),
                           voice("c", "en", QStringLiteral("tts-1")), voice("d", "en"),
                           voice("f", "fr", QStringLiteral("gpt_4o-mini"))};
    TtsVoiceSelectionState &s = page.open(QStringLiteral("openai"));
    QStringList labels;
    for (const QVariant &option : s.modelOptions())
        labels << option.toMap()["value"].toString() + "=" + option.toMap()["label"].toString();
    // The entry for all models comes first and the others are sorted. The two tts-1 voices give
    // one option, " TTS-1-hd " becomes tts-1-hd, and the French voice's model is offered as well.
    EXPECT_EQ(labels, (QStringList{"__all_models__=All models", "gpt_4o-mini=Gpt 4o Mini", "tts-1=Tts 1",
                                   "tts-1-hd=Tts 1 Hd"}));
    EXPECT_EQ(s.modelFilter(), QStringLiteral("__all_models__"));
    s.chooseModelFilter(QStringLiteral("tts-1"));
    // The filter compares whole names: voice b with tts-1-hd is not taken for tts-1, and voice d
    // without a model drops out.
    EXPECT_EQ(s.listedVoiceIds(), (QStringList{"a", "c"}));
    s.chooseModelFilter(QStringLiteral("__all_models__"));
    EXPECT_EQ(s.listedVoiceIds(), (QStringList{"a", "b", "c", "d"}));
    // A model that no voice of this language has: the empty state, without the filter.
    s.chooseModelFilter(QStringLiteral("gpt_4o-mini"));
    EXPECT_TRUE(s.isEmpty());
    EXPECT_TRUE(s.modelOptions().isEmpty());

    // Hyphens and underscores separate words, and each word gets a capital: eleven_multilingual_v2
    // becomes "Eleven Multilingual V2". A name of separators alone has no words and is returned
    // unchanged.
    const std::vector<std::pair<QString, QString>> names{
        {"tts-1-hd", "Tts 1 Hd"}, {"__", "__"}, {"eleven_multilingual_v2", "Eleven Multilingual V2"}, {"kokoro", "Kokoro"}};
    for (const auto &[model, name] : names)
        EXPECT_EQ(formatVoiceModelName(model), name) << model.toStdString();
}

TEST(TtsVoiceSelection, AnEngineWithoutDownloadsOffersEveryVoiceAndStoresTheChoice)
{
    VoicePage page;
    page.engine->voices = {voice("alloy", "en", QStringLiteral("tts-1"), "English", QStringLiteral("Neutral")),
                           voice("nova", "en", std::nullopt, "varies")};
    // Nothing is stored yet, so the voice passed by the opener is the selected one.
    TtsVoiceSelectionState &s = page.open(QStringLiteral("openai"), QStringLiteral("en"), QStringLiteral("nova"));
    for (const QVariantMap &row : s.voices()->rows()) {
        EXPECT_TRUE(row["tappable"].toBool());
        EXPECT_EQ(row["downloadAction"].toString(), QString());
    }
    // Language, description and model are joined with bars. For nova the language display "varies"
    // is left out and the other two are absent, so its subtitle is empty.
    EXPECT_EQ(s.voices()->row("alloy")["subtitle"].toString(), QStringLiteral("English | Neutral | model: tts-1"));
    EXPECT_EQ(s.voices()->row("nova")["subtitle"].toString(), QString());
    EXPECT_TRUE(s.voices()->row("nova")["selected"].toBool());

    await(s.selectDefault(QStringLiteral("alloy")));
    EXPECT_EQ(s.selectedVoiceId(), QStringLiteral("alloy"));
    // The catalogue names the engine's keys.
    EXPECT_EQ(page.stored(QStringLiteral("tts_openai_voice")), QStringLiteral("alloy"));
    // The model stored is that of the chosen voice, so voice and model stay a matching pair.
    EXPECT_EQ(page.stored(QStringLiteral("tts_openai_model")), QStringLiteral("tts-1"));
    // None of the logged on-device operations may run for an engine without downloads.
    EXPECT_TRUE(page.calls.isEmpty());

    // A stored choice wins over the opener's when the page opens again.
    VoicePage again;
    again.engine->voices = page.engine->voices;
    // Both pages share one storage object, so the second finds what the first wrote.
    again.prefs = page.prefs;
    EXPECT_EQ(again.open(QStringLiteral("openai"), QStringLiteral("en"), QStringLiteral("nova")).selectedVoiceId(),
              QStringLiteral("alloy"));
}

TEST(TtsVoiceSelection, DownloadingAnOnDeviceVoiceShowsProgressAndChoosesIt)
{
    VoicePage page;
    page.engine->downloads = true;
    page.engine->voices = {voice("en_US-amy-medium", "en_US"), voice("en_US-ryan-high", "en_US")};
    page.installed = {QStringLiteral("en_US-ryan-high")};
    TtsVoiceSelectionState &s = page.open(QStringLiteral("piper"));
    EXPECT_EQ(s.title(), QStringLiteral("Manage Piper Voice Output Voices"));
    EXPECT_FALSE(s.voices()->row("en_US-amy-medium")["tappable"].toBool());
    EXPECT_EQ(s.voices()->row("en_US-amy-medium")["downloadAction"].toString(), QStringLiteral("download"));
    EXPECT_EQ(s.voices()->row("en_US-ryan-high")["downloadAction"].toString(), QStringLiteral("delete"));
    // The voice is not installed, so the tap must leave the selection empty.
    s.tapVoice(QStringLiteral("en_US-amy-medium"));
    EXPECT_FALSE(s.selectedVoiceId().has_value());

    // Returns while the gate still holds the download, which is why the progress row can be
    // checked right below.
    s.downloadVoice(QStringLiteral("en_US-amy-medium"));
    EXPECT_EQ(s.statusOf(QStringLiteral("en_US-amy-medium")), QStringLiteral("Downloading 46%"));
    EXPECT_EQ(s.voices()->row("en_US-amy-medium")["downloadAction"].toString(), QStringLiteral("progress"));
    page.downloadGate->open = true;
    ASSERT_TRUE(runUntil([&] { return s.statusOf(QStringLiteral("en_US-amy-medium")) == QStringLiteral("Downloaded successfully"); }));
    // The success status can show before the action that clears it has been queued, so the test
    // waits for both; otherwise runLater() might find nothing to run.
    ASSERT_TRUE(runUntil([&] { return !page.later.isEmpty(); }));
    EXPECT_EQ(s.selectedVoiceId(), QStringLiteral("en_US-amy-medium"));
    EXPECT_EQ(page.stored(QStringLiteral("tts_voice_piper")), QStringLiteral("en_US-amy-medium"));
    // The scripted installed list still lacks this voice, so the delete button comes from the
    // page's own record of the download.
    EXPECT_EQ(s.voices()->row("en_US-amy-medium")["downloadAction"].toString(), QStringLiteral("delete"));
    EXPECT_TRUE(s.voices()->row("en_US-amy-medium")["selected"].toBool());
    page.runLater();
    EXPECT_EQ(s.statusOf(QStringLiteral("en_US-amy-medium")), QString());
    // The status took the subtitle's place. This voice has no display language, description or
    // model, so nothing is left once the status is gone.
    EXPECT_EQ(s.voices()->row("en_US-amy-medium")["subtitle"].toString(), QString());
}

TEST(TtsVoiceSelection, RemovingTheDefaultOnDeviceVoiceForgetsTheStoredChoice)
{
    VoicePage page;
    page.engine->downloads = true;
    page.engine->voices = {voice("en_US-amy-medium", "en_US"), voice("en_US-ryan-high", "en_US")};
    page.installed = {QStringLiteral("en_US-amy-medium"), QStringLiteral("en_US-ryan-high")};
    // The choice is set in both places, as the engine's default and as the stored preference.
    page.defaultVoice = QStringLiteral("en_US-amy-medium");
    await(page.prefs->write(QStringLiteral("tts_voice_piper"), QStringLiteral("en_US-amy-medium")));
    TtsVoiceSelectionState &s = page.open(QStringLiteral("piper"));
    EXPECT_EQ(s.selectedVoiceId(), QStringLiteral("en_US-amy-medium"));

    // Another voice: the choice stays.
    await(s.remove(QStringLiteral("en_US-ryan-high")));
    EXPECT_EQ(page.stored(QStringLiteral("tts_voice_piper")), QStringLiteral("en_US-amy-medium"));
    EXPECT_EQ(s.statusOf(QStringLiteral("en_US-ryan-high")), QStringLiteral("Removed successfully"));

    // A failed removal changes the status only: the voice stays selected, and the next attempt
    // starts from the same state.
    page.removeResult = false;
    await(s.remove(QStringLiteral("en_US-amy-medium")));
    EXPECT_EQ(s.statusOf(QStringLiteral("en_US-amy-medium")), QStringLiteral("Remove failed"));
    EXPECT_EQ(s.selectedVoiceId(), QStringLiteral("en_US-amy-medium"));

    page.removeResult = true;
    await(s.remove(QStringLiteral("en_US-amy-medium")));
    // The key is gone, not set to an empty text, so the next opening finds no stored choice.
    EXPECT_EQ(page.stored(QStringLiteral("tts_voice_piper")), std::nullopt);
    EXPECT_FALSE(s.selectedVoiceId().has_value());
    EXPECT_EQ(s.voices()->row("en_US-amy-medium")["downloadAction"].toString(), QStringLiteral("download"));
    page.runLater();
    EXPECT_EQ(s.statusOf(QStringLiteral("en_US-amy-medium")), QString());
}

TEST(TtsVoiceSelection, APreviewSpeaksThePromptInTheVoicesLanguageUntilStopped)
{
    VoicePage page;
    page.engine->voices = {voice("hans", "de"), voice("any", "varies")};
    TtsVoiceSelectionState &s = page.open(QStringLiteral("system"), QStringLiteral("de"));
    EXPECT_EQ(s.title(), QStringLiteral("System Voices"));
    s.playSample(QStringLiteral("hans"));
    // The gate holds the preview, so the row is still marked when playSample has returned.
    EXPECT_TRUE(s.voices()->row("hans")["previewing"].toBool());
    ASSERT_EQ(page.engine->previews.size(), 1);
    // The prompt is looked up in German, the language of the voice, and follows the voice id after
    // the bar.
    EXPECT_EQ(page.engine->previews[0],
              QStringLiteral("hans|") + i18n::tr(QStringLiteral("voicePreviewPrompt"), QStringLiteral("de")));
    s.stopPreview();
    // Stopping opens the gate, but the preview coroutine has to resume before the mark goes, so
    // the test waits for it.
    ASSERT_TRUE(runUntil([&] { return !s.voices()->row("hans")["previewing"].toBool(); }));
    EXPECT_EQ(page.engine->stops, 1);
}

TEST(TtsVoiceSelection, Titles)
{
    // Known keys get their display name whatever their case; other keys keep the spelling passed
    // in. The titles are the same English texts although the language is "ar".
    const std::vector<std::pair<QString, QString>> titles{
        {"system", "System Voices"}, {"OpenAI", "OpenAI Voices"}, {"deepinfra", "DeepInfra Voices"},
        {"edenai", "Eden AI Voices"}, {"openrouter", "openrouter Voices"}, {"vovovuz", "vovovuz Voices"}};
    for (const auto &[provider, title] : titles)
        EXPECT_EQ(ttsVoiceListTitle(provider, QStringLiteral("ar")), title) << provider.toStdString();
}

} // namespace
} // namespace zolvi
