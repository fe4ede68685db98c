#pragma once

#include "channels/method_channel.h"
#include "platform_services.h"

#include <QQuickView>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi::host {

class LocalLLMHandler;

// The application's main window. `start()` registers the platform services and opens the
// four method channels; the application library then fills the window when its entry point
// runs, so its first channel calls find every handler installed.
class MainWindow : public QQuickView {
    Q_OBJECT
public:
    // Ends the process. Called on the main thread, on a later turn of the event loop than the
    // "killApp" answer. The default returns from the application's event loop.
    using TerminateFunction = std::function<void()>;

    explicit MainWindow(TerminateFunction terminate = {}, QWindow *parent = nullptr);
    ~MainWindow() override;

    // The start-up, once, before the application library is loaded.
    void start();

    // Empty until `start()`; lives as long as the window.
    LocalLLMHandler *localLLMHandler() const { return m_localLLMHandler.get(); }
    const std::vector<PlatformService> &platformServices() const { return m_platformServices; }

    // Coercions of channel argument values to numbers; none when the value is no number.
    static std::optional<qint64> toInt(const QVariant &value);
    static std::optional<double> toDouble(const QVariant &value);

private:
    void setupLocalLLMChannel();
    void setupAppControlChannel();
    void setupDeviceMemoryChannel();
    void setupUpdateChannel();

    std::unique_ptr<LocalLLMHandler> m_localLLMHandler;
    std::optional<channels::MethodChannel> m_appControlMethodChannel;
    std::optional<channels::MethodChannel> m_deviceMemoryMethodChannel;
    std::optional<channels::MethodChannel> m_updateMethodChannel;
    // No software updater exists on Linux, so the window keeps no updater controller.
    std::vector<PlatformService> m_platformServices;
    TerminateFunction m_terminate;
    bool m_started = false;
};

} // namespace zolvi::host
