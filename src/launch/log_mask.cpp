/*
 * Runs a text through up to three passes: one match of the private pattern ends the work with a
 * fixed marker, otherwise long runs and addresses are replaced first and the given names after
 * them. Both patterns are compiled once, on first use, and shared by later calls.
 */
#include "launch/log_mask.h"

#include <regex>

namespace kiv {

namespace {

const std::regex& private_pattern() {
  static const std::regex re(
      "ticket|token|bearer|authorization|cookie|password|secret|session|account|oauth|userid|user_id|"
      "username|displayname|\\b(key|code|state|uid|auth)[ :=]+|@|[/\\\\](users|home)[/\\\\]",
      std::regex::ECMAScript | std::regex::icase | std::regex::optimize);
  return re;
}

const std::regex& opaque_pattern() {
  static const std::regex re("[A-Za-z0-9_-]{28,}|(https?|wss?)://[^\\s]*",
                             std::regex::ECMAScript | std::regex::optimize);
  return re;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Positions found in the folded copies are used on the original text; this holds because lower()
// maps one byte to one byte. `name` must not be empty: an empty one is found at `from` again and
// again, and the loop would not end.
std::string replace_ignoring_case(const std::string& text, const std::string& name, std::string_view by) {
  std::string folded_text, folded_name;
  for (char c : text) folded_text += lower(c);
  for (char c : name) folded_name += lower(c);
  std::string out;
  std::size_t from = 0;
  for (auto at = folded_text.find(folded_name); at != std::string::npos;
       at = folded_text.find(folded_name, from)) {
    out.append(text, from, at - from);
    out += by;
    from = at + name.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace

bool LogMask::is_private(std::string_view text) {
  return std::regex_search(text.begin(), text.end(), private_pattern());
}

std::string LogMask::clean(std::string_view text, const std::vector<std::string>& people) {
  if (is_private(text)) return "[private]";
  std::string out = std::regex_replace(std::string(text), opaque_pattern(), "[hidden]");
  for (const auto& name : people)
    if (!name.empty()) out = replace_ignoring_case(out, name, "[player]");
  return out;
}

}  // namespace kiv
