/*
 * Keeps a running total of voice chat seconds for the current month in one encrypted keychain
 * item. Both public operations start with load(), which gives zero for a missing, unreadable or
 * older item, and write the new total back through save(). load() and save() log their failures
 * instead of throwing, so a storage error does not reach the caller.
 */
#include "services/voice/voice_chat_usage_service.h"

#include "storage/encryption_service.h"
#include "storage/key_value_storage.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"
#include "utils/log.h"

namespace zolvi {

namespace {

// The key holds no user id: there is one item for the whole keychain, and a save for one user
// replaces what another user stored.
const QString kKey = QStringLiteral("voice_chat_usage_v1");

void log(const QString &line)
{
    logLine(QStringLiteral("[VoiceChatUsage] ") + line);
}

} // namespace

VoiceChatUsageService::VoiceChatUsageService(std::shared_ptr<KeyValueStorage> keychain,
                                             std::shared_ptr<EncryptionService> encryption, Clock clock)
    : m_keychain(std::move(keychain))
    , m_encryption(std::move(encryption))
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
}

// Pads the month to two digits, so March 2026 gives "2026-03". Stored months are compared with
// this text for equality, so a change of format would make existing totals count as zero.
QString VoiceChatUsageService::currentMonthKey() const
{
    const QDate today = m_clock().date();
    return QString::number(today.year()) + QLatin1Char('-') + QStringLiteral("%1").arg(today.month(), 2, 10, QLatin1Char('0'));
}

QCoro::Task<VoiceChatUsageService::UsageData> VoiceChatUsageService::load(QString userId)
{
    // Taken before the first wait, so the stored month is compared with the month in which the
    // load began.
    const UsageData empty{currentMonthKey(), 0};
    try {
        auto keychain = m_keychain;
        auto encryption = m_encryption;
        const std::optional<QString> stored = co_await keychain->read(kKey);
        // Nothing stored yet is the normal first use and is not logged as an error.
        if (!stored || stored->isEmpty())
            co_return empty;
        const QString plain = co_await encryption->decryptString(userId, *stored);
        const OrderedJson object = json::parse(plain);
        if (!object.is_object())
            throw FormatException(QStringLiteral("usage is not a JSON object"));
        // A missing "month" leaves this empty, which matches no real month, so the item counts as
        // zero. A member of the wrong type throws and ends in the catch below, also as zero.
        QString month;
        if (object.contains("month")) {
            if (!object["month"].is_string())
                throw FormatException(QStringLiteral("month is not a string"));
            month = json::toQ(object["month"].get<std::string>());
        }
        double seconds = 0;
        if (object.contains("seconds")) {
            if (!object["seconds"].is_number())
                throw FormatException(QStringLiteral("seconds is not a number"));
            seconds = object["seconds"].get<double>();
        }
        co_return month == empty.month ? UsageData{month, seconds} : empty;
    } catch (...) {
        log(QStringLiteral("Error loading usage: ") + currentErrorText());
    }
    co_return empty;
}

QCoro::Task<> VoiceChatUsageService::save(QString userId, UsageData data)
{
    try {
        OrderedJson object = OrderedJson::object();
        object["month"] = json::toStd(data.month);
        object["seconds"] = data.seconds;
        auto keychain = m_keychain;
        auto encryption = m_encryption;
        const QString plain = json::toQ(object.dump());
        const QString stored = co_await encryption->encryptString(userId, plain);
        const std::optional<QString> value = stored;
        co_await keychain->write(kKey, value);
    } catch (...) {
        log(QStringLiteral("Error saving usage: ") + currentErrorText());
    }
}

QCoro::Task<> VoiceChatUsageService::addUsage(QString userId, double seconds)
{
    // Written as a negation so that NaN is turned away along with zero and negative values.
    if (!(seconds > 0))
        co_return;
    UsageData data = co_await load(userId);
    // Read again because the month may have changed while load() waited: a load begun in March
    // with 1,200 s that ends in April contributes nothing, and the total starts from `seconds`.
    const QString month = currentMonthKey();
    // The sum is not cut at the cap: 3,500 s plus 200 s is saved as 3,700 s, and the next check
    // resets it.
    const double total = (data.month == month ? data.seconds : 0) + seconds;
    const UsageData next{month, total};
    co_await save(userId, next);
    log(QStringLiteral("Added %1s, total: %2s / %3s")
            .arg(seconds, 0, 'f', 1)
            .arg(total, 0, 'f', 1)
            .arg(int(kMonthlyCapSeconds)));
}

QCoro::Task<bool> VoiceChatUsageService::checkAndResetIfLimitReached(QString userId)
{
    const UsageData data = co_await load(userId);
    // Exactly 3,600 s already counts as reached; 3,599.9 s does not.
    if (data.seconds < kMonthlyCapSeconds)
        co_return false;
    const UsageData cleared{currentMonthKey(), 0};
    co_await save(userId, cleared);
    log(QStringLiteral("Limit reached (%1s). Reset for next cycle.").arg(data.seconds, 0, 'f', 1));
    co_return true;
}

} // namespace zolvi
