/*
 * Turns a callback-style channel call into something a coroutine can await. The awaiter suspends
 * the caller, sends the call and resumes the caller from the reply callback; the reply's kind then
 * decides whether a value is returned or an exception thrown.
 */
#include "services/platform/channel_call.h"

#include "utils/exceptions.h"

#include <coroutine>
#include <optional>

namespace zolvi {

namespace {

struct ReplyAwaiter {
    const channels::MethodChannel &channel;
    QString method;
    QVariant arguments;
    QObject *context;
    std::optional<channels::MethodReply> reply;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        channel.invokeMethod(method, arguments, context, [this, handle](const channels::MethodReply &r) {
            // Stored before the resume, because the resumed coroutine reads it at once in
            // await_resume().
            reply = r;
            handle.resume();
        });
    }
    // The optional is filled by now, since only the callback resumes the coroutine, so it is
    // dereferenced directly.
    channels::MethodReply await_resume() { return *reply; }
};

} // namespace

QCoro::Task<QVariant> invokeChannelMethod(channels::MethodChannel channel, QString method,
                                          QVariant arguments, QObject *context)
{
    const QString channelName = channel.name();
    // A named awaiter: GCC 12 destroys a temporary in a co_await expression twice, which would
    // release the arguments' shared data once too often.
    ReplyAwaiter awaiter{channel, method, std::move(arguments), context, {}};
    const channels::MethodReply reply = co_await awaiter;
    switch (reply.kind) {
    case channels::MethodReply::Kind::Success:
        co_return reply.value;
    case channels::MethodReply::Kind::Error:
        throw PlatformException(reply.errorCode, reply.errorMessage, reply.errorDetails);
    case channels::MethodReply::Kind::NotImplemented:
        break;
    }
    throw MissingPluginException(method, channelName);
}

} // namespace zolvi
