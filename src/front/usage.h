// Version banner and usage screen, and the build number folded from the
// revision stamps of the source modules.
#pragma once

#include <string>
#include <string_view>

extern const char* const programVersion;  // "1.1"
extern int buildNumber;                   // highest revision stamp

// Folds one "$Rev: N $" stamp into buildNumber.
void GetBuild(std::string_view stamp);
// Folds every module's stamp; called once at start-up.
void FoldRevisionStamps();

std::string VersionBanner(bool mono);
// The usage screen (always coloured); `exec_dir` empty when unknown.
std::string UsageScreen(const std::string* exec_dir);

void showVersion();
void showUsage();
