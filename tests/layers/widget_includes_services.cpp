// A control-kit file that reaches for a chat service: the kit's include folders do not hold one.
#include "services/chat/chat_service.h"
