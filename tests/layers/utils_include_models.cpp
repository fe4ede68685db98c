// A helper that reaches for a record: utils depends on nothing of ours.
#include "models/message.h"
