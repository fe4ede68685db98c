#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace zolvi {

class KeyValueStorage;

// The update feeds the application can follow, lowest rank first.
enum class UpdateChannel { Internal, Beta, Release };

// Which update feed the host's updater follows, and the user's "Check for Updates...".
// The chosen channel is kept in the preferences store it is given (pref::updateChannel); the
// host is told over the method channel "update_channel". Only a platform with a software
// updater takes part: on Linux there is none, so nothing is sent and a check answers false.
// Everything runs on the UI thread.
class UpdateChannelService {
public:
    static constexpr const char *kChannelName = "update_channel";
    // The lowest channel this build may follow.
    static constexpr UpdateChannel kBuildMinimum = UpdateChannel::Release;

    // "internal", "beta", "release".
    static QString channelName(UpdateChannel channel);
    // "https://" + the product's production web host + "/releases/macos/<name>/appcast.xml".
    static QString feedUrlForChannel(UpdateChannel channel);

    // A store of none holds nothing.
    static QCoro::Task<UpdateChannel> getActiveChannel(std::shared_ptr<KeyValueStorage> preferences);
    // The channels from the build minimum upward.
    static QList<UpdateChannel> availableChannels();
    static QCoro::Task<> setChannel(std::shared_ptr<KeyValueStorage> preferences, UpdateChannel channel);
    static QCoro::Task<> initOnStartup(std::shared_ptr<KeyValueStorage> preferences);
    // True when the host started a check it shows itself.
    static QCoro::Task<bool> checkForUpdates(std::shared_ptr<KeyValueStorage> preferences);

    // The text the user sees once a check was asked for.
    static QString checkResultMessage(bool started);

    // Whether this platform has a software updater the host drives. False on Linux.
    static bool isPlatformSupported();
    // Test hook: pretend a platform with (or without) an updater; none restores the real answer.
    static void setPlatformSupportedForTests(std::optional<bool> supported);

private:
    static QCoro::Task<> pushUrlToNative(UpdateChannel channel);
};

} // namespace zolvi
