/*
 * Test double that leaves storage to the wrapped store and logs writes only; reads and deletions
 * leave no trace.
 */
#pragma once

#include "storage/key_value_storage.h"

#include <QStringList>

#include <memory>

namespace zolvi::test {

// Passes every call on to another store and records the names of the items written, in order.
class RecordingKeychain : public KeyValueStorage {
public:
    explicit RecordingKeychain(std::shared_ptr<KeyValueStorage> inner) : m_inner(std::move(inner)) {}

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // The copy lives in the coroutine frame, so the inner store survives the await even if
        // this object is destroyed meanwhile.
        auto inner = m_inner;
        std::optional<QString> value = co_await inner->read(std::move(key));
        co_return value;
    }
    QCoro::Task<> write(QString key, std::optional<QString> value) override
    {
        // Logged before key is moved from and before the await, so failed and repeated writes are
        // listed too.
        writes.append(key);
        auto inner = m_inner;
        co_await inner->write(std::move(key), std::move(value));
    }
    QCoro::Task<> deleteKey(QString key) override
    {
        auto inner = m_inner;
        co_await inner->deleteKey(std::move(key));
    }
    QCoro::Task<> deleteAll() override
    {
        auto inner = m_inner;
        co_await inner->deleteAll();
    }

    QStringList writes;

private:
    std::shared_ptr<KeyValueStorage> m_inner;
};

} // namespace zolvi::test
