#pragma once

#include "services/speech/tts_engine_support.h"
#include "services/speech/tts_service.h"

#include <memory>

namespace zolvi {

class AuthService;
class KeyValueStorage;
class ProviderSettingsRepository;
class TTSDeepInfraService;
class TTSOpenAIAPIService;
class TTSOpenRouterAPIService;
class TTSOSNativeService;
class TTSPiperService;
class TTSVovovUZService;

// Creates the text-to-speech engines, one per kind, and hands the same instance to every
// caller until a configuration with other store objects drops them. An engine that a holder
// disposed is forgotten too: the next caller gets a fresh one. UI thread only.
class TTSServiceFactory {
public:
    TTSServiceFactory() = delete;

    // Nothing changes when all three are the objects already held (identity, not equality).
    static void configure(std::shared_ptr<KeyValueStorage> storage,
                          std::shared_ptr<ProviderSettingsRepository> repository,
                          std::shared_ptr<AuthService> authService);
    // The platform parts of engines made from now on (start-up; tests). Drops the cached engines.
    static void setPlatform(TTSPlatform platform);
    static const TTSPlatform &platform();

    // The getters that need stores throw StateError ("TTSServiceFactory.configure() must be
    // called before creating services. ...") before a configuration; the product cloud's never.
    static std::shared_ptr<AbstractTTSService> getInstance(TTSServiceType type);
    // Serves both osNative and edenai.
    static std::shared_ptr<TTSOSNativeService> getOSNativeInstance();
    // The on-device Piper voices, spoken in the speech worker process.
    static std::shared_ptr<TTSPiperService> getPiperInstance();
    static std::shared_ptr<TTSOpenAIAPIService> getOpenAIAPIInstance();
    static std::shared_ptr<TTSOpenRouterAPIService> getOpenRouterAPIInstance();
    static std::shared_ptr<TTSDeepInfraService> getDeepInfraAPIInstance();
    static std::shared_ptr<TTSVovovUZService> getVovovUZAPIInstance();

private:
    static void requireStores(bool needsRepository);
};

} // namespace zolvi
