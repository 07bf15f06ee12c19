#pragma once
// The records that the reporting layer sends: player reports on the game socket, trouble notes
// and the parts of a health report that come from the rest of the client (missing assets, memory).
// Plain functions over plain data, so the rules are tested without a window or a hub.
#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

struct ReportRecords {
  // Reasons offered for reporting the game, and for reporting a player.
  static constexpr std::array<const char*, 4> GAME = {"Something is broken", "I am stuck",
                                                      "Something is missing", "Something else"};
  static constexpr std::array<const char*, 4> PLAYER = {"Insults or threats", "Cheating",
                                                        "Killing without a reason", "Something else"};
  static constexpr std::size_t TEXT_MAX = 500;

  // The first `n` characters of UTF-8 `text`, never splitting a character.
  static std::string cut(std::string_view text, std::size_t n);
  // `text` without leading and trailing blanks (spaces, tabs, line breaks).
  static std::string strip(std::string_view text);

  // {"t": "report", "why", "text", "whom"}; whom only when a player (id not 0) is reported.
  static nlohmann::json player_report(std::string_view why, std::string_view text, std::int64_t whom);
  // {"what", "text", "platform"} for an error text the player saw, redacted first: an error text
  // may quote an address with a ticket in it, and the note leaves the machine.
  static nlohmann::json trouble_note(std::string_view error, std::string_view os, std::string_view build);
  // Lost asset keys (a kind letter, then the name) grouped by kind, at most 15 names each.
  static nlohmann::json missing(const std::vector<std::string>& lost);
  // The health report's "errs": [[first redacted line, count], ...] of an error table; texts
  // that redaction empties are left out.
  static nlohmann::json errors(const std::map<std::string, int>& table,
                               const std::vector<std::string>& people);
  // Resident memory in MiB from the text of /proc/self/status (at most 60 lines read);
  // -1 when it holds no "VmRSS:" line.
  static std::int64_t rss_mib(std::string_view status);
};

}  // namespace kiv
