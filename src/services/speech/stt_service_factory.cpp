/*
 * Keeps one set of stores and at most one cached engine per slot for the whole process, and builds
 * an engine when it is first asked for. Configuring with different stores empties the slots and
 * raises a counter, which holders compare with the value they noted earlier. Getters that need
 * stores check for them inside the creation step, so configure has to come first. The state has no
 * lock and relies on its callers staying on one thread.
 */
#include "services/speech/stt_service_factory.h"

#include "config/environment_config.h"
#include "services/cloud/auth_service.h"
#include "services/speech/speech_factory_stores.h"
#include "services/speech/stt_assemblyai_service.h"
#include "services/speech/stt_basic_services.h"
#include "services/speech/stt_whisper_kit_service.h"
#include "services/speech/stt_form_services.h"
#include "services/speech/stt_openrouter_service.h"
#include "storage/key_value_storage.h"
#include "storage/provider_settings_repository.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

namespace {

struct FactoryState {
    SpeechFactoryStores stores;
    // Compared for inequality with a remembered value; the number itself carries no other meaning.
    int generation = 0;
    STTHttpSettings http;

    std::shared_ptr<STTWhisperKitService> whisper;
    std::shared_ptr<UnsupportedSTTService> unsupported;
    std::shared_ptr<STTOpenAIAPIService> openai;
    std::shared_ptr<STTMistralAPIService> mistral;
    std::shared_ptr<STTDeepInfraService> deepinfra;
    std::shared_ptr<STTOpenRouterAPIService> openrouter;
    std::shared_ptr<STTAssemblyAIService> assemblyai;
    std::shared_ptr<STTVovovUZService> vovovuz;

    // Releases the factory's references; an engine that someone else still holds lives on. A new
    // engine slot must be reset here too, or it would outlast a reconfiguration with its old
    // stores.
    void dropEngines()
    {
        whisper.reset();
        unsupported.reset();
        openai.reset();
        mistral.reset();
        deepinfra.reset();
        openrouter.reset();
        assemblyai.reset();
        vovovuz.reset();
    }
};

FactoryState &state()
{
    // Built on first use, so static initialisation order in other files does not matter. The
    // creation lambdas can capture it by reference because it lasts until the program exits.
    static FactoryState s;
    return s;
}

} // namespace

void STTServiceFactory::configure(std::shared_ptr<KeyValueStorage> storage,
                                  std::shared_ptr<ProviderSettingsRepository> repository,
                                  std::shared_ptr<AuthService> authService)
{
    FactoryState &s = state();
    // When nothing was replaced, the cached engines and the generation stay as they are, so
    // configuring again with the same objects costs holders nothing.
    if (!s.stores.replace(std::move(storage), std::move(repository), std::move(authService)))
        return;
    s.dropEngines();
    // A holder that noted 1 sees 2 after this and knows to fetch its engines again.
    ++s.generation;
}

int STTServiceFactory::generation()
{
    return state().generation;
}

void STTServiceFactory::setHttpSettings(STTHttpSettings settings)
{
    state().http = std::move(settings);
    // The generation stays the same, so a holder that tracks it goes on using the engine instances
    // it already has; the new settings reach engines fetched from the factory afterwards.
    state().dropEngines();
}

void STTServiceFactory::requireStores(bool needsRepository)
{
    state().stores.require(needsRepository, QStringLiteral(
        "STTServiceFactory.configure() must be called before creating services. Configure it with the "
        "stores of encryptedStorageProvider and providerSettingsRepositoryProvider."));
}

namespace {
// The cached engine, made by `make` when there is none.
template<typename Engine, typename Make>
std::shared_ptr<Engine> cached(std::shared_ptr<Engine> &slot, Make make)
{
    // If make throws, the slot stays empty and the next call tries again. This is how a getter
    // called too early works once the stores are configured.
    if (!slot)
        slot = make();
    return slot;
}
} // namespace

std::shared_ptr<STTWhisperKitService> STTServiceFactory::getWhisperInstance()
{
    FactoryState &s = state();
    return cached(s.whisper, [&s] {
        // This engine is built from the key-value storage alone, so the repository is not
        // demanded. The check precedes the log line, so a refused creation is not logged as one.
        requireStores(false);
        logLine(QStringLiteral("[STTServiceFactory] Creating STTWhisperKitService for iOS/macOS"));
        return std::make_shared<STTWhisperKitService>(s.stores.storage, s.http);
    });
}

std::shared_ptr<UnsupportedSTTService> STTServiceFactory::getOSNativeInstance()
{
    // Uses no stores, so it works before configuration. The log line appears when the engine is
    // created, not on later calls that find it cached.
    return cached(state().unsupported, [] {
        logLine(QStringLiteral("[STTServiceFactory] OS-native STT not supported on macos; using no-op STT service"));
        return std::make_shared<UnsupportedSTTService>(QStringLiteral("OS-native STT is not supported on macos"));
    });
}

std::shared_ptr<STTOpenAIAPIService> STTServiceFactory::getOpenAIAPIInstance()
{
    FactoryState &s = state();
    return cached(s.openai, [&s] {
        // Must run before the constructor call, which would otherwise be handed a null repository.
        requireStores(true);
        return std::make_shared<STTOpenAIAPIService>(s.stores.repository, s.http);
    });
}

std::shared_ptr<STTMistralAPIService> STTServiceFactory::getMistralAPIInstance()
{
    FactoryState &s = state();
    return cached(s.mistral, [&s] {
        requireStores(true);
        return std::make_shared<STTMistralAPIService>(s.stores.repository, s.http);
    });
}

std::shared_ptr<STTDeepInfraService> STTServiceFactory::getDeepInfraAPIInstance()
{
    FactoryState &s = state();
    return cached(s.deepinfra, [&s] {
        requireStores(true);
        return std::make_shared<STTDeepInfraService>(s.stores.storage, s.stores.repository, s.http);
    });
}

std::shared_ptr<STTOpenRouterAPIService> STTServiceFactory::getOpenRouterAPIInstance()
{
    FactoryState &s = state();
    return cached(s.openrouter, [&s] {
        requireStores(true);
        return std::make_shared<STTOpenRouterAPIService>(s.stores.storage, s.stores.repository, s.http);
    });
}

std::shared_ptr<STTAssemblyAIService> STTServiceFactory::getAssemblyAIAPIInstance()
{
    FactoryState &s = state();
    return cached(s.assemblyai, [&s] {
        requireStores(true);
        return std::make_shared<STTAssemblyAIService>(s.stores.storage, s.stores.repository, s.http);
    });
}

std::shared_ptr<STTVovovUZService> STTServiceFactory::getVovovUZAPIInstance()
{
    FactoryState &s = state();
    return cached(s.vovovuz, [&s] {
        // There is no store check, so the account service may still be null here. A later
        // configure that brings one drops this engine, and the next call builds it with the new
        // service.
        return std::make_shared<STTVovovUZService>(EnvironmentConfig::sttProxyUrl(), s.stores.authService, s.http);
    });
}

QCoro::Task<bool> STTServiceFactory::isWhisperSupportedOnCurrentPlatform()
{
    co_return true;
}

} // namespace zolvi
