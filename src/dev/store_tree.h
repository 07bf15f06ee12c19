#pragma once
// The tree of one key's value as the data-store panel shows it: rows built from the top, folded
// by the user's choices, marked where the copy here differs from the platform's, searched, and
// with the entries removed here as rows of their own. The value is never changed or cut; only
// what is built from it is bounded (depth, rows, children per container).
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dev/table.h"

namespace kiv {

class StoreTree {
 public:
  static constexpr int MOST_DEPTH = 40;
  static constexpr std::size_t MOST_ROWS = 20000;
  static constexpr std::size_t MOST_CHILDREN = 5000;

  struct Row {
    std::vector<Table::Cell> cells;  // tree, "Here", "Roblox"
    nlohmann::json path = nlohmann::json::array();
    bool container = false;
    bool removed = false;
  };
  // The differences by path key ("path", "there", "here" as the server gives them).
  using Diffs = std::map<std::string, nlohmann::json>;
  using Folds = std::map<std::string, bool>;  // path key → unfolded

  // The rows of `value`; `search` is trimmed and lowercased here.
  static std::vector<Row> build(const nlohmann::json& value, const Diffs& diffs, const Folds& folds,
                                const std::string& search);
  // The children of a map (keys in natural order, ignoring case) or a list (positions).
  static std::vector<nlohmann::json> children(const nlohmann::json& v);
  // Natural order ignoring case: runs of digits compare as numbers.
  static bool natural_less(const std::string& a, const std::string& b);
  // The value at `path`, or null when the path leads nowhere.
  static const nlohmann::json* at(const nlohmann::json& value, const nlohmann::json& path);
  // Every path key above `path` (the top excluded), to unfold them.
  static std::vector<std::string> above(const nlohmann::json& path);

 private:
  struct Walk;
};

}  // namespace kiv
