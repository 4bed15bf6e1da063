#include "config/config.h"
#include "display/display.h"
#include "front/console.h"

// Placeholder until the renderers land.
void showConfig() { WriteOut(globalConfig.String() + "\n"); }
