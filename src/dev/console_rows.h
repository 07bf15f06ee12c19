#pragma once
// The Console's rows: one builder per tab, each from plain inputs (a copy of the client log, the
// pushed statistics, the traffic tap, the main node), plus the filter and the sort that every tab
// but the log shares. Everything shown that came from a server or the bridge is plain text cut
// to a bound: pushed names and notes are never markup.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dev/log_ring.h"
#include "dev/table.h"

namespace kiv {

class Main;
class TrafficTap;

struct ConsoleRow {
  std::vector<Table::Cell> cells;
  // Column index → the number sorting by that column compares (numeric columns).
  std::map<int, double> key;
  std::int64_t n = 1;  // log rows: the repeat count shown
  std::string text;    // log rows: the whole line with its stack
  std::string id;      // physics rows: what the row stands for
};

class ConsoleRows {
 public:
  // The longest pushed text shown in a cell.
  static constexpr std::size_t CELL_MOST = 300;
  // The longest log message shown in a row (the detail pane shows the whole line).
  static constexpr std::size_t MESSAGE_MOST = 4000;

  // `offset`: the local time zone's offset from UTC in seconds.
  static std::vector<ConsoleRow> logs(const std::vector<ClientLogLine>& lines, std::string_view filter,
                                      const std::set<std::string, std::less<>>& hidden, bool group,
                                      double offset);
  static std::vector<ConsoleRow> memory(const nlohmann::json& server, const nlohmann::json& bridge);
  // Empty while no tap runs. `bridged`: a bridge process carries the game.
  static std::vector<ConsoleRow> network(const TrafficTap* tap, bool bridged, const nlohmann::json& bridge,
                                         double rtt, double best);
  static std::vector<ConsoleRow> scripts(const std::map<std::string, nlohmann::json>& records,
                                         const nlohmann::json& server,
                                         const std::vector<ClientLogLine>& lines);
  static std::vector<ConsoleRow> jobs(const nlohmann::json& server);
  static std::vector<ConsoleRow> physics(const Main* main, const TrafficTap* tap,
                                         const nlohmann::json& server, const nlohmann::json& bridge);
  static std::vector<ConsoleRow> assets(const std::vector<ClientLogLine>& lines);
  static std::vector<ConsoleRow> missing(const std::vector<ClientLogLine>& lines, double offset);

  // Whether the cells' texts, joined by single spaces, contain the filter, ignoring case.
  static bool passes(const ConsoleRow& row, std::string_view filter);
  // Sorts by a column: its key when the row has one, else its text; stable, so equal values keep
  // their order.
  static void sort(std::vector<ConsoleRow>& rows, int column, bool down);
  // "hh:mm:ss" of a Unix time shifted by `offset` seconds.
  static std::string clock(double unix_seconds, double offset);
  static bool contains_folded(std::string_view text, std::string_view part);
  // A pushed text as plain text of bounded length.
  static std::string plain(const nlohmann::json& value, std::size_t most = CELL_MOST);
  static std::string plain_text(std::string_view text, std::size_t most = CELL_MOST);
  static Color level_colour(std::string_view level);
};

}  // namespace kiv
