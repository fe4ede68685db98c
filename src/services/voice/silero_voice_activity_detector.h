/*
 * Declares the adapter that lets the voice chat drive a SileroVadService through the
 * VoiceActivityDetector interface.
 */
#pragma once

#include "services/voice/voice_activity_detector.h"

#include <memory>

namespace zolvi {

// A forward declaration is enough for the shared_ptr member; the .cpp includes the full type
// because it calls into it.
class SileroVadService;

// The voice chat's detector over the microphone's Silero detector (one per owner).
class SileroVoiceActivityDetector : public VoiceActivityDetector {
public:
    explicit SileroVoiceActivityDetector(std::shared_ptr<SileroVadService> service);

    bool isInitialized() const override;
    bool isListening() const override;
    bool isPaused() const override;
    int segmentCounter() const override;
    std::optional<QString> lastError() const override;
    QCoro::Task<bool> initialize() override;
    QCoro::Task<bool> start(VadSessionConfig settings) override;
    QCoro::Task<> stopListening() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> resume() override;
    void setCallbacks(VoiceActivityCallbacks callbacks) override;
    void clearCallbacks() override;
    QCoro::Task<> dispose() override;

private:
    // Shared rather than unique so that a running coroutine can hold its own reference while it
    // waits.
    std::shared_ptr<SileroVadService> m_service;
};

} // namespace zolvi
