#pragma once
// The Script profiler panel: records how long the place's scripts spend in each function, on the
// client (the in-process script VM's profiler) or on the game server (the "prof" developer
// requests), for a fixed time or until stopped, refreshing live if asked; shows the profile as
// a call graph, a list of functions and a list of scripts; exports it as JSON in the profiles
// folder and answers a text summary. A report is checked (`ScriptProfile::take`) before it
// replaces the side's last one. Main thread only; requests are awaited while frames go on.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "dev/panel_.h"
#include "dev/script_profile.h"
#include "platform/task.h"

namespace kiv {

class Bar;
class Field;
class Table;

class ScriptProf : public Panel_ {
 public:
  using json = nlohmann::json;

  static constexpr float TALL = 320;
  static constexpr double NOTE_MS = 4000;
  struct Mode {
    const char* label;
    const char* how;
  };
  static constexpr Mode MODES[] = {
      {"Sampled 1 kHz", "sample 1000"}, {"Sampled 10 kHz", "sample 10000"}, {"Measured", "measure"}};
  static constexpr int LENGTHS[] = {0, 5, 10, 60, 300};
  static constexpr const char* NO_CLIENT = "No client scripts in this process (--vm core)";

  ScriptProf();
  void start() override;
  void tick(double dt) override;

  // Starts a recording of kind `how` ("sample 1000", "measure", ...) on a side.
  Task<bool> go(std::string side, std::string how);
  // Ends it ("stop") or takes the profile so far ("report"), storing the report.
  Task<bool> stop(std::string side, std::string what = "stop");
  void show_view(std::string_view view);
  // Processes the shown side's report.
  void read();
  // Rebuilds the table's rows and the buttons.
  void fill();
  json summary(int n = 30) const;
  nlohmann::ordered_json export_() const;
  std::string save();
  // A button of the bar, by id.
  void press(std::string_view id);
  bool recording(std::string_view s) const { return running.count(std::string(s)) > 0; }
  // The texts of a shown row's cells.
  std::vector<std::string> cells(int i) const;
  int rows_shown() const { return int(rows.size()); }

  // The strip of buttons and the search field above a profiling panel's table.
  static void strip(Panel_& panel, Bar*& bar, Field*& search, std::function<void(std::string)> press,
                    std::function<void(std::string)> searched);

  // Sends a profiler command to a side: {"ok", "why", "r"}.
  Task<json> command(std::string side, std::string text);

  std::string side = "client";
  int mode = 0;
  int length = 10;
  std::string view = "tree";
  std::map<std::string, double> running;  // side -> monotonic ms of the start
  std::map<std::string, json> reports;
  bool live = false;
  std::string bad;
  std::string word;
  std::set<int> open;
  ScriptProfile data;  // the shown side's processed report; empty when none
  std::vector<ScriptProfile::Row> rows;
  // The clock in monotonic milliseconds; tests replace it.
  double (*clock)() = nullptr;

 private:
  double now() const;
  void columns();
  void bar();
  void picked(int i, bool left);
  // A stop or report that runs across frames, bound to the panel.
  void later(std::string s, std::string what);

  Bar* bar_ = nullptr;
  Field* search_ = nullptr;
  Table* table_ = nullptr;
  double note_until_ = 0;
  std::string row_note_;
};

}  // namespace kiv
