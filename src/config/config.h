// The configuration subsystem: records, reading, locating, certificate
// loading, key pairs and the pass-phrase prompt. This header declares what
// other subsystems may use.
#pragma once

#include "config/files.h"
#include "config/locate.h"
#include "config/preprocess.h"
#include "config/records.h"
#include "config/load_files.h"
#include "config/keypair.h"
#include "config/openssl_ptr.h"
#include "config/password.h"
