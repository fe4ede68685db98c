#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace zolvi {

// Reads one message aloud. The chat screen creates one with itself and disposes it with itself.
class ReadAloudPlayer {
public:
    virtual ~ReadAloudPlayer() = default;
    // True once playback has started.
    virtual QCoro::Task<bool> speakContent(QString content, QString contentFormat) = 0;
    virtual void stop() = 0;
    virtual void dispose() = 0;
};

// Reads nothing aloud: every speak answers false at once.
class NullReadAloudPlayer final : public ReadAloudPlayer {
public:
    QCoro::Task<bool> speakContent(QString content, QString contentFormat) override;
    void stop() override {}
    void dispose() override {}
};

} // namespace zolvi
