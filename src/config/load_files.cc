#include "config/load_files.h"

// Placeholder: plain tunnels need no files.
void loadFiles() {}
