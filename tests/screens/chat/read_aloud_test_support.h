/*
 * Fakes speech for tests: a speak request is logged and then suspends on its own gate until the
 * test calls answer() to say whether speech began. A positive answer also creates the completion
 * that waitForCompletion() waits on, which stop() or the test ends. A speak must be pending before
 * answer() is called, because it takes the oldest gate from the list.
 */
#pragma once

// A read-aloud player whose speaks and playbacks the test ends, for the chat screen's tests.
#include "screens/chat/chat_screen_test_support.h"
#include "screens/chat/read_aloud_player.h"
#include "utils/completion.h"
#include "utils/exceptions.h"

namespace zolvi::test {

// A read-aloud whose speaks wait until the test answers them.
class ScriptedReadAloud final : public ReadAloudPlayer {
public:
    bool isAvailable() const override { return true; }
    QCoro::Task<bool> speakContent(QString content, QString contentFormat) override
    {
        // Logged as one string: "Hi" with format "markdown" gives "Hi|markdown".
        co_return co_await next(content + QLatin1Char('|') + contentFormat);
    }
    QCoro::Task<bool> speakText(QString text) override { co_return co_await next(text); }
    QCoro::Task<> waitForCompletion() override
    {
        // Before the first positive answer there is nothing to wait for.
        if (!playback)
            co_return;
        auto waiter = Completion::wait(playback);
        co_await waiter;
    }
    QCoro::Task<> pause() override
    {
        paused = true;
        co_return;
    }
    QCoro::Task<> resume() override
    {
        paused = false;
        co_return;
    }
    QCoro::Task<> stop() override
    {
        ++stops;
        if (playback)
            playback->complete();
        co_return;
    }
    bool isPaused() const override { return paused; }
    bool isPlaying() const override { return playing && !paused; }
    bool hasActivePlayback() const override { return activePlayback; }
    std::optional<QString> lastErrorMessage() const override { return error; }
    void dispose() override {}

    // Answers the oldest pending speak; `started` true begins a playback.
    void answer(bool started)
    {
        auto gate = gates.takeFirst();
        // Set before the gate opens, so a resumed caller finds the playback in
        // waitForCompletion().
        if (started)
            playback = std::make_shared<Completion>();
        gate->complete(started);
    }

    QStringList requests;
    QList<std::shared_ptr<Completion>> gates;
    std::shared_ptr<Completion> playback;
    std::optional<QString> error;
    std::optional<QString> throwText;
    bool paused = false;
    bool playing = true;
    bool activePlayback = true;
    int stops = 0;

private:
    QCoro::Task<bool> next(QString request)
    {
        requests.append(request);
        auto gate = std::make_shared<Completion>();
        gates.append(gate);
        auto waiter = Completion::wait(gate);
        const bool started = co_await waiter;
        // Read after the gate opens, so a text set while the speak waits still throws, whatever
        // the answer was.
        if (throwText)
            throw Exception(*throwText);
        co_return started;
    }
};

} // namespace zolvi::test
