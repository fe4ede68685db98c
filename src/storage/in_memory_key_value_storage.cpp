/*
 * Works directly on a hash and awaits nothing, so a finished write is visible to the next read.
 */
#include "storage/in_memory_key_value_storage.h"

namespace zolvi {

QCoro::Task<std::optional<QString>> InMemoryKeyValueStorage::read(QString key)
{
    auto it = m_values.constFind(key);
    if (it == m_values.cend())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> InMemoryKeyValueStorage::write(QString key, std::optional<QString> value)
{
    // An empty string is a value and keeps its entry; only none removes the key.
    if (value)
        m_values.insert(key, *value);
    else
        m_values.remove(key);
    co_return;
}

QCoro::Task<> InMemoryKeyValueStorage::deleteKey(QString key)
{
    m_values.remove(key);
    co_return;
}

QCoro::Task<> InMemoryKeyValueStorage::deleteAll()
{
    m_values.clear();
    co_return;
}

} // namespace zolvi
