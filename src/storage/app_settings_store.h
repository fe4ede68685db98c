#pragma once

#include "storage/key_value_storage.h"

#include <memory>

namespace zolvi {

// Holder of the application-wide preferences store. Starts as an empty in-memory store;
// start-up installs the settings file before any reader runs.
class AppSettingsStore {
public:
    static std::shared_ptr<KeyValueStorage> storage();
    static void setStorage(std::shared_ptr<KeyValueStorage> storage);
};

} // namespace zolvi
