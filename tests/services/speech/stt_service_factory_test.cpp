// STTServiceFactory: one engine per kind, dropped by a configuration with other stores; the
// engine interface's defaults.
#include "services/speech/stt_basic_services.h"
#include "services/speech/stt_whisper_kit_service.h"
#include "services/speech/stt_form_services.h"
#include "services/speech/stt_service_factory.h"
#include "storage/in_memory_key_value_storage.h"
#include "storage/provider_settings_repository.h"
#include "utils/exceptions.h"

#include "support/await.h"
#include "support/fake_auth_service.h"

#include <gtest/gtest.h>

namespace zolvi {
namespace {

using test::await;

TEST(STTServiceFactory, NeedsStoresBeforeCreatingProviderEngines)
{
    // The factory keeps its stores and engines in static state, so whatever an earlier test
    // configured would still be in force here. Passing three nulls puts it in a known state first.
    STTServiceFactory::configure(nullptr, nullptr, nullptr);
    for (const auto &create : std::vector<std::function<void()>>{
             [] { STTServiceFactory::getWhisperInstance(); }, [] { STTServiceFactory::getOpenAIAPIInstance(); },
             [] { STTServiceFactory::getMistralAPIInstance(); }, [] { STTServiceFactory::getDeepInfraAPIInstance(); }}) {
        try {
            create();
            // ADD_FAILURE records the failure and lets the loop go on, so one creator that fails
            // to throw does not hide the result of the others.
            ADD_FAILURE() << "created without stores";
        } catch (const StateError &error) {
            EXPECT_TRUE(error.message().startsWith(
                QStringLiteral("STTServiceFactory.configure() must be called before creating services.")));
            // The message has to name both stores, so that a caller who forgot to configure the
            // factory learns what to pass.
            EXPECT_TRUE(error.message().contains(QStringLiteral("encryptedStorageProvider")));
            EXPECT_TRUE(error.message().contains(QStringLiteral("providerSettingsRepositoryProvider")));
        }
    }
    // The unsupported and product engines need no configuration; the latter has no account.
    EXPECT_NE(STTServiceFactory::getOSNativeInstance(), nullptr);
    // There is neither an account nor a file here, and the engine must still answer with an empty
    // result instead of throwing.
    auto cloud = STTServiceFactory::getVovovUZAPIInstance();
    EXPECT_EQ(await(cloud->transcribeFile(QStringLiteral("/nonexistent.wav"), QString(), std::nullopt)), std::nullopt);
    // With only the preference store, Whisper is made and the provider engines still refuse.
    auto storage = std::make_shared<InMemoryKeyValueStorage>();
    STTServiceFactory::configure(storage, nullptr, nullptr);
    EXPECT_NE(STTServiceFactory::getWhisperInstance(), nullptr);
    EXPECT_THROW(STTServiceFactory::getOpenAIAPIInstance(), StateError);
}

TEST(STTServiceFactory, IdentityRuleAndGeneration)
{
    auto storage = std::make_shared<InMemoryKeyValueStorage>();
    auto repository = std::make_shared<ProviderSettingsRepository>(std::make_shared<InMemoryKeyValueStorage>());
    auto auth = std::make_shared<test::FakeAuthService>();
    STTServiceFactory::configure(storage, repository, auth);
    // The counter is shared by the whole process and other tests may have raised it already, so
    // the checks below compare against this reading and not against fixed numbers.
    const int generation = STTServiceFactory::generation();
    auto openai = STTServiceFactory::getOpenAIAPIInstance();
    auto unsupported = STTServiceFactory::getOSNativeInstance();

    // The same three objects again change nothing: the generation stays and the engines handed out
    // before are still the ones returned.
    STTServiceFactory::configure(storage, repository, auth);
    EXPECT_EQ(STTServiceFactory::generation(), generation);
    EXPECT_EQ(STTServiceFactory::getOpenAIAPIInstance(), openai);
    EXPECT_EQ(STTServiceFactory::getOSNativeInstance(), unsupported);

    // Another object, even an equal one, drops every engine and raises the generation by one.
    STTServiceFactory::configure(storage, repository, std::make_shared<test::FakeAuthService>());
    EXPECT_EQ(STTServiceFactory::generation(), generation + 1);
    EXPECT_NE(STTServiceFactory::getOpenAIAPIInstance(), openai);
    EXPECT_NE(STTServiceFactory::getOSNativeInstance(), unsupported);
    // Two of the three arguments differ from those in force: the storage is new and the auth
    // service goes back to the first object. One call still raises the generation by one, from +1
    // to +2.
    STTServiceFactory::configure(std::make_shared<InMemoryKeyValueStorage>(), repository, auth);
    EXPECT_EQ(STTServiceFactory::generation(), generation + 2);
    EXPECT_TRUE(await(STTServiceFactory::isWhisperSupportedOnCurrentPlatform()));
}

TEST(STTServiceFactory, UnsupportedAndWhisperEngines)
{
    auto unsupported = STTServiceFactory::getOSNativeInstance();
    // The default isAvailable() judges this probe line by its words. "unsupported" is not a
    // failure word, so an engine that cannot transcribe still counts as available, and callers
    // notice only through the empty transcription.
    EXPECT_EQ(await(unsupported->probeAvailability()), QStringLiteral("unsupported: OS-native STT is not supported on macos"));
    EXPECT_TRUE(await(unsupported->isAvailable())); // the line holds none of the failure words
    EXPECT_EQ(await(unsupported->transcribeFile(QStringLiteral("/x.wav"), QString(), std::nullopt)), std::nullopt);
    EXPECT_EQ(await(unsupported->getDiagnosticInfo(QStringLiteral("/x.wav"))),
              QStringLiteral("STT unsupported on this platform: OS-native STT is not supported on macos"));
    EXPECT_FALSE(unsupported->requiresPreload());
    EXPECT_EQ(unsupported->preloadingStatusMessage(), QStringLiteral("Initializing..."));

    // The empty storage holds no model choice, and being a new object it makes the factory drop
    // its engines, so the Whisper engine below starts without state from other tests.
    STTServiceFactory::configure(std::make_shared<InMemoryKeyValueStorage>(), nullptr, nullptr);
    auto whisper = STTServiceFactory::getWhisperInstance();
    EXPECT_TRUE(whisper->requiresPreload());
    EXPECT_EQ(whisper->preloadingStatusMessage(), QStringLiteral("Loading Whisper model..."));
    // Always available; with nothing stored it wants "tiny", which is not installed.
    EXPECT_TRUE(await(whisper->isAvailable()));
    // A missing model is reported as false, not as an exception.
    EXPECT_FALSE(await(whisper->preloadModel()));
}

TEST(AbstractSTTService, DefaultAvailabilityRule)
{
    struct Case { const char *line; bool available; };
    // The failure words count wherever they stand in the line and in any letter case. A line with
    // none of them means available, and so does an empty line.
    for (const Case &c : {Case{"", true}, Case{"unsupported: x", true}, Case{"Service NOT CONFIGURED", false},
                          Case{"not available: y", false}, Case{"Not Initialized", false}, Case{"probe failed", false},
                          Case{"Error - z", false}, Case{"No API key configured", false}, Case{"fine", true}})
        EXPECT_EQ(AbstractSTTService::probeLineSaysAvailable(QString::fromLatin1(c.line)), c.available) << c.line;
    const QStringList names{"whisper", "osNative", "openai", "openrouter", "mistral", "deepinfra", "edenai", "assemblyai", "vovovuz"};
    const QStringList display{"Whisper", "System", "OpenAI", "OpenRouter", "Mistral", "DeepInfra", "Eden AI", "AssemblyAI", "Zolvi AI"};
    // The index is cast to the enum, so both lists must follow the enum's order. Each holds nine
    // entries: a new engine type needs an entry in both, or the index runs past their end.
    for (int i = 0; i < kSTTServiceTypeCount; ++i) {
        EXPECT_EQ(sttServiceTypeName(static_cast<STTServiceType>(i)), names[i]);
        EXPECT_EQ(sttServiceDisplayName(static_cast<STTServiceType>(i)), display[i]);
    }
}

} // namespace
} // namespace zolvi
