#pragma once

// How the registry wires the chat services it does not own outright: the request options and
// the title generation read settings, the catalogue and the account through these members.
// Every member checks that the container still exists when it runs.

#include "models/model_entry.h"
#include "providers/registry.h"
#include "services/chat/chat_request_options.h"
#include "services/chat/title_generation_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>
#include <vector>

namespace zolvi {

// The container a dependency reads; throws StateError once it is gone.
registry::Container &requireContainer(const QPointer<registry::Container> &container);
// The registry's model catalogue, awaited; throws when it failed to load or the container is gone.
std::function<QCoro::Task<std::vector<ModelEntry>>()> modelCatalogueFromRegistry(registry::Container &container);

// The request options' reads as the application wires them. The container must outlive every
// call (it lives as long as the process); a call after it is gone fails the way a failed read
// does and takes the documented fallback.
ChatRequestOptionsDependencies chatRequestOptionsDependencies(registry::Container &container);

// The title generation's dependencies as the application wires them.
TitleGenerationDependencies titleGenerationDependencies(registry::Container &container);

} // namespace zolvi
