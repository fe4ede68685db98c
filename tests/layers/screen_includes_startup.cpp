// A screen that reaches into start-up: the composition root builds the screens' services, never
// the reverse.
#include "app/startup/app_startup.h"
