#pragma once

#include "storage/key_value_storage.h"

#include <QHash>

namespace zolvi {

// A key-value store that lives only as long as the process.
class InMemoryKeyValueStorage : public KeyValueStorage {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, std::optional<QString> value) override;
    QCoro::Task<> deleteKey(QString key) override;
    QCoro::Task<> deleteAll() override;

private:
    QHash<QString, QString> m_values;
};

} // namespace zolvi
