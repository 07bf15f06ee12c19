#pragma once
// The developer key table, the tools and the access rule's local set.
//
// A bind's keys hold one or more alternatives joined by " | "; an alternative is modifier names
// ("Alt", "Ctrl", "Shift") and a key name joined by "+". Keys are matched by physical position,
// named as on a US layout, and Command counts wherever a bind says Ctrl, so a chord text is "a"
// for Alt, "c" for Ctrl or Command, "s" for Shift, then the decimal scan code of the key.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

struct UiEvent;

struct Bind {
  std::string_view id;    // empty: a row that only explains keys others handle
  std::string_view keys;  // alternatives joined by " | "
  std::string_view help;
  std::string_view context;  // empty (everywhere), a panel that must be open, or a heading
};

struct Tool {
  std::string_view id;
  std::string_view panel;
  std::string_view title;
};

struct Binds {
  static const std::array<Bind, 41> BINDS;
  static const std::array<Tool, 12> TOOLS;
  // The ids usable with diagnostics alone.
  static const std::array<std::string_view, 14> LOCAL;

  // The chord text of one alternative ("Ctrl+Shift+E" → "cs8"); nothing for a key name this
  // table does not know.
  static std::optional<std::string> chord(std::string_view alternative);
  // The chord text of a key event, from its modifiers and physical key.
  static std::string chord(const UiEvent& event);
  // Chord text → row of BINDS (from 0), for every bound alternative.
  static std::map<std::string, int> key_map();
  // The alternatives of a keys text, as the help list shows them.
  static std::string label(std::string_view keys);

  static bool is_tool(std::string_view id);
  static bool is_local(std::string_view id);
  // The scan code of a key name ("F1", "E", "X"), or nothing.
  static std::optional<int> code(std::string_view name);
  // Takes the modifier names ("Alt", "Ctrl", "Shift") off the front of an alternative, leaving
  // its key name, and answers them as input modifiers; nothing for an unknown modifier.
  static std::optional<std::uint16_t> modifiers(std::string_view& alternative);
};

}  // namespace kiv
