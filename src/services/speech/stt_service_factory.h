#pragma once

#include "services/speech/stt_engine_support.h"
#include "services/speech/stt_service.h"

#include <memory>

namespace zolvi {

class AuthService;
class KeyValueStorage;
class STTWhisperKitService;
class UnsupportedSTTService;
class STTOpenAIAPIService;
class STTMistralAPIService;
class STTDeepInfraService;
class STTOpenRouterAPIService;
class STTAssemblyAIService;
class STTVovovUZService;

// Creates the speech-to-text engines, one per kind, over the stores it was configured with.
// A configuration with other store objects drops every engine and raises `generation`, so
// holders of engines know theirs are stale. UI thread only.
class STTServiceFactory {
public:
    STTServiceFactory() = delete;

    // Nothing changes when all three are the objects already held (identity, not equality).
    static void configure(std::shared_ptr<KeyValueStorage> storage,
                          std::shared_ptr<ProviderSettingsRepository> repository,
                          std::shared_ptr<AuthService> authService);
    static int generation();

    // The getters below that need stores throw StateError ("STTServiceFactory.configure()
    // must be called before creating services. ...") before a configuration.
    static std::shared_ptr<STTWhisperKitService> getWhisperInstance();
    // Serves both osNative and edenai.
    static std::shared_ptr<UnsupportedSTTService> getOSNativeInstance();
    static std::shared_ptr<STTOpenAIAPIService> getOpenAIAPIInstance();
    static std::shared_ptr<STTMistralAPIService> getMistralAPIInstance();
    static std::shared_ptr<STTDeepInfraService> getDeepInfraAPIInstance();
    static std::shared_ptr<STTOpenRouterAPIService> getOpenRouterAPIInstance();
    static std::shared_ptr<STTAssemblyAIService> getAssemblyAIAPIInstance();
    // Needs no configuration; without an account service its requests fail with a clear text.
    static std::shared_ptr<STTVovovUZService> getVovovUZAPIInstance();
    static QCoro::Task<bool> isWhisperSupportedOnCurrentPlatform();

    // The transport and time limits of engines made from now on (tests and benchmarks shorten
    // them). Drops the cached engines without a new generation.
    static void setHttpSettings(STTHttpSettings settings);

private:
    static void requireStores(bool needsRepository);
};

} // namespace zolvi
