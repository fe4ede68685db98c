// Usage recording, upload and the install and upgrade reports. The location lookup is in
// usage_tracking_location.cpp.

#include "services/cloud/usage_tracking_service.h"

#include "models/usage_stats.h"
#include "models/user.h"
#include "config/environment_config.h"
#include "services/platform/device_position_source.h"
#include "services/cloud/hmac_auth_helper.h"
#include "storage/preference_table.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QUrl>

namespace zolvi {

namespace {

// Writes token counts and voice-session seconds to the store, then posts stored rows and install
// or upgrade reports to the usage address. Both kinds of post take the same path: find the current
// user, get auth headers, build a user_meta line with the payload lines after it, and hand them to
// _send. Only a 200 counts as accepted, and rows are marked or lifecycle flags written after that
// answer, so a refused post is left for a later call. The public coroutines hold a reference to
// the service while suspended and the private ones rely on it, so an instance must be owned by a
// shared_ptr.
const QString kLastAppVersion = pref::lastAppVersion.key();
const QString kInstallReported = pref::installReported.key();
// The upload's answer: a status and perhaps a short message.
constexpr qsizetype kUploadAnswerLimit = 1024 * 1024;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// A row map's id, for marking it sent. The store always selects it; a row without one could
// not be marked and would be offered again.
std::optional<qint64> rowId(const OrderedJson &row)
{
    const auto it = row.find("id");
    // Only an integer id is accepted; a number stored as text or with a fraction counts as no id.
    if (it == row.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

// Date and seconds appear in every line, as null when the row lacks them, while a provider that is
// missing or null is left out altogether.
OrderedJson voiceSessionLine(const OrderedJson &row)
{
    OrderedJson line = OrderedJson::object();
    line["type"] = "voice_session";
    line["date"] = row.value("date", OrderedJson());
    line["input_seconds"] = row.value("input_seconds", OrderedJson());
    line["output_seconds"] = row.value("output_seconds", OrderedJson());
    for (const char *key : {"stt_provider", "tts_provider"}) {
        const auto it = row.find(key);
        if (it != row.end() && !it->is_null())
            line[key] = *it;
    }
    return line;
}

} // namespace

const QString UsageTrackingService::kPrefix = QStringLiteral("[UsageTrackingService] ");

// Fills in only the four functions, which later code calls without checking them. The other
// dependencies stay as given, and a null keychain, auth service or position source is handled
// where it is used.
UsageTrackingService::UsageTrackingService(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
    if (!m_deps.deviceInfo)
        m_deps.deviceInfo = platform::currentDeviceInfo;
    if (!m_deps.localeName)
        m_deps.localeName = platform::platformLocaleName;
    if (!m_deps.timeZoneName)
        m_deps.timeZoneName = platform::localTimeZoneName;
    if (!m_deps.clock)
        m_deps.clock = [] { return QDateTime::currentDateTimeUtc(); };
}

UsageTrackingService::~UsageTrackingService() = default;

// Leaves the four functions unset so that the constructor supplies the running machine's. The
// result must come from make_shared, or shared_from_this in the coroutines would throw.
std::shared_ptr<UsageTrackingService> UsageTrackingService::create(std::shared_ptr<SQLiteStorage> store,
                                                                   std::shared_ptr<KeyValueStorage> keychain,
                                                                   std::shared_ptr<KeyValueStorage> preferences,
                                                                   std::shared_ptr<AuthService> authService,
                                                                   std::shared_ptr<const HmacAuthHelper> signing)
{
    Dependencies deps;
    deps.store = std::move(store);
    deps.keychain = std::move(keychain);
    deps.preferences = std::move(preferences);
    deps.authService = std::move(authService);
    deps.signing = std::move(signing);
    deps.usageBaseUrl = EnvironmentConfig::usageWorkerUrl();
    deps.ipLocationServiceUrls = EnvironmentConfig::ipLocationServiceUrls();
    deps.positionSource = std::make_shared<QtDevicePositionSource>();
    deps.appVersion = QCoreApplication::applicationVersion();
    deps.buildNumber = EnvironmentConfig::buildNumber();
    return std::make_shared<UsageTrackingService>(std::move(deps));
}

QString UsageTrackingService::isoUtc(const QDateTime &time)
{
    // Millisecond precision: the microsecond digits that would follow are always zero here.
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    // The time is converted to UTC first, so the date may differ from the local one: 2024-03-05
    // 01:07:09.042 at +02:00 becomes 2024-03-04T23:07:09.042Z. Zero padding keeps the width fixed
    // for years up to 9999.
    return QStringLiteral("%1-%2-%3T%4Z")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(utc.time().toString(QStringLiteral("HH:mm:ss.zzz")));
}

QCoro::Task<> UsageTrackingService::recordUsage(QString model, QString provider, QString source, int promptTokens,
                                                int completionTokens)
{
    if (promptTokens == 0 && completionTokens == 0)
        co_return;
    // Keeps the service alive across the suspension, even if the caller drops its last reference
    // meanwhile.
    auto self = shared_from_this();
    // The name passed in is dropped for this provider, so "model-a" and "model-b" from custom_api
    // both count as "custom".
    const QString recordedModel = provider == QLatin1String("custom_api") ? QStringLiteral("custom") : model;
    try {
        auto store = m_deps.store;
        co_await store->recordUsage(recordedModel, provider, source, promptTokens, completionTokens);
    } catch (const std::exception &e) {
        // The failure ends here: these tokens stay uncounted and the caller sees a normal
        // completion.
        logLine(kPrefix + QStringLiteral("Error recording usage: ") + errorText(e));
    }
}

QCoro::Task<> UsageTrackingService::recordVoiceSession(std::optional<QString> sttProvider,
                                                       std::optional<QString> ttsProvider, double inputSeconds,
                                                       double outputSeconds)
{
    // One positive duration is enough: 0 and 4.2 are recorded, 0 and 0 are not.
    if (inputSeconds <= 0 && outputSeconds <= 0)
        co_return;
    auto self = shared_from_this();
    try {
        auto store = m_deps.store;
        co_await store->recordVoiceSession(sttProvider, ttsProvider, inputSeconds, outputSeconds);
        logLine(kPrefix + QStringLiteral("Recorded voice session: in=%1s, out=%2s")
                              .arg(QString::number(inputSeconds, 'f', 1), QString::number(outputSeconds, 'f', 1)));
    } catch (const std::exception &e) {
        logLine(kPrefix + QStringLiteral("Error recording voice session: ") + errorText(e));
    }
}

// Asks the auth service first and signs the request only when there is no such service or it has
// no headers to give. An exception from either source ends in the log and an empty result, without
// trying the other. Neither source is given the body, so callers can get the headers before
// building any lines.
QCoro::Task<std::optional<HttpHeaders>> UsageTrackingService::_getAuthHeaders()
{
    try {
        std::optional<QMap<QString, QString>> headers;
        if (auto auth = m_deps.authService)
            headers = co_await auth->getCloudflareAuthHeaders();
        if (!headers)
            headers = m_deps.signing->generateHeaders();
        HttpHeaders list;
        for (auto it = headers->cbegin(); it != headers->cend(); ++it)
            list.emplaceBack(it.key().toUtf8(), it.value().toUtf8());
        co_return list;
    } catch (const std::exception &e) {
        logLine(kPrefix + QStringLiteral("Error getting auth headers: ") + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<OrderedJson>> UsageTrackingService::_getClientMeta()
{
    // Once built, the description is reused for the life of the instance, so a changed app
    // language or time zone shows up only in a new instance.
    if (m_clientMeta)
        co_return OrderedJson(*m_clientMeta);
    try {
        OrderedJson meta = OrderedJson::object();
        meta["version"] = utf8(m_deps.appVersion);
        meta["build"] = utf8(m_deps.buildNumber);
        meta["platform"] = HmacAuthHelper::kPlatform;
        // The inner try limits a device failure to its three keys; the rest of the description is
        // still built.
        try {
            const std::optional<platform::DeviceInfo> device = m_deps.deviceInfo();
            // Missing information takes the same way out as a failed query: one log line and no
            // device keys.
            if (!device)
                throw Exception(QStringLiteral("no device information"));
            meta["os_version"] = utf8(device->osVersion);
            meta["device_model"] = utf8(device->deviceModel);
            meta["cpu_arch"] = utf8(device->cpuArch);
        } catch (const std::exception &e) {
            logLine(kPrefix + QStringLiteral("Failed to get device info: ") + errorText(e));
        }
        // Turns a platform name into a lower-case tag: "en_US" becomes "en-us".
        meta["locale"] = utf8(m_deps.localeName().replace(QLatin1Char('_'), QLatin1Char('-')).toLower());
        meta["timezone"] = utf8(m_deps.timeZoneName());

        std::optional<QString> appLocale;
        bool appLocaleFailed = false;
        QString appLocaleError;
        try {
            auto preferences = m_deps.preferences;
            appLocale = co_await preferences->read(pref::appLocale.key());
        } catch (const std::exception &e) {
            appLocaleFailed = true;
            appLocaleError = errorText(e);
        }
        // A failed read is logged but not fatal. An unset or empty preference is normal and leaves
        // app_language out without a log line.
        if (appLocaleFailed)
            logLine(kPrefix + QStringLiteral("Failed to read app_locale: ") + appLocaleError);
        else if (appLocale && !appLocale->isEmpty())
            meta["app_language"] = utf8(appLocale->replace(QLatin1Char('_'), QLatin1Char('-')).toLower());

        m_clientMeta = meta;
        co_return meta;
    } catch (const std::exception &e) {
        logLine(kPrefix + QStringLiteral("Failed to get client meta: ") + errorText(e));
    }
    co_return std::nullopt;
}

// The time comes from the caller so that a report can use one reading for both its lines. Without
// a client description the line still goes out with its first three keys. The description is
// copied over those keys, so it must not use type, user_uuid or uploaded_at itself.
QCoro::Task<OrderedJson> UsageTrackingService::_buildUserMeta(QString userUuid, QDateTime uploadTime)
{
    OrderedJson line = OrderedJson::object();
    line["type"] = "user_meta";
    line["user_uuid"] = utf8(userUuid);
    line["uploaded_at"] = utf8(isoUtc(uploadTime));
    const std::optional<OrderedJson> meta = co_await _getClientMeta();
    if (meta) {
        for (const auto &[key, value] : meta->items())
            line[key] = value;
    }
    co_return line;
}

// Catches nothing itself: uploadStats and _sendReport both call it inside a try, and they also
// judge the status code.
QCoro::Task<HttpResponse> UsageTrackingService::_send(HttpHeaders headers, QList<OrderedJson> lines)
{
    QByteArray body;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The newline goes between lines only, so three lines get two newlines and none at the
        // end. dump() without an indent writes an object on one line and escapes line breaks
        // inside strings, so a value cannot split a line.
        if (i > 0)
            body += '\n';
        body += QByteArray::fromStdString(lines[i].dump());
    }
    HttpRequest http;
    http.method = "POST";
    QString base = m_deps.usageBaseUrl;
    // Trailing slashes are removed so that a base with or without them gives exactly one before
    // "upload".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    http.url = QUrl(base + QStringLiteral("/upload"));
    http.headers = std::move(headers);
    // Must follow the assignment above, which replaces the whole header list.
    http.headers.emplaceBack("Content-Type", "application/x-ndjson");
    http.body = std::move(body);
    http.timeouts.total = m_uploadTimeout;
    HttpStreamTransport transport;
    HttpResponse response = co_await transport.fetch(std::move(http), kUploadAnswerLimit);
    co_return response;
}

QCoro::Task<bool> UsageTrackingService::uploadStats()
{
    auto self = shared_from_this();
    // Every uploader of the store takes turns: the rows are read, sent and marked as one step,
    // so two instances never send the same finished day.
    auto store = m_deps.store;
    // Held until the coroutine returns, whichever way it leaves, and so through the marking below.
    // It is declared after the store reference and therefore released before that reference goes.
    auto lock = co_await store->usageUploadLock().lock();
    QList<OrderedJson> usageRows;
    QList<OrderedJson> voiceRows;
    try {
        usageRows = co_await store->getUploadableUsageStats();
        voiceRows = co_await store->getUploadableVoiceSessions();
    } catch (const std::exception &e) {
        logLine(kPrefix + QStringLiteral("Upload error: ") + errorText(e));
        co_return false;
    }
    // Checked before the user and the headers, so having nothing to send is a success even when
    // nobody is signed in.
    if (usageRows.isEmpty() && voiceRows.isEmpty()) {
        logLine(kPrefix + QStringLiteral("No stats to upload"));
        co_return true;
    }
    const std::optional<User> user = store->getCurrentUser();
    if (!user) {
        logLine(kPrefix + QStringLiteral("No current user"));
        co_return false;
    }
    const std::optional<HttpHeaders> headers = co_await _getAuthHeaders();
    if (!headers) {
        logLine(kPrefix + QStringLiteral("No auth headers available"));
        co_return false;
    }

    try {
        QList<OrderedJson> lines;
        lines.append(co_await _buildUserMeta(user->uuid(), m_deps.clock()));
        // Collects the ids of the very rows put into the body. Marking by id leaves rows that
        // become due during the send for the next upload.
        QList<qint64> usageIds;
        for (const OrderedJson &row : usageRows) {
            const UsageStats stats = UsageStats::fromMap(row);
            OrderedJson line = OrderedJson::object();
            line["type"] = "usage";
            // Kept in a variable because items() only refers to the object, which has to outlive
            // the loop.
            const OrderedJson fields = stats.toUploadJson();
            for (const auto &[key, value] : fields.items())
                line[key] = value;
            lines.append(line);
            if (stats.id)
                usageIds.append(*stats.id);
        }
        QList<qint64> voiceIds;
        for (const OrderedJson &row : voiceRows) {
            lines.append(voiceSessionLine(row));
            if (const std::optional<qint64> id = rowId(row))
                voiceIds.append(*id);
        }

        const HttpResponse response = co_await _send(*headers, lines);
        // Any other status, even another 2xx, is a failure: the rows stay unmarked and are offered
        // again.
        if (response.statusCode != 200) {
            // The body is inserted last, so a "%1" inside it is not taken for a placeholder.
            logLine(kPrefix + QStringLiteral("Upload failed: %1 %2")
                                  .arg(response.statusCode)
                                  .arg(QString::fromUtf8(response.body)));
            co_return false;
        }
        // Reached only after the 200; a failure before this point leaves all rows unmarked. The
        // two kinds of rows are marked by separate calls, each skipped when it has no ids.
        if (!usageIds.isEmpty())
            co_await store->markUsageStatsUploaded(usageIds);
        if (!voiceIds.isEmpty())
            co_await store->markVoiceSessionsUploaded(voiceIds);
        logLine(kPrefix + QStringLiteral("Uploaded %1 stat records, %2 voice sessions")
                              .arg(usageRows.size())
                              .arg(voiceRows.size()));
        co_return true;
    } catch (const std::exception &e) {
        logLine(kPrefix + QStringLiteral("Upload error: ") + errorText(e));
    }
    co_return false;
}

// The preferences win; the keychain is asked only when they hold no value, and a value found there
// is moved over. An empty text still counts as a value. Exceptions pass to the caller, which must
// not mistake a failed read for an unset flag.
QCoro::Task<std::optional<QString>> UsageTrackingService::_readLifecycleFlag(QString key)
{
    auto preferences = m_deps.preferences;
    auto keychain = m_deps.keychain;
    std::optional<QString> value = co_await preferences->read(key);
    if (value)
        co_return value;
    if (!keychain)
        co_return std::nullopt;
    value = co_await keychain->read(key);
    if (value) {
        // Written before the keychain copy is deleted, so a failure between the two steps loses
        // nothing and the next read finds the flag.
        co_await preferences->write(key, value);
        co_await keychain->deleteKey(key);
        logLine(kPrefix + QStringLiteral("Migrated lifecycle flag: ") + key);
    }
    co_return value;
}

QCoro::Task<> UsageTrackingService::_writeLifecycleFlag(QString key, QString value)
{
    auto preferences = m_deps.preferences;
    auto keychain = m_deps.keychain;
    co_await preferences->write(key, value);
    // Removes any older copy, which _readLifecycleFlag would otherwise bring back if the
    // preference were ever cleared.
    if (keychain)
        co_await keychain->deleteKey(key);
}

// No stored version means an install, an equal one means nothing to do, and any difference is sent
// as an upgrade, even to a lower version. The stored version moves only after a successful report:
// if 1.4.0 to 1.4.1 fails and 1.4.2 runs next, the report says 1.4.0 to 1.4.2.
QCoro::Task<> UsageTrackingService::checkVersionAndReport()
{
    auto self = shared_from_this();
    try {
        const QString version = m_deps.appVersion;
        const std::optional<QString> last = co_await _readLifecycleFlag(kLastAppVersion);
        if (!last) {
            // Also true when the install was reported earlier, so a version that could not be
            // saved then is saved now without a second report.
            if (co_await reportInstall())
                co_await _writeLifecycleFlag(kLastAppVersion, version);
        } else if (*last == version) {
            logLine(kPrefix + QStringLiteral("Version unchanged: ") + version);
        } else if (co_await reportUpgrade(*last, version)) {
            co_await _writeLifecycleFlag(kLastAppVersion, version);
        }
    } catch (const std::exception &e) {
        logLine(kPrefix + QStringLiteral("Version check error: ") + errorText(e));
    }
}

QCoro::Task<bool> UsageTrackingService::reportInstall()
{
    auto self = shared_from_this();
    std::optional<QString> reported;
    bool readFailed = false;
    QString readError;
    try {
        reported = co_await _readLifecycleFlag(kInstallReported);
    } catch (const std::exception &e) {
        readFailed = true;
        readError = errorText(e);
    }
    // Stops here instead of treating the flag as unset, which could send the install a second
    // time.
    if (readFailed) {
        logLine(kPrefix + QStringLiteral("Install report error: ") + readError);
        co_return false;
    }
    // Only the exact text "true" counts; an absent flag compares unequal and leads to the report.
    // The flag itself is set in _sendReport.
    if (reported == QStringLiteral("true")) {
        logLine(kPrefix + QStringLiteral("Install already reported"));
        co_return true;
    }
    OrderedJson line = OrderedJson::object();
    line["type"] = "install";
    const bool ok = co_await _sendReport(QStringLiteral("install"), std::move(line));
    co_return ok;
}

// Keeps no flag of its own, so each call sends a report. checkVersionAndReport prevents repeats by
// storing the new version after a true result.
QCoro::Task<bool> UsageTrackingService::reportUpgrade(QString fromVersion, QString toVersion)
{
    auto self = shared_from_this();
    OrderedJson line = OrderedJson::object();
    line["type"] = "upgrade";
    line["from_version"] = utf8(fromVersion);
    line["to_version"] = utf8(toVersion);
    const bool ok = co_await _sendReport(QStringLiteral("upgrade"), std::move(line));
    if (ok)
        logLine(kPrefix + QStringLiteral("Upgrade reported: %1 -> %2").arg(fromVersion, toVersion));
    co_return ok;
}

QCoro::Task<bool> UsageTrackingService::_sendReport(QString kind, OrderedJson line)
{
    // Selects the time key, the flag and the log texts; any kind other than "install" is handled
    // as an upgrade.
    const bool install = kind == QLatin1String("install");
    const std::optional<User> user = m_deps.store->getCurrentUser();
    if (!user) {
        logLine(kPrefix + QStringLiteral("No current user for %1 report").arg(kind));
        co_return false;
    }
    const std::optional<HttpHeaders> headers = co_await _getAuthHeaders();
    if (!headers) {
        logLine(kPrefix + QStringLiteral("No auth headers for %1 report").arg(kind));
        co_return false;
    }
    try {
        // Read once, so uploaded_at in the first line and the report's own time are identical.
        const QDateTime now = m_deps.clock();
        // The report line: type, user, its own fields, then the time, as the cloud reads them.
        OrderedJson report = OrderedJson::object();
        report["type"] = line["type"];
        report["user_uuid"] = utf8(user->uuid());
        // An upgrade ends up as type, user_uuid, from_version, to_version, upgraded_at. The
        // caller's line must contain a type, since it is read by key above and skipped here.
        for (const auto &[key, value] : line.items()) {
            if (key != "type")
                report[key] = value;
        }
        report[install ? "installed_at" : "upgraded_at"] = utf8(isoUtc(now));

        QList<OrderedJson> lines;
        lines.append(co_await _buildUserMeta(user->uuid(), now));
        lines.append(report);
        const HttpResponse response = co_await _send(*headers, lines);
        if (response.statusCode == 200) {
            if (install) {
                // Written before returning true, so success from this path means that the flag is
                // stored and a later reportInstall sends nothing. Upgrades have no flag here.
                co_await _writeLifecycleFlag(kInstallReported, QStringLiteral("true"));
                logLine(kPrefix + QStringLiteral("Install reported successfully"));
            }
            co_return true;
        }
        if (install)
            logLine(kPrefix + QStringLiteral("Install report failed: %1").arg(response.statusCode));
        else
            logLine(kPrefix + QStringLiteral("Upgrade report failed: %1 %2")
                                  .arg(response.statusCode)
                                  .arg(QString::fromUtf8(response.body)));
    } catch (const std::exception &e) {
        logLine(kPrefix + (install ? QStringLiteral("Install report error: ") : QStringLiteral("Upgrade report error: "))
                + errorText(e));
    }
    co_return false;
}

} // namespace zolvi
