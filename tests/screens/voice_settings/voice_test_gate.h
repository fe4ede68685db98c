#pragma once

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <chrono>

namespace zolvi::test {

// Holds a scripted operation until the test opens it.
struct Gate {
    bool open = false;
    QCoro::Task<> wait()
    {
        using namespace std::chrono_literals;
        while (!open)
            co_await QCoro::sleepFor(1ms);
    }
};

} // namespace zolvi::test
