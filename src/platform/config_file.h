#pragma once
// A sectioned settings file: sections of key -> value, where a value is text, true/false, a real
// or a whole number and keeps that type through save and load.
//
// Text form, one entry a line:
//   [section]
//   key=value
// Text values are quoted with escapes (\" \\ \n \r \t \xHH), so they may hold any bytes; reals
// always carry a point or an exponent (100.0), whole numbers never do (100). Section names and
// keys are written bare when they are plain printable words, and quoted like texts otherwise.
// Blank lines and lines starting with ';' or '#' are ignored.
//
// Reading is forgiving line by line: a broken line is skipped (and logged by number, never by
// content), so one bad line does not cost every other key at the next whole-file save. Keys
// under a broken section header are skipped too rather than filed in the wrong section. A text
// is rejected as a whole only when it holds a NUL byte or none of its lines can be read.
//
// A plain value object: not shared between threads.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kiv {

class ConfigFile {
 public:
  using Value = std::variant<std::string, bool, double, std::int64_t>;

  // Typed reads answer the stored value only when its type is exactly the default's type (a
  // whole number is not a real, a text is not a true/false); otherwise the default.
  std::string get(std::string_view section, std::string_view key, std::string_view fallback) const;
  std::string get(std::string_view section, std::string_view key, const char* fallback) const;
  bool get(std::string_view section, std::string_view key, bool fallback) const;
  double get(std::string_view section, std::string_view key, double fallback) const;
  std::int64_t get(std::string_view section, std::string_view key, std::int64_t fallback) const;
  std::int64_t get(std::string_view section, std::string_view key, int fallback) const;
  // The stored value whatever its type.
  std::optional<Value> value(std::string_view section, std::string_view key) const;

  void set(std::string_view section, std::string_view key, Value value);
  bool has(std::string_view section, std::string_view key) const;
  // True when the key was there. A section whose last key goes is gone too.
  bool erase(std::string_view section, std::string_view key);
  void clear();
  bool empty() const;

  // Sorted by name; only sections that hold at least one key.
  std::vector<std::string> sections() const;
  std::vector<std::string> keys(std::string_view section) const;

  // Replace the content with the file's. False, and empty, when the file is missing, cannot be
  // read or is rejected as a whole.
  bool load(const std::filesystem::path& path);
  // Atomic: the old file stays whole when the save fails.
  bool save(const std::filesystem::path& path) const;

  // The encrypted variant, for files that hold secrets. False, and empty, when the file is
  // missing, does not open with `pass` (a wrong pass phrase, a changed or cut-off byte) or its
  // text is rejected. A saved file is created readable by its owner only.
  bool load_encrypted(const std::filesystem::path& path, std::string_view pass);
  bool save_encrypted(const std::filesystem::path& path, std::string_view pass) const;

  // The in-memory text form. parse replaces the content; false, and empty, when rejected.
  bool parse(std::string_view text);
  std::string text() const;

 private:
  bool parse_from(std::string_view text, const std::string& origin);

  // std::less<> so lookups by string_view need no copy.
  std::map<std::string, std::map<std::string, Value, std::less<>>, std::less<>> sections_;
};

}  // namespace kiv
