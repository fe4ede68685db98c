// A service that reads the provider registry: the registry builds the services, never the reverse.
#include "providers/registry.h"
