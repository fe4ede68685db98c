#pragma once

// A microphone the test feeds and a frame judge that reads its answers from a queue.
#include "services/speech/stt_service.h"
#include "services/speech/vad_interfaces.h"

#include <QString>
#include <QVector>

#include <deque>
#include <stdexcept>

namespace zolvi::test {

class FakePcmSource : public PcmSource {
public:
    bool permission = true;
    QString failure;
    int starts = 0;
    bool recording = false;
    bool hasPermission() const override { return permission; }
    void start() override
    {
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        ++starts;
        recording = true;
    }
    void stop() override { recording = false; }
    bool isRecording() const override { return recording; }
    // Frames of constant amplitude.
    void frames(float amplitude, int count)
    {
        const QVector<float> frame(kVadFrameSamples, amplitude);
        for (int i = 0; i < count; ++i)
            emit samplesReady(frame);
    }
};

// Speech values are taken from a queue, one per frame; an empty queue says 0.
class ScriptedEngine : public VadFrameEngine {
public:
    explicit ScriptedEngine(std::deque<double> *values) : m_values(values) {}
    void start(double) override {}
    void reset() override {}
    double speechValue(const float *, int) override
    {
        if (m_values->empty())
            return 0;
        const double v = m_values->front();
        m_values->pop_front();
        return v;
    }

private:
    std::deque<double> *m_values;
};

// A speech-to-text engine with nothing to load.
class NoPreloadSttEngine : public AbstractSTTService {
public:
    QCoro::Task<std::optional<QString>> transcribeFile(QString, QString, std::optional<QString>) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<QString> probeAvailability() override { co_return QString(); }
    QCoro::Task<QString> getDiagnosticInfo(QString) override { co_return QString(); }
};

} // namespace zolvi::test
