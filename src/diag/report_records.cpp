/*
 * Turns plain values into the JSON records and numbers of the reporting layer and keeps no state
 * between calls. Where a text is redacted or stripped, that comes before the cut, so removed
 * characters do not use up the room.
 */
#include "diag/report_records.h"

#include <cctype>

#include "diag/redact.h"

namespace kiv {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Takes the first letter of a lost asset's key; an unknown letter falls under "files", so the key
// is still reported.
const char* kind_of(char letter) {
  switch (letter) {
    case 'm':
      return "meshes";
    case 't':
    case 'o':
    case 'p':
      return "pictures";
    case 'w':
      return "materials";
    case 'a':
    case 's':
      return "sounds";
    case 'k':
      return "animations";
    default:
      return "files";
  }
}

}  // namespace

std::string ReportRecords::cut(std::string_view text, std::size_t n) {
  return std::string(diag::cut_chars(text, n));
}

std::string ReportRecords::strip(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

nlohmann::json ReportRecords::player_report(std::string_view why, std::string_view text, std::int64_t whom) {
  nlohmann::json r = {{"t", "report"}, {"why", std::string(why)}, {"text", cut(strip(text), TEXT_MAX)}};
  if (whom != 0) r["whom"] = whom;
  return r;
}

nlohmann::json ReportRecords::trouble_note(std::string_view error, std::string_view os,
                                           std::string_view build) {
  std::string clean = diag::clean_line(error);
  std::string_view what = std::string_view(clean).substr(0, clean.find(" from http"));
  return {{"what", cut(what, 80)},
          {"text", cut(clean, 300)},
          {"platform", std::string(os) + ", Kiv " + std::string(build)}};
}

nlohmann::json ReportRecords::missing(const std::vector<std::string>& lost) {
  std::vector<std::pair<std::string, std::vector<std::string>>> kinds;
  for (const auto& key : lost) {
    if (key.empty()) continue;
    // The kind letter picks the group and is dropped from the name: "mbarrel" and "mcrate" give
    // {"meshes": ["barrel", "crate"]}.
    std::string kind = kind_of(key[0]);
    auto it = kinds.begin();
    while (it != kinds.end() && it->first != kind) ++it;
    if (it == kinds.end()) it = kinds.insert(kinds.end(), {kind, {}});
    if (it->second.size() < 15) it->second.push_back(cut(std::string_view(key).substr(1), 60));
  }
  nlohmann::json out = nlohmann::json::object();
  for (auto& [kind, names] : kinds) out[kind] = names;
  return out;
}

nlohmann::json ReportRecords::errors(const std::map<std::string, int>& table,
                                     const std::vector<std::string>& people) {
  // Made an array at once, so an empty table gives [] and not null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [text, count] : table) {
    auto lines = diag::clean(text, people, "");
    if (!lines.empty()) out.push_back({lines.front(), count});
  }
  return out;
}

std::int64_t ReportRecords::rss_mib(std::string_view status) {
  for (int line = 0; line < 60 && !status.empty(); ++line) {
    auto end = status.find('\n');
    std::string_view row = status.substr(0, end);
    status = end == std::string_view::npos ? std::string_view{} : status.substr(end + 1);
    if (row.substr(0, 6) != "VmRSS:") continue;
    std::int64_t kb = 0;
    bool any = false;
    for (char c : row.substr(6))
      if (std::isdigit(static_cast<unsigned char>(c))) {
        kb = kb * 10 + (c - '0');
        any = true;
        // Stops long before an overflow: a value of at most 2^50 still fits in 64 bits after one
        // more digit.
        if (kb > (std::int64_t{1} << 50)) break;
      }
    // The file counts in kB, and the division rounds down: "VmRSS: 204900 kB" gives 200. A row
    // without digits counts as unknown, not as 0.
    return any ? kb / 1024 : -1;
  }
  return -1;
}

}  // namespace kiv
