/*
 * Builds the folder expansion state over the store, or over a null store pointer when reading the
 * store entry throws, so that a missing store does not fail this entry.
 */
#include "providers/conversation_providers.h"

#include "providers/store_providers.h"
#include "services/conversations/folder_expansion_state.h"

namespace zolvi {

using namespace registry;

const Provider<std::shared_ptr<FolderExpansionState>> folderExpansionStateProvider(
    QStringLiteral("folderExpansionStateProvider"), [](Ref &ref) {
        std::shared_ptr<SQLiteStorage> store;
        try {
            store = ref.read(storageProvider);
        } catch (...) {
            // Without a store the map lives in memory only.
        }
        return std::make_shared<FolderExpansionState>(store);
    });

} // namespace zolvi
