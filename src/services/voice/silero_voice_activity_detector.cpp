/*
 * Passes the voice chat's detector calls on to a shared SileroVadService, which holds the state;
 * the detector keeps none of its own. Queries read the service directly, while the asynchronous
 * calls hold a reference to it until they finish. Two calls do more than forward: start() lets the
 * settings configure the service and start it, and resume() turns a false result into an
 * exception.
 */
#include "services/voice/silero_voice_activity_detector.h"

#include "services/speech/silero_vad_service.h"
#include "utils/exceptions.h"

namespace zolvi {

// `service` must not be null: the methods dereference it without a check.
SileroVoiceActivityDetector::SileroVoiceActivityDetector(std::shared_ptr<SileroVadService> service)
    : m_service(std::move(service))
{
}

bool SileroVoiceActivityDetector::isInitialized() const
{
    return m_service->isInitialized();
}

bool SileroVoiceActivityDetector::isListening() const
{
    return m_service->isListening();
}

bool SileroVoiceActivityDetector::isPaused() const
{
    return m_service->isPaused();
}

int SileroVoiceActivityDetector::segmentCounter() const
{
    return m_service->segmentCounter();
}

std::optional<QString> SileroVoiceActivityDetector::lastError() const
{
    return m_service->lastError();
}

QCoro::Task<bool> SileroVoiceActivityDetector::initialize()
{
    // The copy lives in the coroutine's frame, so the service outlives the wait even if this
    // detector is destroyed meanwhile. The other coroutines here do the same.
    auto service = m_service;
    co_return co_await service->initialize();
}

QCoro::Task<bool> SileroVoiceActivityDetector::start(VadSessionConfig settings)
{
    auto service = m_service;
    co_return co_await settings.applyAndStart(*service);
}

QCoro::Task<> SileroVoiceActivityDetector::stopListening()
{
    auto service = m_service;
    co_await service->stopListening();
}

QCoro::Task<> SileroVoiceActivityDetector::pause()
{
    auto service = m_service;
    co_await service->pause();
}

QCoro::Task<> SileroVoiceActivityDetector::resume()
{
    auto service = m_service;
    const bool resumed = co_await service->resume();
    // The interface has no result for resume(), so a refusal reaches the caller as a StateError.
    if (!resumed)
        throw StateError(QStringLiteral("The microphone could not be resumed"));
}

void SileroVoiceActivityDetector::setCallbacks(VoiceActivityCallbacks callbacks)
{
    m_service->onSpeechStart = std::move(callbacks.speechStart);
    m_service->onSpeechEnd = std::move(callbacks.speechEnd);
    m_service->onAudioLevel = std::move(callbacks.audioLevel);
    m_service->onMisfire = std::move(callbacks.misfire);
    auto error = std::move(callbacks.error);
    // An empty error callback must stay empty: wrapped in the lambda it would look set, and
    // calling it would throw std::bad_function_call.
    m_service->onError = error ? std::function<void(const QString &)>([error](const QString &m) { error(m); })
                               : std::function<void(const QString &)>();
}

void SileroVoiceActivityDetector::clearCallbacks()
{
    m_service->clearCallbacks();
}

QCoro::Task<> SileroVoiceActivityDetector::dispose()
{
    auto service = m_service;
    co_await service->dispose();
}

} // namespace zolvi
