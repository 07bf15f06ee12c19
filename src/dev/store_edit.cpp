/*
 * Turns an edit into a request in two steps: begin fixes the path and the starting text, and
 * commit takes that result with the typed line and gives the final path and JSON text. Both look
 * the entry up in the value they are passed, so the type found at commit decides how the input is
 * read. The step helpers do the same for single words and need no value.
 */
#include "dev/store_edit.h"

#include "dev/store_text.h"
#include "dev/store_tree.h"
#include "platform/json_in.h"

namespace kiv {

using nlohmann::json;

StoreEdit::Begun StoreEdit::begin(const json& value, const json& path, bool adding) {
  Begun b;
  b.adding = adding;
  b.path = path.is_array() ? path : json::array();
  const json* at = StoreTree::at(value, b.path);
  // A new entry needs a container to go into, so a path to a plain value or to nothing loses its
  // last step: ["a","b"] with a number at b becomes ["a"].
  if (adding && !(at && (at->is_object() || at->is_array())) && !b.path.empty()) {
    b.path.erase(b.path.size() - 1);
    at = StoreTree::at(value, b.path);
  }
  b.hint = adding ? ADD_HINT : EDIT_HINT;
  if (!adding && at) {
    if (at->is_string())
      b.text = at->get<std::string>();
    else if (at->is_object() || at->is_array())
      b.text = at->dump(-1, ' ', false, json::error_handler_t::replace);
    else
      b.text = StoreText::short_text(*at);
  }
  return b;
}

StoreEdit::Put StoreEdit::commit(const json& value, const Begun& edit, const std::string& input) {
  Put p;
  p.path = edit.path;
  const json* at = StoreTree::at(value, edit.path);
  if (edit.adding) {
    if (at && at->is_array()) {
      // Positions count from 0, so the size is the place after the last entry: a list of three
      // gets 3.
      p.path.push_back(at->size());
      p.text = input;
      return p;
    }
    // Only the first "=" splits, so "a = b = c" names a and keeps "b = c" as its value.
    const auto eq = input.find('=');
    if (eq == std::string::npos) {
      p.why = NEEDS_NAME;
      return p;
    }
    p.path.push_back(StoreText::trim(input.substr(0, eq)));
    p.text = StoreText::trim(input.substr(eq + 1));
    return p;
  }
  p.text = input;
  if (at && at->is_string()) {
    // The size test keeps a lone quote mark from counting as both ends. Typing 42 into a text
    // sends "42" in quotes, not a number.
    const bool quoted = input.size() >= 2 && input.front() == '"' && input.back() == '"';
    // Plain typing into a text stays a text.
    if (!quoted) p.text = json(input).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return p;
}

std::string StoreEdit::step_value(const json& word) {
  if (word.is_string()) {
    const std::string& s = word.get_ref<const std::string&>();
    if (json_in::parse(s)) return s;
  }
  return word.dump(-1, ' ', false, json::error_handler_t::replace);
}

json StoreEdit::step_path(const std::string& word) {
  json out = json::array();
  std::size_t from = 0;
  while (from <= word.size()) {
    const auto dot = word.find('.', from);
    const std::string part = word.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    // Parts stay texts even when they are digits: "a..3" gives ["a","3"].
    if (!part.empty()) out.push_back(part);
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  return out;
}

}  // namespace kiv
