#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace zolvi {

class TTSServiceHelper;

// Reads a message or a text aloud for the chat screen, with pause, resume and stop. The chat
// screen creates one with itself and disposes it with itself.
class ReadAloudPlayer {
public:
    virtual ~ReadAloudPlayer() = default;
    // Whether anything can be read aloud at all (the screen offers Speak only then).
    virtual bool isAvailable() const = 0;
    // True once playback has started; false when nothing could be spoken (see lastErrorMessage).
    virtual QCoro::Task<bool> speakContent(QString content, QString contentFormat) = 0;
    virtual QCoro::Task<bool> speakText(QString text) = 0;
    // Completes when the playback has ended or was stopped; at once when there is none.
    virtual QCoro::Task<> waitForCompletion() = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> resume() = 0;
    // Stops playback and makes a speech still being prepared give up.
    virtual QCoro::Task<> stop() = 0;
    virtual bool isPaused() const = 0;
    virtual bool isPlaying() const = 0;
    // A synthesised file plays through the player, so it can be paused.
    virtual bool hasActivePlayback() const = 0;
    virtual std::optional<QString> lastErrorMessage() const = 0;
    virtual void dispose() = 0;
};

// Reads nothing aloud: every speak answers false at once.
class NullReadAloudPlayer final : public ReadAloudPlayer {
public:
    bool isAvailable() const override { return false; }
    QCoro::Task<bool> speakContent(QString content, QString contentFormat) override;
    QCoro::Task<bool> speakText(QString text) override;
    QCoro::Task<> waitForCompletion() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> resume() override;
    QCoro::Task<> stop() override;
    bool isPaused() const override { return false; }
    bool isPlaying() const override { return false; }
    bool hasActivePlayback() const override { return false; }
    std::optional<QString> lastErrorMessage() const override { return std::nullopt; }
    void dispose() override {}
};

// Reads aloud through the speech output helper (engine and voice from the preferences).
class TTSReadAloudPlayer final : public ReadAloudPlayer {
public:
    explicit TTSReadAloudPlayer(std::shared_ptr<TTSServiceHelper> helper);
    bool isAvailable() const override { return true; }
    QCoro::Task<bool> speakContent(QString content, QString contentFormat) override;
    QCoro::Task<bool> speakText(QString text) override;
    QCoro::Task<> waitForCompletion() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> resume() override;
    QCoro::Task<> stop() override;
    bool isPaused() const override;
    bool isPlaying() const override;
    bool hasActivePlayback() const override;
    std::optional<QString> lastErrorMessage() const override;
    // Disposes the helper and the engines it holds; runs on by itself.
    void dispose() override;

private:
    std::shared_ptr<TTSServiceHelper> m_helper;
};

} // namespace zolvi
