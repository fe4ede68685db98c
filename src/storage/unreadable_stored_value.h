#pragma once

#include "storage/key_value_storage.h"

#include <QString>

#include <memory>

namespace zolvi {

// A stored value that a repository found but could not read. Its text is copied to
// `backupKey` in the same store before anything may replace it, so that a later save never
// destroys what the user had (for secrets: every other provider's key).
struct UnreadableStoredValue {
    QString storageKey;
    // Where the text was kept aside; empty while that has not succeeded yet.
    QString backupKey;

    bool keptAside() const { return !backupKey.isEmpty(); }
    bool operator==(const UnreadableStoredValue &) const = default;
};

// The key an unreadable value of `storageKey` is kept under when found at `utcMillis`:
// "<storageKey>.unreadable-<yyyyMMdd'T'HHmmsszzz'Z'>".
QString unreadableBackupKey(const QString &storageKey, qint64 utcMillis);

// Writes `text` under a new backup key of `storageKey` (named from the current time) and
// returns that key. A failing write fails the task.
QCoro::Task<QString> keepUnreadableValueAside(std::shared_ptr<KeyValueStorage> store, QString storageKey,
                                              QString text);

} // namespace zolvi
