/*
 * Turns the written key table into chord texts that key events can be matched against. key_map()
 * splits the keys of each bound row, and chord() turns one alternative into its text through
 * modifiers() and code(); the overload for an event builds the same text from the modifier bits
 * and the physical key. Both end in chord_of(), which keeps the two sides comparable. The rest is
 * constant data and plain lookups that keep no state between calls.
 */
#include "dev/binds.h"

#include <algorithm>

#include "fkeys.h"
#include "platform/input.h"
#include "platform/ui_event.h"

namespace kiv {

// key_map() hands out row numbers of this table, so moving a row changes them. With fewer rows
// than the 41 written here, the rest would be filled with empty ones, which key_map() skips for
// their empty id.
const std::array<Bind, 41> Binds::BINDS = {{
    {"help", "F1", "This list", ""},
    {"network", "Alt+N", "Network: ping, traffic, queues and server timing", ""},
    {"explorer", "F3 | Ctrl+Shift+E", "Explorer and properties", ""},
    {"console", "F9", "Console: log, command line, memory, network, scripts, physics, assets, missing API",
     ""},
    {"draw", "F4 | Ctrl+Shift+D", "Drawing modes", ""},
    {"perf", "Alt+P | F8 | Ctrl+Shift+F5", "Performance: the last 300 frames", ""},
    {"hold", "Ctrl+Shift+F6 | Shift+F8", "Performance: stop the picture, then click a frame", ""},
    {"snap", "F10 | Alt+Shift+P", "Capture performance snapshot to Vez Odo (or local file)", ""},
    {"prof", "Ctrl+F6", "MicroProfiler: what ran when, client and server", ""},
    {"funcs", "Ctrl+F9", "Script profiler: the time of every function, client and server", ""},
    {"heap", "Ctrl+Shift+F9", "Memory: by script and by class, what grew", ""},
    {"store", "F6 | Ctrl+Shift+S", "Data: the game's data stores, what differs from Roblox, queries, log",
     ""},
    {"shop", "F7", "Shop: what the game sells, who owns what, test purchases, receipts", ""},
    {"cursor", "F2", "Free the mouse from the game, or give it back", ""},
    {"shut", "Ctrl+Shift+X", "Close all tools, drawing back to normal", ""},
    {"fly", "Shift+P", "Free camera on and off; the character stays", ""},
    {"wireframe", "Ctrl+Shift+W", "Wireframe", ""},
    {"unshaded", "Ctrl+Shift+U", "Unshaded", ""},
    {"normals", "Ctrl+Shift+N", "Normals", ""},
    {"next", "Ctrl+Shift+M", "Next picture mode", ""},
    {"shapes", "Ctrl+Shift+C", "Collision shapes of our physics", ""},
    {"bounds", "Ctrl+Shift+B", "Bounding boxes", ""},
    {"owners", "Ctrl+Shift+O", "Who simulates it, as colours", ""},
    {"joints", "Ctrl+Shift+J", "Attachments and constraints", ""},
    {"names", "Ctrl+Shift+I", "What is under the cursor", ""},
    {"shadows", "Ctrl+Shift+H", "Shadows off", ""},
    {"focus", "F", "Camera to the selection", "explorer"},
    {"find", "Ctrl+Shift+F", "Search", "explorer"},
    {"", "Left click", "Select what is under the cursor (Alt: also invisible things)", "explorer"},
    {"", "W A S D  Q E", "Move, down and up", "free camera"},
    {"", "Shift", "Slower", "free camera"},
    {"", "Wheel", "Speed", "free camera"},
    {"", "Right mouse", "Look around, when the mouse is free", "free camera"},
    {"", "Ctrl", "Mouse looks around, or is free", "free camera"},
    {"", "[  ]", "Field of view (Shift: one degree)", "free camera"},
    {"", "\\", "Field of view 70", "free camera"},
    {"", "Shift+click", "Bring my character here (DEV=1)", "free camera"},
    {"", "< _ > o x", "Dock left, below, right, loose; close (in a window's title)", "windows"},
    {"", "Drag title, edges", "Move, resize; at the screen's edge it docks", "windows"},
    {"", "Arrows Tab Enter",
     "Move, next list, open or edit; Ins adds, Del deletes or forgets, F5 reloads, letters search, Ctrl+L "
     "query, "
     "Ctrl+1 to 5 tabs",
     "data"},
    {"", "Double click", "Edit a property or read a client script (DEV=1); in the log: copy the line",
     "windows"},
}};

// A tool and its bind share an id, such as "perf"; "source" has no row in BINDS, so no chord leads
// to it. An entry removed without lowering the 12 would leave an empty id, and is_tool("") would
// answer true.
const std::array<Tool, 12> Binds::TOOLS = {{
    {"network", "dev/network", "Network"},
    {"help", "dev/help", "Developer tools"},
    {"explorer", "dev/explorer", "Explorer"},
    {"source", "dev/reader", "Client script"},
    {"console", "dev/console", "Console"},
    {"perf", "dev/perf", "Performance"},
    {"draw", "dev/draw", "Drawing"},
    {"store", "dev/store", "Data"},
    {"shop", "dev/shop", "Shop"},
    {"prof", "dev/prof", "MicroProfiler"},
    {"funcs", "dev/prof_funcs", "Script profiler"},
    {"heap", "dev/prof_heap", "Memory"},
}};

const std::array<std::string_view, 14> Binds::LOCAL = {"help",     "network", "perf", "hold",   "snap",
                                                       "shut",     "cursor",  "fly",  "draw",   "wireframe",
                                                       "unshaded", "normals", "next", "shadows"};

namespace {

constexpr std::string_view SEP = " | ";

// Calls f with each alternative in order, and at least once: an empty text gives one empty piece.
// "F3 | Ctrl+Shift+E" gives "F3", then "Ctrl+Shift+E".
template <class F>
void each_alternative(std::string_view keys, F&& f) {
  while (true) {
    const auto at = keys.find(SEP);
    f(keys.substr(0, at));
    if (at == std::string_view::npos) return;
    keys.remove_prefix(at + SEP.size());
  }
}

}  // namespace

// Letters count up from 4 for A, so X is 4 + 23 = 27. A lone "F" is taken by the letter case; the
// function-key case needs a second character.
std::optional<int> Binds::code(std::string_view name) {
  if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') return 4 + (name[0] - 'A');
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // F0 and F13 to F99 pass the digit test and are refused here.
    if (n >= 1 && n <= 12) return FKeys::F1 + n - 1;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> Binds::modifiers(std::string_view& alternative) {
  std::uint16_t mods = 0;
  // A plus with nothing behind it stays as the key name. "Ctrl+Shift+X" loses "Ctrl+", then
  // "Shift+", and leaves "X". After an unknown modifier the text stays cut up to that point, so it
  // is of no use to the caller then.
  for (auto plus = alternative.find('+'); plus != std::string_view::npos && plus + 1 < alternative.size();
       plus = alternative.find('+')) {
    const std::string_view mod = alternative.substr(0, plus);
    if (mod == "Alt")
      mods |= kModAlt;
    else if (mod == "Ctrl")
      mods |= kModCtrl;
    else if (mod == "Shift")
      mods |= kModShift;
    else
      return std::nullopt;
    alternative.remove_prefix(plus + 1);
  }
  return mods;
}

namespace {

// The letters come in the fixed order a, c, s, whatever order a bind names them in, because whole
// texts are compared. Ctrl and Command together still give one c, and other modifier bits are
// ignored.
std::string chord_of(std::uint16_t mods, int physical) {
  std::string out;
  if (mods & kModAlt) out += 'a';
  if (mods & (kModCtrl | kModMeta)) out += 'c';
  if (mods & kModShift) out += 's';
  return out + std::to_string(physical);
}

}  // namespace

std::optional<std::string> Binds::chord(std::string_view alternative) {
  // modifiers() shortens this function's own copy of the view to the key name, which code() then
  // reads, so it has to run first.
  const auto mods = modifiers(alternative);
  if (!mods) return std::nullopt;
  const auto c = code(alternative);
  if (!c) return std::nullopt;
  return chord_of(*mods, *c);
}

std::string Binds::chord(const UiEvent& e) { return chord_of(e.modifiers, e.physical); }

std::map<std::string, int> Binds::key_map() {
  std::map<std::string, int> out;
  for (int i = 0; i < int(BINDS.size()); ++i) {
    if (BINDS[i].id.empty()) continue;
    each_alternative(BINDS[i].keys, [&](std::string_view alt) {
      // emplace leaves an existing chord alone, so the earlier row wins. An alternative without a
      // chord is left out, and the row's other alternatives still count.
      if (auto c = chord(alt)) out.emplace(*c, i);
    });
  }
  return out;
}

std::string Binds::label(std::string_view keys) {
  std::string out;
  each_alternative(keys, [&](std::string_view alt) {
    if (!out.empty()) out += SEP;
    out += FKeys::label(std::string(alt));
  });
  return out;
}

bool Binds::is_tool(std::string_view id) {
  return std::any_of(TOOLS.begin(), TOOLS.end(), [&](const Tool& t) { return t.id == id; });
}

bool Binds::is_local(std::string_view id) { return std::find(LOCAL.begin(), LOCAL.end(), id) != LOCAL.end(); }

}  // namespace kiv
