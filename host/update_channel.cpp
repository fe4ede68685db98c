#include "update_channel.h"

#include "channel_arguments.h"

#include <QUrl>

#include <optional>

namespace zolvi::host {

namespace {

// The "url" string of a map argument when it parses as a URL; never trimmed.
std::optional<QUrl> feedAddress(const QVariant &arguments)
{
    const auto map = argumentMap(arguments);
    if (!map)
        return std::nullopt;
    const auto text = stringEntry(*map, QStringLiteral("url"));
    if (!text || text->isEmpty())
        return std::nullopt;
    QUrl parsed(*text, QUrl::StrictMode);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

} // namespace

channels::MethodHandler updateHandler()
{
    return [](const channels::MethodCall &call, const channels::MethodResult &result) {
        if (call.method == QLatin1String("setUpdateUrl")) {
            if (!feedAddress(call.arguments)) {
                result.error(QStringLiteral("INVALID_ARGS"),
                             QStringLiteral("setUpdateUrl requires a 'url' string argument"));
                return;
            }
            // There is no updater whose feed could be set: the address is accepted and dropped.
            result.success();
            return;
        }
        if (call.method == QLatin1String("checkForUpdates")) {
            result.error(QStringLiteral("UPDATER_UNAVAILABLE"), QString::fromLatin1(kUpdaterUnavailableMessage));
            return;
        }
        result.notImplemented();
    };
}

} // namespace zolvi::host
