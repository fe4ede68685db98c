#pragma once

#include "channels/method_channel.h"

#include <QCoro/QCoroTask>

namespace zolvi {

// Calls a method on the host's end of `channel` and awaits the answer. The value of a
// success comes back; an error answer throws PlatformException and "not implemented"
// throws MissingPluginException. `context` bounds the wait: when it is destroyed first,
// the task never resumes.
QCoro::Task<QVariant> invokeChannelMethod(channels::MethodChannel channel, QString method,
                                          QVariant arguments, QObject *context);

} // namespace zolvi
