// The voice catalogue, the engine kinds' keys and the factory's engine cache.
#include "services/speech/tts_cloud_services.h"
#include "services/speech/tts_openrouter_api_service.h"
#include "services/speech/tts_os_native_service.h"
#include "services/speech/tts_service_factory.h"
#include "services/speech/tts_voice_manager.h"
#include "services/speech/tts_vovovuz_service.h"
#include "storage/in_memory_key_value_storage.h"
#include "storage/provider_settings_repository.h"
#include "utils/bundled_assets.h"
#include "utils/exceptions.h"

#include "support/await.h"
#include "support/fake_auth_service.h"
#include "support/test_environment.h"

#include <QHash>

#include <gtest/gtest.h>

namespace zolvi {
namespace {

using test::await;

// The root of every expected built preview address. catalogue() hands it to the manager, and
// ParsesVoiceEntries composes its own addresses from the same constant, so changing the host here
// cannot make the two disagree.
const QString kAssets = QStringLiteral("https://assets.test");

// A catalogue over files given as text; the other providers' files are missing.
TTSVoiceManager catalogue(QHash<QString, QString> files)
{
    // The file table is captured by value: the tests call initialize() on the returned manager,
    // after the parameter of this function is gone, so a reference would dangle.
    return TTSVoiceManager([files](const QString &name) -> std::optional<QString> {
        // A missing file must be nullopt and not an empty text. QHash::value() would return a null
        // QString for an unknown name, which would read as a file that exists but holds nothing.
        if (!files.contains(name))
            return std::nullopt;
        return files.value(name);
    }, kAssets, QStringLiteral("https://proxy.test/api/tts"));
}

// QString::arg replaces every occurrence of the lowest marker, so one argument fills both places:
// meta("openai") gives provider "openai" and providerName "Name of openai".
QString meta(const char *provider)
{
    return QStringLiteral(R"({"provider": "%1", "providerName": "Name of %1"})").arg(QLatin1String(provider));
}

// Reading a key and writing a key are not inverse for every kind. The key of edenai is "edenai",
// yet reading "edenai" back gives osNative, so both directions are checked on their own.
TEST(TTSServiceType, KeysAndFromKey)
{
    struct Case {
        QString key;
        TTSServiceType expected;
    };
    // Matching is exact and case-sensitive: "openai" and "openaiAPI" both give openai, while
    // "OPENAI" and the empty key drop to osNative, the fallback for anything unknown. "pipeRAPI"
    // is in the table because its letters come close to a real key and must still fall through.
    const std::vector<Case> cases{
        {"system", TTSServiceType::osNative},     {"piper", TTSServiceType::piper},
        {"openai", TTSServiceType::openai},       {"openaiAPI", TTSServiceType::openai},
        {"openrouterAPI", TTSServiceType::openrouter}, {"deepinfraAPI", TTSServiceType::deepinfra},
        {"vovovuzAPI", TTSServiceType::vovovuz},  {"vovovuz", TTSServiceType::vovovuz},
        {"edenai", TTSServiceType::osNative},     {"edenaiAPI", TTSServiceType::osNative},
        {"System", TTSServiceType::osNative},     {"", TTSServiceType::osNative},
        {"OPENAI", TTSServiceType::osNative},     {"pipeRAPI", TTSServiceType::osNative},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ttsServiceTypeFromKey(c.key), c.expected) << c.key.toStdString();
    EXPECT_EQ(ttsServiceTypeKey(TTSServiceType::edenai), "edenai");
    EXPECT_EQ(ttsServiceTypeKey(TTSServiceType::osNative), "system");
    // Name and key are separate texts: the same kind is "osNative" by name but "system" by key, so
    // one cannot stand in for the other.
    EXPECT_EQ(ttsServiceTypeName(TTSServiceType::osNative), "osNative");
    EXPECT_EQ(ttsServiceDisplayName(TTSServiceType::vovovuz), "Zolvi AI");
}

// One load covers the whole parse: each entry leaves out or distorts different fields, the table
// checks what is filled in for them, and the later blocks check the merged metadata, the derived
// cloud list and the installed flags on the same loaded voices.
TEST(TTSVoiceManager, ParsesVoiceEntries)
{
    // Entry "a" is complete, "b" lacks the country but brings its own description and preview, "c"
    // has only a language family, and "d" has no usable language at all. Entry "e" has no language
    // object, so its supportedLanguages must serve, and its metadata block repeats a key that the
    // parser also sets.
    const QString openai = QStringLiteral(R"({
        "a": {"name": "A", "language": {"code": "en_US", "name_english": "English", "country_english": "United States"},
              "quality": "medium", "model": "tts-1", "key": "alloy"},
        "b": {"name": "B", "language": {"code": "en_US", "name_english": "English"}, "description": "Warm", "model": "tts-1",
              "preview": "voices/x/preview.mp3"},
        "c": {"name": "Cee", "language": {"code": "unknown", "family": "de"}, "model": "m"},
        "d": {"name": "D", "language": {"code": "unknown"}, "model": "m"},
        "e": {"name": "E", "supportedLanguages": ["unknown", "PT-br"], "model": "m", "archive_url": "https://dl.test/e.zip",
              "metadata": {"quality": "override", "apiVoiceId": "eee"}}
    })");
    // "p" carries an archive and a preview address on purpose, because the test later expects both
    // to be withheld. It also has no name, and its sherpa_format is an explicit null, which is not
    // the same as an absent key.
    const QString piper = QStringLiteral(R"({
        "p": {"language": {"code": "de_DE", "name_english": "German"}, "archive_url": "https://dl.test/p.tar",
              "preview": "https://dl.test/p.mp3", "sherpa_format": null}
    })");
    // A language code without an English name: the code "en" is kept, but the display text becomes
    // "Unknown" and is not derived from the code.
    const QString openrouter = QStringLiteral(R"({"r": {"language": {"code": "en"}, "model": "openai/gpt-audio-mini"}})");
    TTSVoiceManager voices = catalogue({{"assets/voices/openai_meta.json", meta("openai")},
                                        {"assets/voices/openai.json", openai},
                                        {"assets/voices/piper_meta.json", meta("piper")},
                                        {"assets/voices/piper.json", piper},
                                        {"assets/voices/openrouter_meta.json", meta("openrouter")},
                                        {"assets/voices/openrouter.json", openrouter}});
    voices.initialize();
    // The lists are compared in order. "vovovuz" appears although no file is given for it, since
    // its voices are derived from another provider's, and "deepinfra" is absent because its files
    // are missing.
    EXPECT_EQ(voices.providerKeys(), (QStringList{"openai", "openrouter", "piper", "vovovuz"}));

    struct Case {
        const char *provider;
        const char *id;
        QString language;
        QString languageDisplay;
        std::optional<QString> description;
        std::optional<QString> preview;
        bool requiresDownload;
    };
    const QString built = kAssets + QStringLiteral("/voices/openai/");
    // A built preview path is model, short language, voice. For "a" the key "alloy" replaces the
    // id and "en_US" is cut to "en", giving tts-1/en/alloy. For "c" the family "de" steps in for
    // "unknown". For "e" the "unknown" entry is skipped and "PT-br" becomes "pt", and the voice
    // part stays "e", not the apiVoiceId "eee". With no language left, "d" gets no address. The
    // description of "e" stays "standard quality" although its metadata says "override".
    const std::vector<Case> cases{
        {"openai", "a", "en_US", "English (United States)", "medium quality", built + "tts-1/en/alloy/preview.mp3", false},
        {"openai", "b", "en_US", "English", "Warm", "voices/x/preview.mp3", false},
        {"openai", "c", "unknown", "Unknown", "standard quality", built + "m/de/c/preview.mp3", false},
        {"openai", "d", "unknown", "Unknown", "standard quality", std::nullopt, false},
        {"openai", "e", "unknown", "Unknown", "standard quality", built + "m/pt/e/preview.mp3", true},
        {"piper", "p", "de_DE", "German", "standard quality", std::nullopt, true},
        {"openrouter", "r", "en", "Unknown", "standard quality", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const TTSVoiceRef voice = voices.findVoiceInProvider(QString::fromLatin1(c.provider), QString::fromLatin1(c.id));
        // ASSERT and not EXPECT, since the lines below dereference the voice. It ends the whole
        // test, so the cases after a missing voice are not run.
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->language, c.language);
        EXPECT_EQ(voice->languageDisplay, c.languageDisplay);
        EXPECT_EQ(voice->description, c.description);
        EXPECT_EQ(voice->previewUrl, c.preview);
        EXPECT_EQ(voice->requiresDownload, c.requiresDownload);
        EXPECT_FALSE(voice->isInstalled);
    }
    // On-device voices carry neither address; the null sherpa format is still copied.
    const TTSVoiceRef p = voices.findVoiceInProvider("piper", "p");
    EXPECT_EQ(p->downloadUrl, std::nullopt);
    // contains() is true for a key whose value is null, so this tells a copied null from a dropped
    // field. It also shows the key changing from sherpa_format to sherpaFormat.
    EXPECT_TRUE(p->metadata->contains("sherpaFormat"));
    // The entry's metadata is merged last.
    const TTSVoiceRef e = voices.findVoiceInProvider("openai", "e");
    // Comparing the dumped text checks the key order as well. "quality" is overwritten in place
    // and stays first, while the new "apiVoiceId" is appended at the end, which is what merging
    // last into an ordered object gives.
    EXPECT_EQ(json::dump(*e->metadata),
              R"({"quality":"override","numSpeakers":1,"supportedLanguages":["unknown","PT-br"],"apiVoiceId":"eee"})");
    EXPECT_EQ(e->downloadUrl, "https://dl.test/e.zip");
    EXPECT_EQ(voices.findVoiceInProvider("openai", "a")->toString(),
              "TTSVoiceMetadata(id: a, name: A, language: en_US, model: tts-1, speaker: null)");

    // The product cloud's list: "vovovuz-" ids, the source provider, the proxy address.
    const TTSProviderVoices *cloud = voices.getProviderVoices("vovovuz");
    ASSERT_NE(cloud, nullptr);
    // Five is the number of OpenAI entries above: the openrouter and piper voices are not taken
    // into the cloud list, although both providers were loaded.
    ASSERT_EQ(cloud->voices.size(), 5);
    for (const TTSVoiceRef &voice : cloud->voices) {
        EXPECT_TRUE(voice->id.startsWith("vovovuz-"));
        EXPECT_EQ(voice->metadataText("originalProvider"), "openai");
        // The built addresses of "a", "c" and "e" are not carried over to their cloud copies. Only
        // "b", which brought its own preview, may have one, so the check lets that id pass either
        // way.
        EXPECT_EQ(voice->previewUrl == std::nullopt || voice->id == "vovovuz-b", true) << voice->id.toStdString();
    }
    // The endpoint is the proxy address given to the manager with "/v1/audio/speech" appended, so
    // that address is passed without the version part.
    EXPECT_EQ(json::dump((*cloud->metadata)["apiEndpoint"]), R"("https://proxy.test/api/tts/v1/audio/speech")");
    // This lookup names no provider. The "vovovuz-" prefix keeps the copy apart from the original
    // "a", whose name it shares.
    EXPECT_EQ(voices.findVoiceById("vovovuz-a")->name, "A");

    // The argument is the complete set of installed ids, not an addition, so the empty call clears
    // the flag again. The reference p was taken before either call and still sees both changes,
    // which means the voice object is updated in place and holders need not look it up again.
    voices.syncInstalledVoices({"p"});
    EXPECT_TRUE(p->isInstalled);
    voices.syncInstalledVoices({});
    EXPECT_FALSE(p->isInstalled);
}

// The number 5 where a name text belongs is valid JSON of the wrong type. It costs the whole
// openai list, but neither deepinfra nor the derived cloud list.
TEST(TTSVoiceManager, ABadFileLeavesOnlyItsProviderOut)
{
    // The capture has to stand before initialize(), because the messages checked below are written
    // during the load.
    test::LogCapture log;
    TTSVoiceManager voices = catalogue({{"assets/voices/openai_meta.json", meta("openai")},
                                        {"assets/voices/openai.json", R"({"a": {"name": 5}})"},
                                        {"assets/voices/deepinfra_meta.json", meta("deepinfra")},
                                        {"assets/voices/deepinfra.json", R"({"k": {"name": "Kay", "modelId": "m/k"}})"}});
    voices.initialize();
    EXPECT_EQ(voices.providerKeys(), (QStringList{"deepinfra", "vovovuz"}));
    // The broken file is reported twice, with different texts: once while the provider is loaded
    // and once while the cloud list collects its sources.
    EXPECT_TRUE(log.contains("[TTSVoiceManager] Error loading openai voices: "));
    // The cloud list keeps the DeepInfra voices after the OpenAI file failed.
    EXPECT_TRUE(log.contains("[TTSVoiceManager] Error loading voices from openai: "));
    // The size is asserted because first() on an empty list is undefined. With openai out, the one
    // remaining source voice "k" becomes "vovovuz-k".
    ASSERT_EQ(voices.getProviderVoices("vovovuz")->voices.size(), 1);
    EXPECT_EQ(voices.getProviderVoices("vovovuz")->voices.first()->id, "vovovuz-k");
}

// This one reads the bundled asset files themselves, so an edit to the catalogue data can fail it
// without any code change.
TEST(TTSVoiceManager, BundledCatalogueLoadsEveryProvider)
{
    TTSVoiceManager voices([](const QString &name) { return assets::readText(name); }, kAssets, kAssets);
    voices.initialize();
    // With every file present the list also holds deepinfra and os_native, neither of which
    // ParsesVoiceEntries supplies, and the derived vovovuz list still comes last.
    EXPECT_EQ(voices.providerKeys(), (QStringList{"openai", "openrouter", "piper", "deepinfra", "os_native", "vovovuz"}));
    // The engines' default voice constants must equal the first entry of their catalogue file.
    // Reordering the file or changing a constant alone breaks this pairing.
    EXPECT_EQ(voices.getProviderVoices("openai")->voices.first()->id, TTSOpenAIAPIService::kDefaultVoice);
    EXPECT_EQ(voices.getProviderVoices("openrouter")->voices.first()->id, TTSOpenRouterAPIService::kDefaultVoice);
    // Each DeepInfra voice needs a modelId, because that engine takes its model from the catalogue
    // and sends no request for a voice without one.
    for (const TTSVoiceRef &voice : voices.getProviderVoices("deepinfra")->voices)
        EXPECT_TRUE(voice->metadataText("modelId")) << voice->id.toStdString();
}

// The factory is used through static functions, so its stores and cached engines outlive a single
// test. The fixture therefore resets it on both sides, while the stores below are new for each
// test because GoogleTest creates a fresh fixture object every time.
class TTSFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { TTSServiceFactory::setPlatform({}); }
    // Configuring with nulls takes this test's stores out of the factory, so the next test cannot
    // be handed an engine that was built on them.
    void TearDown() override
    {
        TTSServiceFactory::configure(nullptr, nullptr, nullptr);
        TTSServiceFactory::setPlatform({});
    }
    std::shared_ptr<InMemoryKeyValueStorage> storage = std::make_shared<InMemoryKeyValueStorage>();
    // The repository gets its own storage, separate from the preference store above, so provider
    // settings and preferences cannot overwrite each other.
    std::shared_ptr<ProviderSettingsRepository> repository =
        std::make_shared<ProviderSettingsRepository>(std::make_shared<InMemoryKeyValueStorage>());
    std::shared_ptr<test::FakeAuthService> auth = std::make_shared<test::FakeAuthService>();
};

TEST_F(TTSFactoryTest, NeedsStoresExceptForTheProductCloud)
{
    TTSServiceFactory::configure(nullptr, nullptr, nullptr);
    // Every kind except vovovuz is listed. That one is the exception in the test's name and is
    // made further down with the same null stores.
    for (const TTSServiceType type : {TTSServiceType::osNative, TTSServiceType::piper, TTSServiceType::openai,
                                      TTSServiceType::openrouter, TTSServiceType::deepinfra, TTSServiceType::edenai}) {
        // EXPECT_THROW would check only the type, and the message matters here too. ADD_FAILURE
        // records a missing exception without leaving the loop, so the remaining kinds are still
        // tried.
        try {
            TTSServiceFactory::getInstance(type);
            ADD_FAILURE() << "made without stores: " << ttsServiceTypeName(type).toStdString();
        } catch (const StateError &error) {
            EXPECT_EQ(error.message(),
                      "TTSServiceFactory.configure() must be called before creating services. Initialize with "
                      "ref.read(encryptedStorageProvider) and providerSettingsRepositoryProvider.");
        }
    }
    auto cloud = TTSServiceFactory::getVovovUZAPIInstance();
    // The engine is made even without an auth service and reports that it has none. The failure is
    // put off until it is asked to synthesise.
    EXPECT_FALSE(cloud->hasAuthService());
    // The preference store alone is enough for the on-device engine.
    TTSServiceFactory::configure(storage, nullptr, nullptr);
    EXPECT_NE(TTSServiceFactory::getPiperInstance(), nullptr);
    // The OpenAI engine also needs the provider settings repository, which is still null here, so
    // the preference store that satisfied Piper is not enough.
    EXPECT_THROW(TTSServiceFactory::getOpenAIAPIInstance(), StateError);
}

TEST_F(TTSFactoryTest, OneInstancePerKindUntilOtherStoresOrADispose)
{
    TTSServiceFactory::configure(storage, repository, auth);
    // The engines are compared by pointer. Holding them in local variables keeps the old objects
    // alive, so a new engine cannot land on a freed address and look like the old one.
    const auto system = TTSServiceFactory::getInstance(TTSServiceType::osNative);
    // edenai has no engine of its own and shares the cached system one, in line with its key being
    // read back as osNative.
    EXPECT_EQ(TTSServiceFactory::getInstance(TTSServiceType::edenai), system);
    const auto openai = TTSServiceFactory::getOpenAIAPIInstance();
    const auto cloud = TTSServiceFactory::getVovovUZAPIInstance();
    EXPECT_TRUE(cloud->hasAuthService());

    // Configuring again with the very same stores must keep the cache, otherwise a repeated call
    // would cut running engines off from their later callers.
    TTSServiceFactory::configure(storage, repository, auth);
    EXPECT_EQ(TTSServiceFactory::getOpenAIAPIInstance(), openai);
    EXPECT_EQ(TTSServiceFactory::getInstance(TTSServiceType::osNative), system);

    // Only the auth service differs, yet the OpenAI engine, which is not built on it, is replaced
    // too: a change in any of the stores empties the cache for other kinds as well.
    TTSServiceFactory::configure(storage, repository, std::make_shared<test::FakeAuthService>());
    EXPECT_NE(TTSServiceFactory::getOpenAIAPIInstance(), openai);

    // A holder disposed the product cloud's engine, which then refuses to speak: the next
    // caller gets a working one.
    const auto disposed = TTSServiceFactory::getVovovUZAPIInstance();
    await(disposed->dispose());
    EXPECT_EQ(await(disposed->probeAvailability()), "Service disposed");
    const auto fresh = TTSServiceFactory::getVovovUZAPIInstance();
    EXPECT_NE(fresh, disposed);
    // Only the disposed answer is ruled out. The fresh engine may still report another reason,
    // because this test does not sign the account in.
    EXPECT_NE(await(fresh->probeAvailability()), "Service disposed");
}

TEST(TTSOSNativeService, VoiceInfo)
{
    struct Case {
        QString name;
        QString locale;
        QString displayName;
        QString languageCode;
        QString languageDisplay;
    };
    // The locale wins when it is given, and otherwise the name is searched for one:
    // "com.apple.voice.compact.en-US.Samantha" yields both "en_US" and "Samantha". In names such
    // as "en-us-x-iol-network" the part after "x" becomes the name, "Iol", but "sfg" gives the
    // generic "Voice". A region without its own label, "en-ZA", is shown in upper case, and
    // nothing at all gives "unknown".
    const std::vector<Case> cases{
        {"Samantha", "en-US", "Samantha", "en_US", "English (US)"},
        {"Daniel", "en-GB", "Daniel", "en_GB", "English (UK)"},
        {"Tessa", "en-ZA", "Tessa", "en_ZA", "EN-ZA"},
        {"Karen", "", "Karen", "unknown", "UNKNOWN"},
        {"com.apple.voice.compact.en-US.Samantha", "", "Samantha", "en_US", "English (US)"},
        {"en-us-x-sfg-local", "", "Voice (en_US)", "en_US", "English (US)"},
        {"en-us-x-iol-network", "", "Iol (en_US)", "en_US", "English (US)"},
        {"English (America)", "en-US", "English (America)", "en_US", "English (US)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QVariantMap info = TTSOSNativeService::_parseVoiceInfo(c.name, c.locale);
        EXPECT_EQ(info.value("displayName").toString(), c.displayName);
        EXPECT_EQ(info.value("languageCode").toString(), c.languageCode);
        EXPECT_EQ(info.value("languageDisplay").toString(), c.languageDisplay);
    }
    // Underscore, hyphen and a run of spaces each end up as one space, and the letters after the
    // first are lowered, so "WORLD" becomes "World".
    EXPECT_EQ(TTSOSNativeService::_capitalizeWords("hello_big-WORLD  x"), "Hello Big World X");
}

TEST(TTSOSNativeService, SpeechSettingsFromStoredTexts)
{
    struct Case {
        std::optional<QString> rate, volume, pitch;
        double expectedRate, expectedVolume, expectedPitch;
    };
    // The stored rate is a factor on 0.39: "2.0" gives 2.0 × 0.39 = 0.78, and a missing rate
    // counts as 1.0. Text that is not a number, the empty one included, is treated like a missing
    // value and does not become zero, which would mute the volume.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, std::nullopt, 0.39, 1.0, 1.0},
        {"2.0", "0.5", "1.2", 0.78, 0.5, 1.2},
        {"fast", "", "x", 0.39, 1.0, 1.0},
    };
    for (const Case &c : cases) {
        const auto settings = TTSOSNativeService::settingsFor(c.rate, c.volume, c.pitch);
        EXPECT_DOUBLE_EQ(settings.rate, c.expectedRate);
        EXPECT_DOUBLE_EQ(settings.volume, c.expectedVolume);
        EXPECT_DOUBLE_EQ(settings.pitch, c.expectedPitch);
    }
}

} // namespace
} // namespace zolvi
