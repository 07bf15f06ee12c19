#pragma once
// What an edit of a key's value sends: from the entry chosen and the line typed to the path and
// the JSON text of a "set" request. The server parses the text; paths count list positions
// from 0. Plain functions, so the rules are tested without a panel.
#include <nlohmann/json.hpp>
#include <string>

namespace kiv {

class StoreEdit {
 public:
  struct Begun {
    nlohmann::json path = nlohmann::json::array();
    bool adding = false;
    std::string text;  // what the editor starts with
    std::string hint;
  };
  struct Put {
    nlohmann::json path = nlohmann::json::array();
    std::string text;
    std::string why;  // non-empty: nothing is sent, this is toasted
  };
  static constexpr const char* ADD_HINT = "name = value   (text in quotes, tables as JSON)";
  static constexpr const char* EDIT_HINT = "a number, true, \"text\" or JSON";
  static constexpr const char* NEEDS_NAME = "name = value";

  // The edit of the entry at `path` (the top when it is empty): adding goes into the map or
  // list there, or into the parent of anything else.
  static Begun begin(const nlohmann::json& value, const nlohmann::json& path, bool adding);
  // The request an edit's input makes.
  static Put commit(const nlohmann::json& value, const Begun& edit, const std::string& input);
  // A step's value word: a text holding valid JSON goes unchanged, anything else as its JSON.
  static std::string step_value(const nlohmann::json& word);
  // A step's path word: split at ".", empty parts dropped, each part a text.
  static nlohmann::json step_path(const std::string& word);
};

}  // namespace kiv
