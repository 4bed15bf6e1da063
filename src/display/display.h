// The configuration display (--showcfg). This header declares what other
// subsystems may use; the renderers and their string helpers live in
// plain_json.h, color_json.h, escape_text.h and json_lines.h.
// Main thread only, after readConfig has set configFilePath.
#pragma once

// Reads configFilePath again into the display record (no inline PEM data),
// shows absent certs/ca lists as [], masks pass phrases unless --passphrase,
// and prints the header and the record as indented JSON at width 120, plain
// with --mono and coloured otherwise. An unreadable, unprocessable or
// undecodable file ends the process with exit code 3.
void showConfig();
