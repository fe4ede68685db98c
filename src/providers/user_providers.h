#pragma once

// The local users and the current user's workspaces as registry entries, with the managers
// that change them and the favourite models, which are kept per user.

#include "models/user.h"
#include "models/workspace.h"
#include "providers/favorite_models_notifier.h"
#include "providers/registry.h"
#include "providers/user_manager_notifier.h"
#include "providers/workspace_manager_notifier.h"

#include <QList>

#include <optional>

namespace zolvi {

// Each stream entry announces the store's cached snapshot at once, then every change the store
// announces.
extern const registry::StreamProvider<std::optional<User>> currentUserProvider;
extern const registry::StreamProvider<QList<User>> usersProvider;
extern const registry::StreamProvider<std::optional<Workspace>> currentWorkspaceProvider;
extern const registry::StreamProvider<QList<Workspace>> workspacesProvider;

extern const registry::NotifierProvider<UserManagerNotifier> userManagerProvider;
// Made anew with the sync service, so that service exists before the first workspace operation.
extern const registry::NotifierProvider<WorkspaceManagerNotifier> workspaceManagerProvider;
// The current user's favourite models; a new current user builds a new notifier over that
// user's scope.
extern const registry::NotifierProvider<FavoriteModelsNotifier> favoriteModelsProvider;

// The current user: the entry's value when it holds one, else the store's cached user.
std::optional<User> currentUserOf(registry::Ref &ref, bool watch);

} // namespace zolvi
