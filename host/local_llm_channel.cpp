/*
 * Turns a call on the local-model channel into an answer, choosing the branch by method name.
 * Small readers unpack the arguments and give an empty optional, not an error, for what they
 * cannot use. Methods that need an engine end in a queued refusal, while inspection, diagnostics
 * and disposal go to the window's LocalLLMHandler, looked up anew for every call. Nothing is
 * remembered here between calls.
 */
#include "local_llm_channel.h"

#include "channel_arguments.h"
#include "local_llm_handler.h"
#include "main_window.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QVariantList>

#include <optional>

namespace zolvi::host {

namespace {

using channels::MethodCall;
using channels::MethodReply;
using channels::MethodResult;

const QString kUnsupportedCode = QStringLiteral("UNSUPPORTED_MACOS_ARCH");
const QString kUnsupportedMessage = QStringLiteral("Local MLX LLM requires an Apple silicon Mac.");

// Answers on a later turn of the main thread's event loop.
void answerLater(const MethodResult &result, MethodReply reply)
{
    // The result is copied into the closure, since the caller's reference may be gone when the
    // loop runs it. The queued connection defers the answer even when this is called on the main
    // thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [result, reply = std::move(reply)] { result.reply(reply); },
        Qt::QueuedConnection);
}

void refuseLater(const MethodResult &result)
{
    answerLater(result, MethodReply::error(kUnsupportedCode, kUnsupportedMessage));
}

std::optional<QString> trimmedString(const std::optional<QVariantMap> &map, const QString &key)
{
    // A missing map counts the same as a missing entry. A string of blanks still yields a value,
    // an empty string.
    if (!map)
        return std::nullopt;
    if (auto s = stringEntry(*map, key))
        return s->trimmed();
    return std::nullopt;
}

// A list whose elements are all string-keyed maps.
std::optional<QVariantList> messageList(const QVariantMap &map)
{
    const QVariant value = map.value(QStringLiteral("messages"));
    // A missing key gives an invalid variant, which fails this test too; an empty list passes.
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = value.toList();
    // One item that is not a map discards the whole list, so callers never get a partial one.
    for (const QVariant &item : list) {
        if (!argumentMap(item))
            return std::nullopt;
    }
    return list;
}

struct GenerateArguments {
    std::optional<QString> model;
    std::optional<QVariantList> messages;
    std::optional<qint64> maxTokens;
    std::optional<double> temperature;
    std::optional<double> topP;
    std::optional<QString> requestId;
};

GenerateArguments readGenerateArguments(const QVariantMap &map)
{
    GenerateArguments args;
    args.model = trimmedString(map, QStringLiteral("model"));
    args.messages = messageList(map);
    // Numbers may arrive as text or in another numeric type: "256" and 256.9 both become 256,
    // while the text "256.9" gives nothing.
    args.maxTokens = MainWindow::toInt(map.value(QStringLiteral("maxTokens")));
    args.temperature = MainWindow::toDouble(map.value(QStringLiteral("temperature")));
    args.topP = MainWindow::toDouble(map.value(QStringLiteral("topP")));
    args.requestId = trimmedString(map, QStringLiteral("requestId"));
    return args;
}

void inspectModelStorage(const LocalLLMHandler &handler, const QVariant &arguments, const MethodResult &result)
{
    const auto model = trimmedString(argumentMap(arguments), QStringLiteral("model"));
    // A missing model becomes an empty string here and a blank one is trimmed to it, so both
    // select kDefaultModelSpec.
    const QString modelSpec = LocalLLMHandler::normalizedModelSpec(model.value_or(QString()));
    // The completion runs on the main thread.
    handler.inspectModelStorage(modelSpec, [result](const MethodReply &reply) { result.reply(reply); });
}

} // namespace

channels::MethodHandler localLLMCallHandler(QPointer<MainWindow> window)
{
    return [window](const MethodCall &call, const MethodResult &result) {
        // The pointer turns null once the window is destroyed. This test precedes the dispatch, so
        // even "isAvailable" then gets the error.
        LocalLLMHandler *handler = window ? window->localLLMHandler() : nullptr;
        if (!handler) {
            result.error(QStringLiteral("UNAVAILABLE"), QStringLiteral("Local LLM handler unavailable"));
            return;
        }
        const QString &method = call.method;
        const std::optional<QVariantMap> arguments = argumentMap(call.arguments);

        if (method == QLatin1String("isAvailable")) {
            result.success(false);
        } else if (method == QLatin1String("generate")) {
            // Of the refused methods only this one insists on a map, and this error goes out at
            // once, not queued.
            if (!arguments) {
                result.error(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Arguments are required"));
                return;
            }
            // Read as a host with an engine would; without one nothing uses them.
            [[maybe_unused]] const GenerateArguments args = readGenerateArguments(*arguments);
            refuseLater(result);
        } else if (method == QLatin1String("abortGeneration")) {
            [[maybe_unused]] const auto requestId = trimmedString(arguments, QStringLiteral("requestId"));
            refuseLater(result);
        } else if (method == QLatin1String("downloadModel") || method == QLatin1String("deleteModel")) {
            [[maybe_unused]] const auto model = trimmedString(arguments, QStringLiteral("model"));
            refuseLater(result);
        } else if (method == QLatin1String("inspectModelStorage")) {
            inspectModelStorage(*handler, call.arguments, result);
        } else if (method == QLatin1String("resetSession")) {
            result.success();
        } else if (method == QLatin1String("getDiagnostics")) {
            result.success(handler->getDiagnostics());
        } else if (method == QLatin1String("dispose")) {
            // Runs before the reply, so the loaded model is already forgotten when the caller
            // hears of success. The handler itself stays, and later calls still reach it.
            handler->dispose();
            result.success();
        } else {
            result.notImplemented();
        }
    };
}

} // namespace zolvi::host
