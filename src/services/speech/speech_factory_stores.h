#pragma once

#include "utils/exceptions.h"

#include <QString>

#include <memory>

namespace zolvi {

class AuthService;
class KeyValueStorage;
class ProviderSettingsRepository;

// The stores the speech engine factories make their engines over, and the check their getters
// make before they make one.
struct SpeechFactoryStores {
    std::shared_ptr<KeyValueStorage> storage;
    std::shared_ptr<ProviderSettingsRepository> repository;
    std::shared_ptr<AuthService> authService;

    // Takes the three; false, and nothing changes, when they are the objects held already
    // (identity, not equality).
    bool replace(std::shared_ptr<KeyValueStorage> newStorage, std::shared_ptr<ProviderSettingsRepository> newRepository,
                 std::shared_ptr<AuthService> newAuthService)
    {
        if (storage == newStorage && repository == newRepository && authService == newAuthService)
            return false;
        storage = std::move(newStorage);
        repository = std::move(newRepository);
        authService = std::move(newAuthService);
        return true;
    }

    // Throws StateError(`missing`) without the storage, or without the repository where the
    // engine needs it.
    void require(bool needsRepository, const QString &missing) const
    {
        if (!storage || (needsRepository && !repository))
            throw StateError(missing);
    }
};

} // namespace zolvi
