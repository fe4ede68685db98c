// A store that reaches for the HTTP transport: storage sits below the services.
#include "services/wire/http_stream_transport.h"
