/*
 * Keeps one process-wide set of stores, platform parts and engines, and builds an engine when it
 * is first asked for. Each engine getter passes its slot and a maker to cached(), which runs the
 * maker if the slot is empty or its engine was disposed. configure() with other stores and
 * setPlatform() both empty the slots, so later requests build from the new parts. Nothing here
 * locks the shared state, so calls must stay on one thread.
 */
#include "services/speech/tts_service_factory.h"

#include "config/environment_config.h"
#include "services/cloud/auth_service.h"
#include "services/speech/speech_factory_stores.h"
#include "services/speech/tts_cloud_services.h"
#include "services/speech/tts_openrouter_api_service.h"
#include "services/speech/tts_os_native_service.h"
#include "services/speech/tts_piper_service.h"
#include "services/speech/tts_vovovuz_service.h"
#include "storage/key_value_storage.h"
#include "storage/provider_settings_repository.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

namespace {

struct FactoryState {
    SpeechFactoryStores stores;
    TTSPlatform platform;

    std::shared_ptr<TTSOSNativeService> osNative;
    std::shared_ptr<TTSPiperService> piper;
    std::shared_ptr<TTSOpenAIAPIService> openai;
    std::shared_ptr<TTSOpenRouterAPIService> openrouter;
    std::shared_ptr<TTSDeepInfraService> deepinfra;
    std::shared_ptr<TTSVovovUZService> vovovuz;

    // Releases the factory's references without calling dispose(): an engine that somebody still
    // holds lives on with the stores it was made with.
    void dropEngines()
    {
        osNative.reset();
        piper.reset();
        openai.reset();
        openrouter.reset();
        deepinfra.reset();
        vovovuz.reset();
    }
};

FactoryState &state()
{
    // Built on first use, so it does not depend on the order in which other static objects are
    // initialised.
    static FactoryState s;
    return s;
}

// The cached engine, made by `make` when there is none or a holder disposed it.
template<typename Engine, typename Make>
std::shared_ptr<Engine> cached(std::shared_ptr<Engine> &slot, Make make)
{
    // If make() throws, the assignment does not happen: the slot stays as it was and the next call
    // tries again.
    if (!slot || slot->wasDisposed())
        slot = make();
    return slot;
}

} // namespace

void TTSServiceFactory::configure(std::shared_ptr<KeyValueStorage> storage,
                                  std::shared_ptr<ProviderSettingsRepository> repository,
                                  std::shared_ptr<AuthService> authService)
{
    FactoryState &s = state();
    // Leaving here keeps the cached engines when another helper is constructed with the same
    // stores; dropping them would give later callers a second engine beside the one in use.
    if (!s.stores.replace(std::move(storage), std::move(repository), std::move(authService)))
        return;
    s.dropEngines();
}

void TTSServiceFactory::setPlatform(TTSPlatform platform)
{
    state().platform = std::move(platform);
    // The cached engines were made with the previous platform parts.
    state().dropEngines();
}

const TTSPlatform &TTSServiceFactory::platform()
{
    // Refers to the shared state itself, so a kept reference shows what a later setPlatform()
    // assigns.
    return state().platform;
}

void TTSServiceFactory::requireStores(bool needsRepository)
{
    // The makers call this, so the check runs when an engine is built and not when a cached one is
    // handed out.
    state().stores.require(needsRepository, QStringLiteral(
        "TTSServiceFactory.configure() must be called before creating services. Initialize with "
        "ref.read(encryptedStorageProvider) and providerSettingsRepositoryProvider."));
}

std::shared_ptr<AbstractTTSService> TTSServiceFactory::getInstance(TTSServiceType type)
{
    switch (type) {
    case TTSServiceType::osNative:
    // edenai has no slot of its own and shares the system engine.
    case TTSServiceType::edenai:
        return getOSNativeInstance();
    case TTSServiceType::piper:
        return getPiperInstance();
    case TTSServiceType::openai:
        return getOpenAIAPIInstance();
    case TTSServiceType::openrouter:
        return getOpenRouterAPIInstance();
    case TTSServiceType::deepinfra:
        return getDeepInfraAPIInstance();
    case TTSServiceType::vovovuz:
        return getVovovUZAPIInstance();
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return getOSNativeInstance();
}

std::shared_ptr<TTSOSNativeService> TTSServiceFactory::getOSNativeInstance()
{
    FactoryState &s = state();
    return cached(s.osNative, [&s] {
        requireStores(true);
        logLine(QStringLiteral("[TTSServiceFactory] Creating TTSOSNativeService for macos"));
        // systemSpeech may be unset; the engine then receives a null speech object.
        auto speech = s.platform.systemSpeech ? s.platform.systemSpeech() : nullptr;
        return std::make_shared<TTSOSNativeService>(s.stores.storage, std::move(speech), s.platform);
    });
}

std::shared_ptr<TTSPiperService> TTSServiceFactory::getPiperInstance()
{
    FactoryState &s = state();
    return cached(s.piper, [&s] {
        // Piper is built from storage alone, so the repository is not demanded.
        requireStores(false);
        return std::make_shared<TTSPiperService>(s.stores.storage, s.platform);
    });
}

std::shared_ptr<TTSOpenAIAPIService> TTSServiceFactory::getOpenAIAPIInstance()
{
    FactoryState &s = state();
    return cached(s.openai, [&s] {
        requireStores(true);
        return std::make_shared<TTSOpenAIAPIService>(s.stores.storage, s.stores.repository, s.platform);
    });
}

std::shared_ptr<TTSOpenRouterAPIService> TTSServiceFactory::getOpenRouterAPIInstance()
{
    FactoryState &s = state();
    return cached(s.openrouter, [&s] {
        requireStores(true);
        return std::make_shared<TTSOpenRouterAPIService>(s.stores.storage, s.stores.repository, s.platform);
    });
}

std::shared_ptr<TTSDeepInfraService> TTSServiceFactory::getDeepInfraAPIInstance()
{
    FactoryState &s = state();
    return cached(s.deepinfra, [&s] {
        requireStores(true);
        return std::make_shared<TTSDeepInfraService>(s.stores.storage, s.stores.repository, s.platform);
    });
}

std::shared_ptr<TTSVovovUZService> TTSServiceFactory::getVovovUZAPIInstance()
{
    FactoryState &s = state();
    return cached(s.vovovuz, [&s] {
        // There is no store check, so this works before configure() too, with the authService held
        // at that moment.
        return std::make_shared<TTSVovovUZService>(EnvironmentConfig::ttsProxyUrl(),
                                                   s.stores.authService, s.platform);
    });
}

} // namespace zolvi
