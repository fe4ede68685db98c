#pragma once

// How the registry wires the chat services: the request shaping and the title generation read
// settings, the catalogue and the account through these members, and the turn engine is built
// from them. Every member checks that the container still exists when it runs.

#include "models/model_entry.h"
#include "providers/registry.h"
#include "services/chat/chat_request_options.h"
#include "services/chat/chat_request_shaper.h"
#include "services/chat/chat_turn_engine.h"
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

// The request shaping's reads: the request context from the stored presets, output length,
// language and location source; the rest as chatRequestOptionsDependencies.
ChatRequestShaperDependencies chatRequestShaperDependencies(registry::Container &container);

// The turn engine's dependencies as the application wires them: the store, the chat client
// factory, the request shaper, the process's conversation memory, the resolved model, the title
// generation, the credit balance and the usage records.
ChatTurnEngineDependencies chatTurnEngineDependencies(registry::Container &container);

// The process's conversation memory: the turn engine keeps its history there, and the data
// wipe clears it.
extern const registry::Provider<std::shared_ptr<LangchainMemory>> conversationMemoryProvider;

// The process's turn engine, kept as long as the registry: turns go on when a screen closes.
extern const registry::Provider<std::shared_ptr<ChatTurnEngine>> chatTurnEngineProvider;

} // namespace zolvi
