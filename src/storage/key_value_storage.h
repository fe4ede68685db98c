#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace zolvi {

// Text values under text keys. Absent and none are the same: a key never written, deleted,
// or written with none reads as none. Failures of the underlying store are not caught here:
// they fail the returned task and the caller decides.
class KeyValueStorage {
public:
    virtual ~KeyValueStorage() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // A value stores it, replacing any old one; none deletes the key.
    virtual QCoro::Task<> write(QString key, std::optional<QString> value) = 0;
    // Removing an absent key is no error. (`delete` in the store's vocabulary.)
    virtual QCoro::Task<> deleteKey(QString key) = 0;
    virtual QCoro::Task<> deleteAll() = 0;
};

} // namespace zolvi
