/*
 * Holds one process-wide shared pointer to the preferences store, created on first use; code that
 * already fetched a store keeps that one alive after setStorage replaces it.
 */
#include "storage/app_settings_store.h"

#include "storage/in_memory_key_value_storage.h"

namespace zolvi {

namespace {
std::shared_ptr<KeyValueStorage> &slot()
{
    static std::shared_ptr<KeyValueStorage> storage = std::make_shared<InMemoryKeyValueStorage>();
    return storage;
}
} // namespace

std::shared_ptr<KeyValueStorage> AppSettingsStore::storage()
{
    return slot();
}

void AppSettingsStore::setStorage(std::shared_ptr<KeyValueStorage> storage)
{
    slot() = std::move(storage);
}

} // namespace zolvi
