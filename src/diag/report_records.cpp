#include "diag/report_records.h"

#include <cctype>

namespace kiv {

namespace {

// Length of the UTF-8 sequence that starts at `text[i]`, 1 for a byte that starts none.
std::size_t char_len(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + len > text.size()) return 1;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return len;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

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
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) i += char_len(text, i);
  return std::string(text.substr(0, i));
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

std::string ReportRecords::hide_tokens(std::string_view text) {
  auto token_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = i;
    while (j < text.size() && token_char(text[j])) ++j;
    if (j - i >= 28)
      out += "[hidden]";
    else
      out.append(text.substr(i, j - i));
    if (j < text.size()) out += text[j++];
    i = j;
  }
  return out;
}

nlohmann::json ReportRecords::trouble_note(std::string_view error, std::string_view os,
                                           std::string_view build) {
  std::string clean = hide_tokens(error);
  std::string_view what = std::string_view(clean).substr(0, clean.find(" from http"));
  return {{"what", cut(what, 80)},
          {"text", cut(clean, 300)},
          {"platform", std::string(os) + ", Kiv " + std::string(build)}};
}

nlohmann::json ReportRecords::missing(const std::vector<std::string>& lost) {
  std::vector<std::pair<std::string, std::vector<std::string>>> kinds;
  for (const auto& key : lost) {
    if (key.empty()) continue;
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
        if (kb > (std::int64_t{1} << 50)) break;
      }
    return any ? kb / 1024 : -1;
  }
  return -1;
}

}  // namespace kiv
