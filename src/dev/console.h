#pragma once
// The Console: the client's log merged with the lines the game server and the development bridge
// push, a command line whose text goes whole to the game server as Luau, and live tables of
// memory, traffic by message type, scripts, server jobs, physics ownership, assets and missing
// script API. The Log tab is rebuilt at most every 0.15 s and only when the log has grown; the
// others every 0.5 s; a hidden Console does no work. Main thread only.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dev/console_rows.h"
#include "dev/panel_.h"
#include "platform/task.h"

namespace kiv {

class Bar;
class Field;
class Table;
struct UiEvent;

class Console : public Panel_ {
 public:
  struct Tab {
    std::string_view id, label;
    std::vector<Table::Col> cols;
  };
  static const std::vector<Tab>& TABS();
  static constexpr double LOG_EVERY = 0.15, OTHERS_EVERY = 0.5;
  static constexpr float TALL = 260;
  static constexpr std::string_view HINT = "Luau on the server: workspace:GetChildren()";

  Console();
  void start() override;
  void opened() override;
  void shut() override;
  void tick(double dt) override;

  void show_tab(std::string_view id);
  // The current tab's rows, built afresh.
  std::vector<ConsoleRow> rows_of(std::string_view id) const;
  void press(std::string_view id);
  void run(std::string text);
  void pick(int row, float x, const UiEvent& event);
  void fill();
  // Up (−1) and Down (+1) in the command line.
  void browse(int step);

  std::string tab = "log";
  std::set<std::string, std::less<>> hidden;
  bool group = false;
  std::vector<ConsoleRow> rows;
  std::int64_t shown_total = -1;  // the log total last shown; −1 rebuilds at the next refresh
  std::vector<std::string> history;
  std::size_t cursor = 0;
  std::vector<std::string> detail;
  double delay = 0;
  double offset = 0;  // the local time zone's offset from UTC, seconds, taken when made

  Bar* tabs = nullptr;
  Bar* actions = nullptr;
  Field* filter = nullptr;
  Table* table = nullptr;
  Table* pane = nullptr;
  Field* line = nullptr;

 private:
  void refresh();
  void actions_fill();
  Task<void> send(std::string text);
};

}  // namespace kiv
