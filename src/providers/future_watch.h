#pragma once

#include "providers/registry.h"

#include <QCoro/QCoroTask>

namespace zolvi::registry {

// Waits for a future entry's data, then watches it: a later change of that entry rebuilds the
// caller, while its own loading does not. `provider` is one of the global entry definitions.
// Throws StateError when the calling build was replaced meanwhile.
template<typename T>
QCoro::Task<T> awaitAndWatch(Ref ref, const FutureProvider<T> &provider)
{
    T value = co_await ref.container().future(provider);
    ref.watch(provider);
    co_return value;
}

} // namespace zolvi::registry
