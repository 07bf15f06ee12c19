/*
 * Builds the help text and decides, before the client starts, whether the command line ends the
 * program. `check` looks for a help request first and then asks `unknown` for an option that the
 * client does not have. The accepted names come from the defaults of `Main`, while the help lines
 * come from a separate table here, so a new option has to be entered in both.
 */
#include "usage.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "main_node.h"
#include "platform/engine.h"

namespace kiv::usage {
namespace {

// One line for each key of the option table, in table order, and the function-key switch.
const std::vector<std::pair<const char*, const char*>>& client_lines() {
  static const std::vector<std::pair<const char*, const char*>> lines = {
      {"--server ADDRESS", "the game server or hub to join (also the launcher's address field)"},
      {"--name NAME", "the player name sent to the server"},
      {"--sim WHO", "who simulates the own character: self, none, or the development bridge"},
      {"--auto", "join at once at start-up"},
      {"--demo FILE", "development: play the demo file"},
      {"--light FILE", "development: run the render-comparison job in the file and nothing else"},
      {"--gfx LEVEL", "use this quality level instead of the saved one"},
      {"--control PORT", "development: automation controller on that port"},
      {"--voice on|off", "voice chat on or off for this run, without storing the choice"},
      {"--away", "leave the pointer's capture and visibility alone"},
      {"--vm MODE", "development: open the script VM host at start-up in that mode"},
      {"--walk sim", "development: forbid client-side walking"},
      {"--crash SECONDS", "development: fault on purpose this long into a game, to try crash reports"},
      {"--profile NAME", "suffix of the account file"},
      {"--place ID", "place id to ask the hub for"},
      {"--touch [0|1]", "touch controls on a desktop"},
      {"--menu", "with --auto, stay in the launcher"},
      {"--channel NAME", "branch channel: the server's version need not match this client's"},
      {"--hub ADDRESS", "join through this hub (replaces --server)"},
      {"--fkeys", "Option with 1 … 0, minus and equals gives F1 … F12, as on a Mac"},
#ifdef KIV_DEVELOPMENT
      {"--check", "development: run the developer tools' self-check and exit (0 when it passed)"},
#endif
      {"--help", "print this help and exit"},
  };
  return lines;
}

// A bare "--" is too short to count, and "-h" has a single dash; both pass as plain arguments.
bool is_option(const std::string& a) { return a.size() > 2 && a.compare(0, 2, "--") == 0; }

}  // namespace

std::string text() {
  std::string out = "usage: kiv [options]\n\nengine options:\n" + Engine::help() + "\nclient options:\n";
  for (auto& [name, what] : client_lines()) {
    std::string left = "  " + std::string(name);
    // Pads the name to a column of 27 characters: "  --auto" has 8 and gets 19 spaces. A name too
    // long for the column still gets one space before its description.
    left.resize(std::max<std::size_t>(left.size() + 1, 27), ' ');
    out += left + what + "\n";
  }
  return out;
}

std::string unknown(const std::vector<std::string>& user_args) {
  Options known = Main::defaults("");
  // Arguments not written as options are skipped, which lets the values after a key through. All
  // the text behind the dashes is the key, so `--name=Ann` is looked up as `name=Ann`, not as
  // `name`.
  for (const std::string& a : user_args) {
    if (!is_option(a)) continue;
    std::string_view key = std::string_view(a).substr(2);
    // These two are accepted by name here, whether or not the defaults hold them.
    if (known.count(key) || key == "fkeys" || key == "help") continue;
    return a;
  }
  return {};
}

std::optional<int> check(const std::vector<std::string>& user_args, std::ostream& out, std::ostream& err) {
  // The whole list is searched for help before any option is judged, so an unknown option ahead of
  // `--help` still prints the help and answers 0.
  for (const std::string& a : user_args)
    if (a == "--help" || a == "-h") {
      out << text();
      return 0;
    }
  if (std::string bad = unknown(user_args); !bad.empty()) {
    err << "kiv: unknown option " << bad << " (kiv --help lists the options)\n";
    return 2;
  }
  return std::nullopt;
}

}  // namespace kiv::usage
