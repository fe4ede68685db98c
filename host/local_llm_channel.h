#pragma once

#include "channels/method_channel.h"

#include <QPointer>

namespace zolvi::host {

class MainWindow;

inline constexpr const char *kLocalLLMChannel = "rer.edivuzu.rurariz/local_llm";

// The call handler of the local-model channel. It reaches the window's LocalLLMHandler through
// `window` on every call; while either is missing it answers "UNAVAILABLE".
//
// There is no on-device generation engine on this platform: "isAvailable" answers false, and
// "generate", "abortGeneration", "downloadModel" and "deleteModel" are refused on a later turn
// of the main thread's event loop. "inspectModelStorage" walks the model's folder on a pool
// thread and answers on the main thread afterwards; everything else answers at once.
channels::MethodHandler localLLMCallHandler(QPointer<MainWindow> window);

} // namespace zolvi::host
