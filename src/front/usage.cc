/*
 * Builds the version banner and the usage screen as strings and writes them to standard output.
 * The banner's build number is the largest numeric revision in kRevisionStamps, folded in by
 * FoldRevisionStamps through GetBuild, which therefore must run before showVersion. The usage
 * screen always carries colour escapes, whatever --mono says. It names the executable's directory
 * in the configuration search list when ExecDir succeeds.
 */
#include "front/usage.h"

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "config/locate.h"
#include "front/console.h"
#include "front/format.h"
#include "front/options.h"

const char* const programVersion = "1.1";
// Starts at 0 and only grows, because GetBuild keeps the largest stamp seen.
int buildNumber = 0;

namespace {

// Revision stamps of the source modules.
constexpr const char* kRevisionStamps[] = {
    "$Rev: 6137 $",  // main
    "$Rev: 5502 $",  // config
    "$Rev: 5502 $",  // common
    "$Rev: 5389 $",  // usage
    "$Rev: 5347 $",  // procattr
    "$Rev: 5546 $",  // password
};
static_assert(std::size(kRevisionStamps) == 6, "six revision stamps");

std::string O(const char* name) { return std::string("\033[31m") + name + "\033[0m"; }

}  // namespace

// Takes the text after the first ':', drops its last character as the closing "$" and trims
// spaces. For example "$Rev: 6137 $" gives "6137", which raises buildNumber from 0 to 6137, and a
// later "$Rev: 5502 $" leaves it there.
void GetBuild(std::string_view stamp) {
  size_t colon = stamp.find(':');
  // A stamp without a colon, or with nothing after it, leaves buildNumber unchanged.
  if (colon == std::string_view::npos) return;
  std::string_view rest = stamp.substr(colon + 1);
  if (rest.empty()) return;
  rest.remove_suffix(1);  // the closing "$"
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  // A decimal integer with an optional sign; anything else counts as 0.
  long long value = 0;
  std::string text(rest);
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  bool digits = i < text.size();
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') digits = false;
  // Allowing at most 18 digits keeps strtoll inside the range of long long. A longer text, a bare
  // sign or any non-digit counts as 0.
  if (digits && text.size() - i <= 18) value = std::strtoll(text.c_str(), nullptr, 10);
  // Only values above the current buildNumber and not above INT32_MAX are kept, so negative, zero
  // and over-large stamps change nothing.
  if (value > buildNumber && value <= INT32_MAX) buildNumber = static_cast<int>(value);
}

void FoldRevisionStamps() {
  for (const char* stamp : kRevisionStamps) GetBuild(stamp);
}

std::string VersionBanner(bool mono) {
  if (mono) return FormatText("\nValtorin (version %s, build %d)\n", {programVersion, buildNumber});
  return FormatText(
      "\n\033[38;5;13;1mValtorin \033[0m(version \033[38;5;27m%s\033[0m, build "
      "\033[38;5;33m%d\033[0m)\n",
      {programVersion, buildNumber});
}

// A null exec_dir means the executable's directory is unknown, and the first search entry then
// describes it in words instead of giving a path.
std::string UsageScreen(const std::string* exec_dir) {
  const std::string N = "\033[0;34;1mvaltorin\033[0m";
  const std::string F =
      O("--config") + "\033[38;5;28m=\033[0m" + "<\033[35m" + "CONFIG_FILE" + "\033[0m>";
  std::string D;
  if (exec_dir) {
    D = "      - \033[38;5;27m" + *exec_dir +
        "/valtorin.json\033[0m\n        (directory where the command is located)\n";
  } else {
    D = "      - \033[38;5;27mvaltorin.json\033[0m in the directory where the command is located\n";
  }
  const std::string S =
      "     Specify a configuration file. By default, it uses the following files in order:\n" + D +
      "      - \033[38;5;27m~/valtorin.json\033[0m\n" + "\n";
  const std::string mono = O("--mono"), fg = O("--foreground"), pid = O("--show-pid"),
                    daemon = O("--daemon"), showcfg = O("--showcfg"), pass = O("--passphrase"),
                    help = O("--help"), version = O("--version");
  auto line = [](const std::string& opt) { return "   " + opt + "\n"; };

  std::string out = "\033[1mUsage:\033[0m\n\n";
  out += FormatText("\033[1m1. %s %s [%s] [%s] [%s] [%s]\n\n", {N, F, mono, fg, pid, daemon});
  out += "   Run as daemon service.\n\n";
  out += line(F) + S;
  out += line(fg) + "     Running in the foreground, don't create fork process.\n\n";
  out += line(pid) + "     Display process ID.\n\n";
  out += line(mono) + "     Disable to colorize the output.\n\n";
  out += line(daemon) + "     Create fork process with configured user and group (internal used).\n\n";
  out += FormatText("\033[1m2. %s %s [%s] [%s] [%s]\n\n", {N, showcfg, F, pass, mono});
  out += "   Display current configuration.\n\n";
  out += line(showcfg) + "     Show current configuration.\n\n";
  out += line(F) + S;
  out += line(pass) + "     Whether to display pass phrase when displaying configuration.\n\n";
  out += line(mono) + "     Disable to colorize the output.\n\n";
  out += FormatText("\033[1m3. %s %s\n\n", {N, help});
  out += "   Display usage.\n\n";
  out += line(help) + "     Display the usage.\n\n";
  out += FormatText("\033[1m4. %s %s [%s]\n\n", {N, version, mono});
  out += "   Display version information.\n\n";
  out += line(version) + "      Display version information.\n\n";
  out += line(mono) + "     Disable to colorize the output.\n\n";
  return out;
}

void showVersion() { WriteOut(VersionBanner(programOptions.mono)); }

void showUsage() {
  // A failed ExecDir is not reported; the screen falls back to the wording without a path.
  Result<std::string> dir = ExecDir();
  WriteOut(UsageScreen(dir.error ? nullptr : &dir.value));
}
