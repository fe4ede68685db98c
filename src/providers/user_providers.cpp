/*
 * Connects the store's cached data and change signals to registry entries, and builds the managers
 * on top of them. A change in the store travels through its signal into a stream entry, and from
 * there to whatever watches that entry; the favourites entry depends on the current user in this
 * way. The builders touch other entries only when they run, so the order in which globals of
 * different files are initialised does not matter.
 */
#include "providers/user_providers.h"

#include "providers/store_providers.h"
#include "storage/sqlite_storage.h"

namespace zolvi {

using namespace registry;

namespace {

// Announces `snapshot` at once, then every value of `signal`.
template<typename T, typename Signal>
void followStore(Ref &ref, const StreamSink<T> &sink, T snapshot, Signal signal)
{
    const auto storage = ref.watch(storageProvider);
    // The scope object is the connection's context, so Qt drops the connection when that object is
    // destroyed and the sink gets nothing more from it.
    QObject::connect(storage.get(), signal, ref.scope(), [sink](const T &value) { sink.add(value); });
    // Without this the entry would have no value until the store's first change.
    sink.add(std::move(snapshot));
}

} // namespace

const StreamProvider<std::optional<User>> currentUserProvider(
    QStringLiteral("currentUserProvider"), [](Ref &ref, const StreamSink<std::optional<User>> &sink) {
        followStore(ref, sink, ref.read(storageProvider)->getCurrentUser(), &SQLiteStorage::currentUserStream);
    });

const StreamProvider<QList<User>> usersProvider(
    QStringLiteral("usersProvider"), [](Ref &ref, const StreamSink<QList<User>> &sink) {
        followStore(ref, sink, ref.read(storageProvider)->getAllUsers(), &SQLiteStorage::usersStream);
    });

const StreamProvider<std::optional<Workspace>> currentWorkspaceProvider(
    QStringLiteral("currentWorkspaceProvider"), [](Ref &ref, const StreamSink<std::optional<Workspace>> &sink) {
        followStore(ref, sink, ref.read(storageProvider)->getCurrentWorkspace(),
                    &SQLiteStorage::currentWorkspaceStream);
    });

const StreamProvider<QList<Workspace>> workspacesProvider(
    QStringLiteral("workspacesProvider"), [](Ref &ref, const StreamSink<QList<Workspace>> &sink) {
        followStore(ref, sink, ref.read(storageProvider)->getAllWorkspaces(), &SQLiteStorage::workspacesStream);
    });

const NotifierProvider<UserManagerNotifier> userManagerProvider(
    QStringLiteral("userManagerProvider"),
    [](Ref &ref) { return std::make_shared<UserManagerNotifier>(ref.watch(storageProvider)); });

const NotifierProvider<WorkspaceManagerNotifier> workspaceManagerProvider(
    QStringLiteral("workspaceManagerProvider"), [](Ref &ref) {
        ref.watch(syncServiceProvider);
        return std::make_shared<WorkspaceManagerNotifier>(ref.watch(storageProvider));
    });

std::optional<User> currentUserOf(Ref &ref, bool watch)
{
    const auto &value = watch ? ref.watch(currentUserProvider) : ref.read(currentUserProvider);
    // A missing value and a value that says "no user" both fall through to the store.
    if (const auto *user = value.valueOrNull(); user && *user && value.hasValue())
        return *user;
    // With watch set, the dependency was already registered above, so a caller answered from here
    // still follows later changes of the entry.
    return ref.read(storageProvider)->getCurrentUser();
}

const NotifierProvider<FavoriteModelsNotifier> favoriteModelsProvider(
    QStringLiteral("favoriteModelsProvider"), [](Ref &ref) {
        const auto preferences = ref.read(preferencesStorageProvider);
        // No current user gives an empty id, so a notifier is still built.
        const std::optional<User> user = currentUserOf(ref, true);
        return std::make_shared<FavoriteModelsNotifier>(preferences, user ? user->id() : QString());
    });

} // namespace zolvi
