// The configuration display (--showcfg). This header declares what other
// subsystems may use.
#pragma once

// Reads configFilePath again and prints it as indented JSON, plain or
// coloured, pass phrases masked unless --passphrase; exit 3 on failure.
void showConfig();
