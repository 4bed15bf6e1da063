/*
 * Parses the command line by hand from args[1] onward, stopping at the first argument that is not
 * a flag or at "--". Each name is tried as config, then through SwitchField, then as -h, and any
 * failure stops with exit code 2 and the option list as error text. ParseOptions only returns that
 * decision: main prints the text and exits.
 */
#include "front/options.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "front/format.h"

Options programOptions;

namespace {

struct OptionDef {
  const char* name;
  bool is_switch;
  const char* help;
};

// In ascending byte order of the names, which is the order of the list.
constexpr std::array<OptionDef, 9> kOptions = {{
    {"config", false, "Specify a configuration file."},
    {"daemon", true, "Create fork process with configured user and group (internal used)."},
    {"foreground", true, "Running in the foreground, don't create fork process."},
    {"help", true, "Display the usage."},
    {"mono", true, "Disable to colorize the output."},
    {"passphrase", true, "Whether to display pass phrase when displaying configuration."},
    {"show-pid", true, "Show process ID."},
    {"showcfg", true, "Show current configuration."},
    {"version", true, "Display version information."},
}};
static_assert(kOptions.size() == 9, "nine options");

// A nullptr result means the name is no switch, and ParseOptions then checks for -h or fails.
bool* SwitchField(Options& o, std::string_view name) {
  if (name == "daemon") return &o.daemon;
  if (name == "foreground") return &o.foreground;
  if (name == "help") return &o.help;
  if (name == "mono") return &o.mono;
  if (name == "passphrase") return &o.passphrase;
  if (name == "show-pid") return &o.show_pid;
  if (name == "showcfg") return &o.showcfg;
  if (name == "version") return &o.version;
  return nullptr;
}

// The boolean words a switch accepts after "=".
int ParseBoolWord(std::string_view v) {
  // Matches are exact and case-sensitive, so "yes" or "TrUe" give -1 and fail the parse.
  for (auto w : {"1", "t", "T", "TRUE", "true", "True"})
    if (v == w) return 1;
  for (auto w : {"0", "f", "F", "FALSE", "false", "False"})
    if (v == w) return 0;
  return -1;
}

}  // namespace

// For config this gives "  -config string", then "    \t" and its help text; switches leave out "
// string".
std::string OptionList(const std::string& program_name) {
  std::string out = "Usage of " + program_name + ":\n";
  for (const auto& opt : kOptions) {
    out += "  -";
    out += opt.name;
    if (!opt.is_switch) out += " string";
    out += "\n    \t";
    out += opt.help;
    out += "\n";
  }
  return out;
}

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions result;
  Options& o = result.options;
  o.argv0 = args.empty() ? std::string("valtorin") : args[0];
  auto fail = [&](const std::string& text) {
    result.stop = true;
    result.exit_code = 2;
    result.stderr_text = text + "\n" + OptionList(o.argv0);
    return result;
  };

  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') break;
    // One or two dashes mean the same, so "-mono" equals "--mono", while "---x" or "-=1" is a
    // syntax error.
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail("bad flag syntax: " + arg);
    bool has_value = false;
    std::string value;
    // The value is everything after the first "=", e.g. "--config=a=b" gives name "config" and
    // value "a=b".
    if (size_t eq = name.find('='); eq != std::string::npos) {
      has_value = true;
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "config") {
      if (!has_value) {
        // Without "=", config takes the next argument as it stands, e.g. "--config --mono" sets
        // config to "--mono".
        if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
        value = args[++i];
      }
      o.config = value;
      continue;
    }
    bool* field = SwitchField(o, name);
    if (!field) {
      // -h is not in the list but asks for the option list, so it stops with exit code 0.
      if (name == "h") {
        result.stop = true;
        result.exit_code = 0;
        result.stderr_text = OptionList(o.argv0);
        return result;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (!has_value) {
      *field = true;
      continue;
    }
    // A bare switch turns on, and "=false" can turn off one set by an earlier argument, since
    // later arguments win.
    int b = ParseBoolWord(value);
    if (b < 0)
      return fail(FormatText("invalid boolean value %q for -%s: %v",
                             {value, name, std::string("parse error")}));
    *field = (b == 1);
  }
  return result;
}

// show_pid, mono and passphrase are not counted, so they combine with any mode.
bool ModesConflict(const Options& o) {
  int on = int(o.foreground) + int(o.daemon) + int(o.showcfg) + int(o.help) + int(o.version);
  return on > 1;
}
