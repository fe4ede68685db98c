#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

#if defined(ZOLVI_CHANNELS_BUILD)
#define ZOLVI_CHANNELS_EXPORT Q_DECL_EXPORT
#else
#define ZOLVI_CHANNELS_EXPORT Q_DECL_IMPORT
#endif

namespace zolvi::channels {

// The two ends of a channel. A call made from one side is answered by the handler
// that the other side registered under the same channel name.
enum class Side { Host, App };

struct MethodCall {
    QString method;
    QVariant arguments; // a map or list of plain values, or none
};

// How a call was answered.
struct MethodReply {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    QVariant value;       // Success
    QString errorCode;    // Error
    QString errorMessage; // Error
    QVariant errorDetails;

    static MethodReply success(QVariant value = {});
    static MethodReply error(QString code, QString message = {}, QVariant details = {});
    static MethodReply notImplemented();
};

// Handed to a handler; answer through it once, at once or later. Copies share one answer:
// only the first answer counts. A handler that drops every copy without answering
// answers "not implemented", so a caller is never left waiting.
class ZOLVI_CHANNELS_EXPORT MethodResult {
public:
    void success(QVariant value = {}) const;
    void error(QString code, QString message = {}, QVariant details = {}) const;
    void notImplemented() const;
    void reply(MethodReply reply) const;
    bool answered() const;

private:
    friend class MethodChannelRegistry;
    struct State;
    explicit MethodResult(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

using MethodHandler = std::function<void(const MethodCall &, const MethodResult &)>;
using ReplyCallback = std::function<void(const MethodReply &)>;

// The process-wide table of handlers. Lives in this shared library so the host and the
// application library, which each link it, share one table.
class ZOLVI_CHANNELS_EXPORT MethodChannelRegistry {
public:
    static MethodChannelRegistry &instance();

    void setHandler(const QString &channel, Side side, MethodHandler handler);
    void removeHandler(const QString &channel, Side side);
    bool hasHandler(const QString &channel, Side side) const;

    // Sends a call from `from` to the handler of the other side. The reply reaches `onReply`
    // through the event loop of `context`'s thread, never inside this call, and not at all
    // once `context` is gone.
    void invoke(const QString &channel, Side from, MethodCall call, QObject *context, ReplyCallback onReply);

private:
    MethodChannelRegistry() = default;
    struct Impl;
    Impl &impl() const;
};

// One end of a named channel.
class ZOLVI_CHANNELS_EXPORT MethodChannel {
public:
    MethodChannel(QString name, Side side);

    const QString &name() const { return m_name; }
    Side side() const { return m_side; }

    // Registers (or with an empty function removes) this side's handler.
    void setMethodCallHandler(MethodHandler handler) const;
    void invokeMethod(const QString &method, const QVariant &arguments, QObject *context, ReplyCallback onReply) const;

private:
    QString m_name;
    Side m_side;
};

} // namespace zolvi::channels
