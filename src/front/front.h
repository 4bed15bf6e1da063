// The front end: options, status lines, screens and the daemon hand-off.
// This header declares what other subsystems may use.
#pragma once

#include "front/console.h"
#include "front/error.h"
#include "front/format.h"
#include "front/handoff.h"
#include "front/options.h"
#include "front/status.h"
#include "front/usage.h"
#include "front/privileges.h"
