/*
 * Carries calls between the two ends of a named channel through one table of handlers guarded by a
 * mutex. A call looks up the handler of the opposite side, runs it on the caller's thread and
 * gives it a result object whose copies share one state. The first answer, or the end of that
 * state without one, posts the reply to the event loop of the context object. Calls are not kept
 * for later, so a handler has to be registered before the call that needs it.
 */
#include "channels/method_channel.h"

#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

namespace zolvi::channels {

MethodReply MethodReply::success(QVariant value)
{
    MethodReply r;
    r.kind = Kind::Success;
    r.value = std::move(value);
    return r;
}

MethodReply MethodReply::error(QString code, QString message, QVariant details)
{
    MethodReply r;
    r.kind = Kind::Error;
    r.errorCode = std::move(code);
    r.errorMessage = std::move(message);
    r.errorDetails = std::move(details);
    return r;
}

MethodReply MethodReply::notImplemented()
{
    // A default MethodReply already has the kind NotImplemented.
    return MethodReply{};
}

// `deliver` has to be set before the first MethodResult is handed out; the first answer moves it
// out.
struct MethodResult::State {
    QMutex mutex;
    bool answered = false;
    std::function<void(MethodReply)> deliver;

    ~State()
    {
        // Runs when the last copy lets go, so no other copy can be answering and the mutex is not
        // needed.
        if (!answered && deliver)
            deliver(MethodReply::notImplemented());
    }
};

MethodResult::MethodResult(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

void MethodResult::reply(MethodReply reply) const
{
    std::function<void(MethodReply)> deliver;
    {
        // When two threads answer at once, one sets `answered` and the other returns without
        // effect. The function is called after the lock is released, so code it reaches can use
        // this result without deadlock.
        QMutexLocker lock(&m_state->mutex);
        if (m_state->answered)
            return;
        m_state->answered = true;
        deliver = std::move(m_state->deliver);
    }
    if (deliver)
        deliver(std::move(reply));
}

void MethodResult::success(QVariant value) const { reply(MethodReply::success(std::move(value))); }
void MethodResult::error(QString code, QString message, QVariant details) const
{
    reply(MethodReply::error(std::move(code), std::move(message), std::move(details)));
}
void MethodResult::notImplemented() const { reply(MethodReply::notImplemented()); }

bool MethodResult::answered() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->answered;
}

struct MethodChannelRegistry::Impl {
    mutable QMutex mutex;
    QHash<QString, MethodHandler> handlers; // key: side + channel name

    static QString key(const QString &channel, Side side)
    {
        // The prefix lets both sides register under one name: channel "a" gives "host:a" and
        // "app:a".
        return (side == Side::Host ? QStringLiteral("host:") : QStringLiteral("app:")) + channel;
    }
};

MethodChannelRegistry &MethodChannelRegistry::instance()
{
    static MethodChannelRegistry registry;
    return registry;
}

MethodChannelRegistry::Impl &MethodChannelRegistry::impl() const
{
    static Impl impl;
    return impl;
}

void MethodChannelRegistry::setHandler(const QString &channel, Side side, MethodHandler handler)
{
    QMutexLocker lock(&impl().mutex);
    // A second handler for the same key replaces the first; an empty one is never stored.
    if (handler)
        impl().handlers.insert(Impl::key(channel, side), std::move(handler));
    else
        impl().handlers.remove(Impl::key(channel, side));
}

void MethodChannelRegistry::removeHandler(const QString &channel, Side side)
{
    setHandler(channel, side, {});
}

bool MethodChannelRegistry::hasHandler(const QString &channel, Side side) const
{
    QMutexLocker lock(&impl().mutex);
    return impl().handlers.contains(Impl::key(channel, side));
}

void MethodChannelRegistry::invoke(const QString &channel, Side from, MethodCall call, QObject *context,
                                   ReplyCallback onReply)
{
    // A call from Host looks up the "app:" key, so a side never reaches its own handler.
    const Side to = from == Side::Host ? Side::App : Side::Host;
    MethodHandler handler;
    {
        QMutexLocker lock(&impl().mutex);
        // Copied out so that the handler runs without the lock: it may register handlers or make
        // calls itself, and replacing it meanwhile does not destroy the running copy.
        handler = impl().handlers.value(Impl::key(channel, to));
    }

    QPointer<QObject> guard(context);
    auto deliver = [guard, onReply = std::move(onReply)](MethodReply reply) {
        // With a null context the handler still runs, but its reply is dropped.
        if (!guard || !onReply)
            return;
        // Queued even when answered at once: a caller never sees its reply re-enter it.
        QMetaObject::invokeMethod(
            guard.data(), [guard, onReply, reply = std::move(reply)] {
                if (guard)
                    onReply(reply);
            },
            Qt::QueuedConnection);
    };

    if (!handler) {
        deliver(MethodReply::notImplemented());
        return;
    }
    auto state = std::make_shared<MethodResult::State>();
    state->deliver = std::move(deliver);
    handler(call, MethodResult(std::move(state)));
}

MethodChannel::MethodChannel(QString name, Side side)
    : m_name(std::move(name))
    , m_side(side)
{
}

void MethodChannel::setMethodCallHandler(MethodHandler handler) const
{
    MethodChannelRegistry::instance().setHandler(m_name, m_side, std::move(handler));
}

void MethodChannel::invokeMethod(const QString &method, const QVariant &arguments, QObject *context,
                                 ReplyCallback onReply) const
{
    MethodChannelRegistry::instance().invoke(m_name, m_side, MethodCall{method, arguments}, context,
                                             std::move(onReply));
}

} // namespace zolvi::channels
