#pragma once

// The registry's entries of the conversation browser that are not settings.

#include "providers/registry.h"

#include <memory>

namespace zolvi {

class FolderExpansionState;

// Which folders of the folder trees are open: one map for the process, over the store.
extern const registry::Provider<std::shared_ptr<FolderExpansionState>> folderExpansionStateProvider;

} // namespace zolvi
