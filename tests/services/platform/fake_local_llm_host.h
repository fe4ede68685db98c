#pragma once

#include "support/await.h"

#include "channels/method_channel.h"
#include "services/platform/local_llm_host_client.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <chrono>

namespace zolvi::test {

inline const QString kChannel = QString::fromLatin1(kLocalLLMChannelName);

// The host's end of the local-model channel, driven by the test: it records every call, holds
// the "generate" and "downloadModel" calls until the test answers them, answers the others
// from a table on a later turn, and calls the application back as a host with an engine does.
class FakeLocalLLMHost {
public:
    struct Call {
        QString method;
        QVariantMap arguments;
    };

    FakeLocalLLMHost()
    {
        using channels::MethodReply;
        hostEnd().setMethodCallHandler([this](const channels::MethodCall &call, const channels::MethodResult &r) {
            calls.append({call.method, call.arguments.toMap()});
            if (call.method == QLatin1String("generate") || call.method == QLatin1String("downloadModel")) {
                held.append(r);
                return;
            }
            const QString perModel = call.method + QLatin1Char(':') + call.arguments.toMap().value(QStringLiteral("model")).toString();
            MethodReply reply = replies.value(call.method, MethodReply::notImplemented());
            if (call.method == QLatin1String("inspectModelStorage"))
                reply = replies.value(perModel, reply);
            if (call.method == QLatin1String("deleteModel"))
                reply = replies.value(perModel, MethodReply::success());
            QTimer::singleShot(0, [r, reply] { r.reply(reply); });
        });
    }
    ~FakeLocalLLMHost() { hostEnd().setMethodCallHandler({}); }

    static channels::MethodChannel hostEnd() { return channels::MethodChannel(kChannel, channels::Side::Host); }

    QStringList methods() const
    {
        QStringList out;
        for (const Call &c : calls)
            out.append(c.method);
        return out;
    }

    // The arguments of the last call of `method`.
    QVariantMap last(const QString &method) const
    {
        for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
            if (it->method == method)
                return it->arguments;
        }
        return {};
    }

    bool waitFor(const QString &method, int count = 1)
    {
        return test::runUntil([&] { return methods().count(method) >= count; }, std::chrono::seconds(10));
    }

    // A call from the host to the application, as the host makes it.
    void callApp(const QString &method, const QVariant &arguments)
    {
        hostEnd().invokeMethod(method, arguments, &context, [](const channels::MethodReply &) {});
    }
    void chunk(const QVariant &requestId, const QString &text)
    {
        callApp(QStringLiteral("onGenerateChunk"),
                QVariantMap{{QStringLiteral("requestId"), requestId}, {QStringLiteral("chunk"), text}});
    }
    void progress(const QVariant &arguments) { callApp(QStringLiteral("onDownloadProgress"), arguments); }

    // Answers the oldest held call.
    void answer(const channels::MethodReply &reply)
    {
        ASSERT_FALSE(held.isEmpty());
        held.takeFirst().reply(reply);
    }

    QList<Call> calls;
    QHash<QString, channels::MethodReply> replies;
    QList<channels::MethodResult> held;
    QObject context;
};

} // namespace zolvi::test
