// Certificate loading: makes globalConfig self-contained by reading every
// certificate, key and CA file it names, proving each key pair (asking for
// pass phrases on the console), or ends the process with exit code 2.
#pragma once

void loadFiles();
