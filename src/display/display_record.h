// The display record's last touches before it is shown: what the user left
// out of the tunnels' certificate and CA lists is shown as empty lists, and
// pass phrases are masked. Pure; the caller owns the record.
#pragma once

#include "config/records.h"

// Makes each tunnel's absent "certs" and "ca" lists (both sides) empty; the
// "tunnels" list itself stays absent when absent. Unless `showPassphrases`,
// replaces every pass phrase that is not blank by one "*" per byte.
void PrepareForDisplay(_Config& record, bool showPassphrases);
