#include "app_control_channel.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace zolvi::host {

channels::MethodHandler appControlHandler(std::function<void()> terminate)
{
    return [terminate = std::move(terminate)](const channels::MethodCall &call, const channels::MethodResult &result) {
        if (call.method == QLatin1String("killApp")) {
            result.success();
            // The reply above is already queued; this is queued behind it.
            QMetaObject::invokeMethod(QCoreApplication::instance(), terminate, Qt::QueuedConnection);
            return;
        }
        result.notImplemented();
    };
}

} // namespace zolvi::host
