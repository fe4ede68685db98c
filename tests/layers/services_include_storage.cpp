// The control case: a service may include a store, so this compiles and the probes above fail for
// the reason they name.
#include "storage/sqlite_storage.h"
