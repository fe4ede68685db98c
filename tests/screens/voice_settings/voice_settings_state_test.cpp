/*
 * Runs the voice settings state against an in-memory store, without a window. Page seeds the
 * store, builds the state, waits until it has loaded and its writes have settled, and then the
 * tests compare what the state shows with the text that was stored. ObservedStorage sits under the
 * state to record writes and to fail on demand, while Page's own seeding and checking go round it.
 * The cases cover resolving stored providers, unreadable or refused storage, the separate choices
 * of the two modes, slider rounding and labels, and where each configuration button leads.
 */
#include "screens/voice_settings/voice_settings_state.h"

#include "storage/in_memory_key_value_storage.h"
#include "support/await.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QSignalSpy>

#include <memory>

namespace zolvi {
namespace {

using test::await;
using test::runUntil;

const QString kTts = QStringLiteral("tts_service_type");
const QString kTtsLow = QStringLiteral("tts_service_type_low_data");
const QString kStt = QStringLiteral("stt_default_provider");
const QString kSttLow = QStringLiteral("stt_lowdata_provider");

// A store that counts writes and can refuse them or fail reads of one key.
class ObservedStorage : public InMemoryKeyValueStorage {
public:
    // Neither override is a coroutine: each hands back the base class's task. The exception is
    // therefore thrown by the call itself, before there is a task to await.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (key == failingRead)
            throw FileSystemException(QStringLiteral("Cannot read the settings file"), QStringLiteral("settings.json"));
        return InMemoryKeyValueStorage::read(key);
    }
    QCoro::Task<> write(QString key, std::optional<QString> value) override
    {
        if (refuseWrites)
            throw FileSystemException(QStringLiteral("Cannot write the settings file"), QStringLiteral("settings.json"));
        // Recorded only after the refusal check, so a refused write leaves no trace here. Keys
        // stay in call order and repeats are kept, which lets tests compare the whole list.
        written.append(key);
        return InMemoryKeyValueStorage::write(key, value);
    }
    QString failingRead;
    bool refuseWrites = false;
    QStringList written;
};

// The state's callbacks capture this Page, so it must not be moved or copied while a state is
// open. The state is the last member and is therefore destroyed first, when the store and the
// counters it still reaches are alive; its end increments systemStops.
struct Page {
    std::shared_ptr<ObservedStorage> prefs = std::make_shared<ObservedStorage>();
    bool cloud = false;
    bool whisper = true;
    int systemStops = 0;
    QStringList ttsCalls;
    QStringList sttCalls;
    std::unique_ptr<VoiceSettingsState> state;

    void store(const QMap<QString, QString> &values)
    {
        // The qualified call skips the override, so seeded values never appear in written and are
        // stored even when refuseWrites is set.
        for (auto it = values.begin(); it != values.end(); ++it)
            await(prefs->InMemoryKeyValueStorage::write(it.key(), it.value()));
    }
    VoiceSettingsContext context()
    {
        VoiceSettingsContext c;
        c.preferences = prefs;
        // Both flags are read when the state asks, not when the context is built, so a test has to
        // set them before open().
        c.cloudEnabled = [this]() -> QCoro::Task<bool> { co_return cloud; };
        c.whisperSupported = [this]() -> QCoro::Task<bool> { co_return whisper; };
        c.stopSystemSpeech = [this] { ++systemStops; };
        return c;
    }
    // The settings screen's form (embedded, both callbacks) or voice chat's (neither).
    VoiceSettingsState &open(bool withCallbacks)
    {
        VoiceSettingsState::ConfigCallback tts, stt;
        if (withCallbacks) {
            tts = [this](const QString &key) { ttsCalls << key; };
            stt = [this](const QString &key) { sttCalls << key; };
        }
        // Assigning here destroys any state opened earlier on the same Page.
        state = std::make_unique<VoiceSettingsState>(context(), QStringLiteral("en"), withCallbacks, withCallbacks,
                                                     tts, stt);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. Being loaded is not enough for the tests: settle() then lets the
        // write-backs finish, so that written is complete when they look at it.
        EXPECT_TRUE(runUntil([&] { return state->isLoaded(); }));
        await(state->settle());
        return *state;
    }
    // Reads through the base class, so a check of the store is not affected by failingRead.
    std::optional<QString> stored(const QString &key) { return await(prefs->InMemoryKeyValueStorage::read(key)); }
};

// Takes the "value" entry of each option map in list order; an option without one gives an empty
// string.
QStringList values(const QVariantList &options)
{
    QStringList out;
    for (const QVariant &option : options)
        out << option.toMap().value(QStringLiteral("value")).toString();
    return out;
}

TEST(VoiceSettingsLoad, ResolvesTheFourProviderKeysAndWritesBackWhatDiffers)
{
    // One row is one start of the page: what the store holds, which services are available, what
    // must be shown and which keys must be written back.
    struct Case {
        const char *name;
        QMap<QString, QString> stored;
        bool cloud;
        bool whisper;
        QStringList shown; // normal tts, low-data tts, normal stt, low-data stt
        QStringList written;
    };
    // A provider that cannot be used is replaced and its key rewritten; a usable one is left
    // alone. In the row without whisper support, both output choices stay, the normal input
    // "whisper" becomes "openrouter", and the unset low-data input becomes "openrouter" too
    // instead of its usual "whisper", so just the two input keys are written. Stored "system" is
    // valid for output but not for input, where it gives "openrouter" in both modes.
    const std::vector<Case> cases{
        {"nothing stored", {}, false, true, {"openrouter", "system", "openrouter", "whisper"}, {kTts, kTtsLow, kStt, kSttLow}},
        {"edenai everywhere",
         {{kTts, "edenai"}, {kTtsLow, "edenai"}, {kStt, "edenai"}, {kSttLow, "edenai"}}, false, true,
         {"openrouter", "system", "openrouter", "whisper"}, {kTts, kTtsLow, kStt, kSttLow}},
        {"product cloud while it is off",
         {{kTts, "vovovuz"}, {kTtsLow, "vovovuz"}, {kStt, "vovovuz"}, {kSttLow, "vovovuz"}}, false, true,
         {"openrouter", "system", "openrouter", "whisper"}, {kTts, kTtsLow, kStt, kSttLow}},
        {"product cloud while it is on",
         {{kTts, "vovovuz"}, {kTtsLow, "vovovuz"}, {kStt, "vovovuz"}, {kSttLow, "vovovuz"}}, true, true,
         {"vovovuz", "vovovuz", "vovovuz", "vovovuz"}, {}},
        {"system voice input",
         {{kTts, "piper"}, {kTtsLow, "openai"}, {kStt, "system"}, {kSttLow, "system"}}, false, true,
         {"piper", "openai", "openrouter", "openrouter"}, {kStt, kSttLow}},
        {"whisper where it is unsupported",
         {{kTts, "deepinfra"}, {kTtsLow, "system"}, {kStt, "whisper"}}, false, false,
         {"deepinfra", "system", "openrouter", "openrouter"}, {kStt, kSttLow}},
        {"choices kept", {{kTts, "openai"}, {kTtsLow, "piper"}, {kStt, "mistral"}, {kSttLow, "assemblyai"}}, false, true,
         {"openai", "piper", "mistral", "assemblyai"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Page for each row, so neither the store nor the write record carries over.
        Page page;
        page.cloud = c.cloud;
        page.whisper = c.whisper;
        page.store(c.stored);
        VoiceSettingsState &s = page.open(false);
        EXPECT_EQ((QStringList{s.normalTtsProvider(), s.lowDataTtsProvider(), s.normalSttProvider(), s.lowDataSttProvider()}),
                  c.shown);
        // The comparison includes order: normal output, low-data output, normal input, low-data
        // input. An empty list means that loading wrote nothing at all.
        EXPECT_EQ(page.prefs->written, c.written);
        // From then on the store holds what the page shows.
        EXPECT_EQ((QStringList{page.stored(kTts).value_or("-"), page.stored(kTtsLow).value_or("-"),
                               page.stored(kStt).value_or("-"), page.stored(kSttLow).value_or("-")}),
                  c.shown);
        // The product cloud is offered in both lists exactly while it is on.
        EXPECT_EQ(values(s.sttOptions()).contains(QStringLiteral("vovovuz")), c.cloud);
        EXPECT_EQ(values(s.ttsOptions()).contains(QStringLiteral("vovovuz")), c.cloud);
        EXPECT_EQ(values(s.sttOptions()).contains(QStringLiteral("whisper")), c.whisper);
    }
}

TEST(VoiceSettingsLoad, ShowsStoredValuesWithoutRewritingUnreadableOnes)
{
    // "fast" is not a number and shows as the normal rate 1.0. 9000 ms would be 9 s but shows as
    // 3.5. Both texts must still be in the store after loading, unlike the provider keys, which
    // are corrected there.
    Page page;
    page.store({{"tts_rate", "fast"}, {"tts_volume", "0.4"}, {"voice_vad_silence_timeout_ms", "9000"},
                {"vad_noise_floor_boost", "2.6"}, {"tts_voice", "alloy"}, {"voice_low_data_mode", "true"}});
    VoiceSettingsState &s = page.open(false);
    EXPECT_EQ(s.speechRate(), 1.0);
    EXPECT_EQ(s.volume(), 0.4);
    EXPECT_EQ(s.silenceTimeoutSeconds(), 3.5);
    EXPECT_EQ(s.noiseFloorBoost(), 2.6);
    EXPECT_EQ(s.currentVoice(), QStringLiteral("alloy"));
    EXPECT_TRUE(s.lowDataMode());
    EXPECT_EQ(page.stored(QStringLiteral("tts_rate")), QStringLiteral("fast"));
    EXPECT_EQ(page.stored(QStringLiteral("voice_vad_silence_timeout_ms")), QStringLiteral("9000"));

    // Moving a slider shows the value and stores its text form.
    s.setSilenceTimeout(2.3000000000000003);
    // The arguments carry the rounding noise that adding up slider steps produces.
    // 2.3000000000000003 s must become 2.3 and be stored as the whole milliseconds "2300";
    // 0.7000000000000001 must be stored as "0.7".
    s.setSpeechRate(0.3 + 0.1 * 7);
    s.setVolume(0.7000000000000001);
    s.setNoiseFloorBoost(1.9000000000000001);
    await(s.settle());
    // EXPECT_EQ compares doubles exactly, so the state itself has to hold the rounded value;
    // rounding the stored text alone would fail here.
    EXPECT_EQ(s.silenceTimeoutSeconds(), 2.3);
    EXPECT_EQ(page.stored(QStringLiteral("voice_vad_silence_timeout_ms")), QStringLiteral("2300"));
    EXPECT_EQ(page.stored(QStringLiteral("tts_rate")), QStringLiteral("1.0"));
    EXPECT_EQ(page.stored(QStringLiteral("tts_volume")), QStringLiteral("0.7"));
    EXPECT_EQ(page.stored(QStringLiteral("vad_noise_floor_boost")), QStringLiteral("1.9"));
}

// One failing key stops the whole load: the state stays unloaded, shows its default providers and
// writes none of them. Writing them would replace the user's choices with defaults after a passing
// read error.
TEST(VoiceSettingsLoad, AFailedReadIsLoggedAndNothingIsWritten)
{
    Page page;
    page.prefs->failingRead = QStringLiteral("tts_voice");
    // Built by hand because open() expects the state to become loaded, which does not happen here.
    // settle() must still finish.
    page.state = std::make_unique<VoiceSettingsState>(page.context(), QStringLiteral("en"), false, false, nullptr, nullptr);
    await(page.state->settle());
    EXPECT_FALSE(page.state->isLoaded());
    EXPECT_EQ(page.state->normalTtsProvider(), QStringLiteral("openrouter"));
    EXPECT_EQ(page.state->lowDataTtsProvider(), QStringLiteral("system"));
    EXPECT_TRUE(page.prefs->written.isEmpty());
}

TEST(VoiceSettingsChoices, ACardsDropDownsChangeOnlyItsModeAndTheActiveModeIsStored)
{
    Page page;
    VoiceSettingsState &s = page.open(false);
    // Opening on an empty store has just written the four default providers; they are dropped so
    // that the list below holds only the choices made here.
    page.prefs->written.clear();
    // The second argument picks the mode, true being low data. Changing the low-data card must not
    // make that mode active, which setActiveMode() does separately.
    s.setSttProvider(QStringLiteral("deepinfra"), true);
    s.setTtsProvider(QStringLiteral("piper"), true);
    EXPECT_FALSE(s.lowDataMode());
    EXPECT_EQ(s.lowDataSttProvider(), QStringLiteral("deepinfra"));
    EXPECT_EQ(s.normalSttProvider(), QStringLiteral("openrouter"));
    EXPECT_EQ(s.lowDataTtsProvider(), QStringLiteral("piper"));
    EXPECT_EQ(s.normalTtsProvider(), QStringLiteral("openrouter"));
    s.setActiveMode(true);
    await(s.settle());
    EXPECT_TRUE(s.lowDataMode());
    // Writes arrive in the order of the setter calls, and neither normal-mode key is among them.
    EXPECT_EQ(page.prefs->written, (QStringList{kSttLow, kTtsLow, QStringLiteral("voice_low_data_mode")}));
    EXPECT_EQ(page.stored(kSttLow), QStringLiteral("deepinfra"));
    EXPECT_EQ(page.stored(QStringLiteral("voice_low_data_mode")), QStringLiteral("true"));

    // A store that cannot write: the page keeps the choices it shows.
    page.prefs->refuseWrites = true;
    // Every write now throws inside the store. The setters and settle() must not let that out, and
    // the shown values must not fall back to the stored ones.
    s.setTtsProvider(QStringLiteral("openai"), false);
    s.setActiveMode(false);
    s.resetVadDefaults();
    await(s.settle());
    EXPECT_EQ(s.normalTtsProvider(), QStringLiteral("openai"));
    EXPECT_FALSE(s.lowDataMode());
}

TEST(VoiceSettingsChoices, ResetWritesTheFiveDetectionDefaults)
{
    // All five stored values differ from the defaults, so a key that the reset forgets shows up as
    // a mismatch.
    Page page;
    page.store({{"vad_positive_threshold", "0.9"}, {"vad_negative_threshold", "0.1"}, {"vad_min_speech_frames", "3"},
                {"vad_noise_floor_boost", "2.8"}, {"voice_vad_silence_timeout_ms", "500"}});
    VoiceSettingsState &s = page.open(false);
    EXPECT_EQ(s.silenceTimeoutSeconds(), 0.5);
    s.resetVadDefaults();
    // Checked before settle(): the shown values change within the call and do not wait for the
    // store.
    EXPECT_EQ(s.silenceTimeoutSeconds(), 1.8);
    EXPECT_EQ(s.noiseFloorBoost(), 1.8);
    await(s.settle());
    // The text form counts, not just the number: thresholds keep two decimals ("0.70"), the boost
    // one, and the 1.8 s pause is stored as "1800" ms.
    const QMap<QString, QString> expected{{"vad_positive_threshold", "0.70"}, {"vad_negative_threshold", "0.40"},
                                          {"vad_min_speech_frames", "8"}, {"vad_noise_floor_boost", "1.8"},
                                          {"voice_vad_silence_timeout_ms", "1800"}};
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(page.stored(it.key()), it.value()) << it.key().toStdString();
}

// Rates have two decimals, seconds and boost one, and volume is a whole percentage:
// 0.7000000000000001 gives "70%", with no trace of the rounding noise.
TEST(VoiceSettingsChoices, SliderLabels)
{
    Page page;
    VoiceSettingsState &s = page.open(false);
    EXPECT_EQ(s.rateLabel(1.0), QStringLiteral("1.00x"));
    EXPECT_EQ(s.rateLabel(0.3), QStringLiteral("0.30x"));
    EXPECT_EQ(s.volumeLabel(0.7000000000000001), QStringLiteral("70%"));
    EXPECT_EQ(s.volumeLabel(0.0), QStringLiteral("0%"));
    EXPECT_EQ(s.secondsLabel(0.5), QStringLiteral("0.5s"));
    EXPECT_EQ(s.secondsLabel(2.3000000000000003), QStringLiteral("2.3s"));
    EXPECT_EQ(s.boostLabel(3.0), QStringLiteral("3.0x"));
}

TEST(VoiceSettingsConfiguration, TheVoiceInputButtonByProvider)
{
    using A = SttConfigAction;
    // The two results are for a page opened with a callback and for one without; whisper says
    // whether local recognition is supported.
    struct Case {
        const char *provider;
        bool whisper;
        A withCallback;
        A without;
    };
    // Providers that lead to the information sheet do so even when a callback exists. For the
    // others a callback comes first; without one, whisper opens its own screen if supported and
    // the rest open the model list. Keys are matched by case: "Mistral" is not "mistral" and gives
    // no action.
    const std::vector<Case> cases{
        {"whisper", true, A::callback, A::whisperScreen},
        {"whisper", false, A::callback, A::modelScreen}, // runs as OpenRouter there
        {"openai", true, A::infoSheet, A::infoSheet},
        {"mistral", true, A::infoSheet, A::infoSheet},
        {"vovovuz", true, A::infoSheet, A::infoSheet},
        {"openrouter", true, A::callback, A::modelScreen},
        {"system", true, A::callback, A::modelScreen},
        {"deepinfra", true, A::callback, A::modelScreen},
        {"edenai", true, A::callback, A::modelScreen},
        {"assemblyai", true, A::callback, A::modelScreen},
        {"Mistral", true, A::none, A::none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.provider);
        EXPECT_EQ(sttConfigAction(QString::fromLatin1(c.provider), c.whisper, true), c.withCallback);
        EXPECT_EQ(sttConfigAction(QString::fromLatin1(c.provider), c.whisper, false), c.without);
    }
}

TEST(VoiceSettingsConfiguration, ButtonsCallTheOpenersCallbacksOrAskTheView)
{
    Page page;
    page.store({{kStt, "mistral"}, {kSttLow, "whisper"}, {kTts, "piper"}, {"tts_voice", "en_US-amy"}});
    VoiceSettingsState &embedded = page.open(true);
    QSignalSpy info(&embedded, &VoiceSettingsState::infoSheetRequested);
    // Mistral has no screen: the information sheet, also with a callback.
    embedded.showSttProviderConfig(false);
    // Fatal, because the next lines read the first recorded signal and need it to exist.
    ASSERT_EQ(info.count(), 1);
    EXPECT_EQ(info.at(0).at(0).toString(), QStringLiteral("mistral Voice Input Configuration"));
    EXPECT_EQ(info.at(0).at(1).toString(),
              QStringLiteral("Configure your mistral API key in the main Settings screen under the provider section."));
    embedded.showSttProviderConfig(true);
    embedded.showTtsProviderConfig(false);
    embedded.showTtsProviderConfig(true);
    // Only whisper reached the input callback, so the mistral click did not call it as well. The
    // "system" in the output list is the default of the low-data mode, for which nothing was
    // stored.
    EXPECT_EQ(page.sttCalls, QStringList{QStringLiteral("whisper")});
    EXPECT_EQ(page.ttsCalls, (QStringList{QStringLiteral("piper"), QStringLiteral("system")}));

    // Voice chat's page has no callbacks: it asks its view to open the screens.
    Page chat;
    // Must be on before open(): otherwise loading would replace the stored product cloud with
    // "openrouter", and the first button would ask for the model list instead of the sheet.
    chat.cloud = true;
    chat.store({{kStt, "vovovuz"}, {kSttLow, "assemblyai"}, {kTts, "openai"}, {"tts_voice", "nova"}});
    VoiceSettingsState &own = chat.open(false);
    QSignalSpy ownInfo(&own, &VoiceSettingsState::infoSheetRequested);
    QSignalSpy models(&own, &VoiceSettingsState::openSttModelScreen);
    QSignalSpy voices(&own, &VoiceSettingsState::openTtsScreen);
    own.showSttProviderConfig(false);
    own.showSttProviderConfig(true);
    own.showTtsProviderConfig(false);
    ASSERT_EQ(ownInfo.count(), 1);
    // The product cloud appears under its display name, whereas mistral above appears under its
    // stored key.
    EXPECT_EQ(ownInfo.at(0).at(0).toString(), QStringLiteral("Zolvi AI Voice Input Configuration"));
    EXPECT_EQ(ownInfo.at(0).at(1).toString(), QStringLiteral("No configuration required."));
    ASSERT_EQ(models.count(), 1);
    EXPECT_EQ(models.at(0).at(0).toString(), QStringLiteral("assemblyai"));
    ASSERT_EQ(voices.count(), 1);
    // The request carries the provider and the current voice, so the view can open the voice list
    // without asking the state again.
    EXPECT_EQ(voices.at(0).at(0).toString(), QStringLiteral("openai"));
    EXPECT_EQ(voices.at(0).at(1).toString(), QStringLiteral("nova"));
}

TEST(VoiceSettingsLifecycle, TheSystemVoiceStopsWhenThePageGoes)
{
    Page page;
    page.open(false);
    EXPECT_EQ(page.systemStops, 0);
    // Destroying the state is what stops the speech, exactly once; the zero above shows that
    // opening the page does not.
    page.state.reset();
    EXPECT_EQ(page.systemStops, 1);
}

} // namespace
} // namespace zolvi
