/*
 * Maps update channels to feed addresses, keeps the chosen channel in the preferences store and
 * tells the host about it over a method channel. The store holds the channel's name as text;
 * getActiveChannel() turns it back into a channel and raises it to the build minimum. Start-up and
 * a user's check both read the store anew, then send the address. Without an updater nothing is
 * sent: both paths to the host ask isPlatformSupported() first.
 */
#include "services/platform/update_channel_service.h"

#include "channels/method_channel.h"
#include "config/environment_config.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"
#include "services/platform/channel_call.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QVariantMap>

namespace zolvi {

namespace {

QVariantMap urlArguments(UpdateChannel channel)
{
    return QVariantMap{{QStringLiteral("url"), UpdateChannelService::feedUrlForChannel(channel)}};
}

// Method and arguments are taken by value so that the coroutine frame owns them across the wait;
// `channel` lives in that frame too.
QCoro::Task<QVariant> invokeUpdateChannel(QString method, QVariant arguments)
{
    const channels::MethodChannel channel(QString::fromLatin1(UpdateChannelService::kChannelName),
                                          channels::Side::App);
    co_return co_await invokeChannelMethod(channel, std::move(method), std::move(arguments),
                                           QCoreApplication::instance());
}

} // namespace

UpdateChannelService::UpdateChannelService(std::shared_ptr<KeyValueStorage> preferences, bool updaterPresent)
    : m_preferences(std::move(preferences))
    , m_updaterPresent(updaterPresent)
{
}

QString UpdateChannelService::channelName(UpdateChannel channel)
{
    switch (channel) {
    case UpdateChannel::Internal:
        return QStringLiteral("internal");
    case UpdateChannel::Beta:
        return QStringLiteral("beta");
    case UpdateChannel::Release:
        break;
    }
    return QStringLiteral("release");
}

QString UpdateChannelService::feedUrlForChannel(UpdateChannel channel)
{
    // The production host whatever the build environment: the feeds live there only.
    const QString host = EnvironmentConfig::buildTables().webHosts.value(QStringLiteral("production"));
    return QStringLiteral("https://") + host + QStringLiteral("/releases/macos/") + channelName(channel)
        + QStringLiteral("/appcast.xml");
}

QCoro::Task<UpdateChannel> UpdateChannelService::getActiveChannel(std::shared_ptr<KeyValueStorage> preferences)
{
    std::optional<QString> stored;
    if (preferences)
        stored = co_await preferences->read(pref::updateChannel.key());
    // Release stands when there is no store, nothing stored or a name that matches no channel.
    UpdateChannel channel = UpdateChannel::Release;
    if (stored) {
        for (const UpdateChannel c : {UpdateChannel::Internal, UpdateChannel::Beta, UpdateChannel::Release}) {
            if (channelName(c) == *stored) {
                channel = c;
                break;
            }
        }
    }
    // Compares by enum order (Internal 0, Beta 1, Release 2). With the minimum at Release, a
    // stored "beta" is raised from 1 to 2.
    if (static_cast<int>(channel) < static_cast<int>(kBuildMinimum))
        channel = kBuildMinimum;
    co_return channel;
}

QList<UpdateChannel> UpdateChannelService::availableChannels()
{
    QList<UpdateChannel> out;
    for (const UpdateChannel c : {UpdateChannel::Internal, UpdateChannel::Beta, UpdateChannel::Release}) {
        // With the minimum at Release the list holds just Release.
        if (static_cast<int>(c) >= static_cast<int>(kBuildMinimum))
            out.append(c);
    }
    return out;
}

QCoro::Task<> UpdateChannelService::pushUrlToNative(UpdateChannel channel)
{
    if (!isPlatformSupported())
        co_return;
    try {
        const QVariant arguments = urlArguments(channel);
        co_await invokeUpdateChannel(QStringLiteral("setUpdateUrl"), arguments);
    } catch (...) {
        // The updater keeps its previous feed.
    }
}

QCoro::Task<> UpdateChannelService::setChannel(UpdateChannel channel)
{
    // Stored before it is pushed, so the choice is kept even when the host cannot be told.
    co_await m_preferences->write(pref::updateChannel.key(), channelName(channel));
    co_await pushUrlToNative(channel);
}

QCoro::Task<> UpdateChannelService::initOnStartup()
{
    if (!isPlatformSupported())
        co_return;
    const UpdateChannel channel = co_await getActiveChannel(m_preferences);
    co_await pushUrlToNative(channel);
}

QCoro::Task<bool> UpdateChannelService::checkForUpdates()
{
    if (!isPlatformSupported())
        co_return false;
    const UpdateChannel channel = co_await getActiveChannel(m_preferences);
    const QVariant arguments = urlArguments(channel);
    QVariant answer;
    QString failure;
    try {
        answer = co_await invokeUpdateChannel(QStringLiteral("checkForUpdates"), arguments);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Null means no exception: fromUtf8() of an empty text is empty but not null, so a failure
    // without a message still counts as one.
    if (!failure.isNull()) {
        logLine(QStringLiteral("checkForUpdates failed: ") + failure);
        co_return false;
    }
    // Only an answer of type bool can say no; any other reply, an empty one included, counts as a
    // started check.
    if (answer.typeId() == QMetaType::Bool)
        co_return answer.toBool();
    co_return true;
}

QString UpdateChannelService::checkResultMessage(bool started)
{
    return started ? QStringLiteral("Checking for updates...")
                   : QStringLiteral("Unable to check for updates on this build.");
}

} // namespace zolvi
