#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

namespace zolvi {

class EncryptionService;
class KeyValueStorage;

// The month's voice chat time, 3,600 seconds at most, in one keychain item
// ("voice_chat_usage_v1") holding {"month": "YYYY-MM", "seconds": n} encrypted for the user who
// wrote it. A new month starts at zero; the check that finds the cap reached also sets the
// month back to zero. No operation throws: an item that cannot be read counts as zero for this
// month and the next save replaces it. UI thread.
class VoiceChatUsageService {
public:
    static constexpr double kMonthlyCapSeconds = 3600.0;
    using Clock = std::function<QDateTime()>;

    // `encryption` is the store's own service (one per keychain); `clock` gives local time.
    VoiceChatUsageService(std::shared_ptr<KeyValueStorage> keychain, std::shared_ptr<EncryptionService> encryption,
                          Clock clock = {});

    QCoro::Task<> addUsage(QString userId, double seconds);
    // True when the cap was reached, and the month's total has just been set back to zero.
    QCoro::Task<bool> checkAndResetIfLimitReached(QString userId);

    // "2026-03"
    QString currentMonthKey() const;

private:
    struct UsageData {
        QString month;
        double seconds = 0;
    };
    QCoro::Task<UsageData> load(QString userId);
    QCoro::Task<> save(QString userId, UsageData data);

    std::shared_ptr<KeyValueStorage> m_keychain;
    std::shared_ptr<EncryptionService> m_encryption;
    Clock m_clock;
};

} // namespace zolvi
