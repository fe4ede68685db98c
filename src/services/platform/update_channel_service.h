#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace zolvi {

class KeyValueStorage;

// The update feeds the application can follow, lowest rank first.
enum class UpdateChannel { Internal, Beta, Release };

// Which update feed the host's updater follows, and the user's "Check for Updates...".
// The chosen channel is kept in the preferences store it is given (pref::updateChannel); the
// host is told over the method channel "update_channel". Only a platform with a software
// updater takes part: on Linux there is none, so nothing is sent and a check answers false.
// Made by its user for the calls it makes; everything runs on the UI thread.
class UpdateChannelService {
public:
    static constexpr const char *kChannelName = "update_channel";
    // The lowest channel this build may follow.
    static constexpr UpdateChannel kBuildMinimum = UpdateChannel::Release;
    // No software updater exists for this platform.
    static constexpr bool kPlatformHasUpdater = false;

    // A store of none holds nothing. `updaterPresent`: whether the host drives an updater.
    explicit UpdateChannelService(std::shared_ptr<KeyValueStorage> preferences,
                                  bool updaterPresent = kPlatformHasUpdater);

    // "internal", "beta", "release".
    static QString channelName(UpdateChannel channel);
    // "https://" + the product's production web host + "/releases/macos/<name>/appcast.xml".
    static QString feedUrlForChannel(UpdateChannel channel);

    // The choice stored in `preferences` (none holds nothing).
    static QCoro::Task<UpdateChannel> getActiveChannel(std::shared_ptr<KeyValueStorage> preferences);
    // The channels from the build minimum upward.
    static QList<UpdateChannel> availableChannels();
    QCoro::Task<> setChannel(UpdateChannel channel);
    QCoro::Task<> initOnStartup();
    // True when the host started a check it shows itself.
    QCoro::Task<bool> checkForUpdates();

    // The text the user sees once a check was asked for.
    static QString checkResultMessage(bool started);

    // Whether the platform has a software updater the host drives.
    bool isPlatformSupported() const { return m_updaterPresent; }

private:
    QCoro::Task<> pushUrlToNative(UpdateChannel channel);

    std::shared_ptr<KeyValueStorage> m_preferences;
    bool m_updaterPresent;
};

} // namespace zolvi
