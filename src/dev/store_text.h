#pragma once
// The texts of the data-store panel: values, paths, dates and entry descriptions, and the one
// place where a value from the server is measured before anything is drawn from it. Plain
// functions of their arguments, so the panel's tables and tests share them.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "dev/table.h"

namespace kiv {

class StoreText {
 public:
  // Characters of a value shown in a cell; the value itself (sent back, copied) is never cut.
  static constexpr std::size_t MOST_SHOWN = 300;

  // A whole number below 10^15 in magnitude without decimals, "nil" for null, a text as it is,
  // anything else as its JSON.
  static std::string short_text(const nlohmann::json& v);
  // A value's cell: a quoted, escaped text (green), true or false (pink), "{n}" or "[n]" for a
  // map or a list (dim), else the short text (blue).
  static Table::Cell cell(const nlohmann::json& v);
  // A text in double quotes with C-style escapes.
  static std::string quoted(std::string_view text);
  // The path shown: its keys joined by ".", list positions as "[n]" counting from 1.
  static std::string path_text(const nlohmann::json& path);
  // Per element a tab and its short text; the top is the empty text.
  static std::string path_key(const nlohmann::json& path);
  // The local date and time "YYYY-MM-DD HH:MM:SS" of Unix milliseconds, "?" for 0.
  static std::string date(double unix_ms);
  // "HH:MM:SS.mmm".
  static std::string clock(double unix_ms);
  // A store entry's line: date, size, users, metadata, version.
  static std::string describe(const nlohmann::json& entry);
  // A text cut to MOST_SHOWN characters with "…".
  static std::string shown(std::string_view text);
  // Lower case (ASCII), and whether `text` holds `part` ignoring case.
  static std::string lower(std::string_view text);
  static bool holds(std::string_view text, std::string_view part);
  // Blanks off both ends.
  static std::string trim(std::string_view text);
  // The state's mark and colour ("changed", "new", "removed", "same"; anything else: none).
  static std::string mark(std::string_view state);
  static Color colour(std::string_view state);
  // A text field of an outside object, empty when missing or not a text.
  static std::string str(const nlohmann::json& o, std::string_view key);
  static double number(const nlohmann::json& o, std::string_view key);
  static bool yes(const nlohmann::json& o, std::string_view key);
  // The same store (kind, store, scope), and the same key of it.
  static bool same_store(const nlohmann::json& a, const nlohmann::json& b);
  static bool same_key(const nlohmann::json& a, const nlohmann::json& b);
  // A developer reply: whether it succeeded, and why not ("The server did not answer" when it
  // gives no reason).
  static bool ok(const nlohmann::json& reply);
  static std::string why(const nlohmann::json& reply);
};

}  // namespace kiv
