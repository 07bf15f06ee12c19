#pragma once
// The Memory panel: snapshots of the script heap of the client's in-process VM or of the game
// server, by script, class of instance, runtime part, function and kind of object, and from a
// second snapshot on what grew since the compared one. Up to 12 snapshots per side; a search
// word filters rows; any column sorts; the newest snapshot exports as JSON in the profiles
// folder.
//
// A snapshot is outside input: `clean` keeps only the known fields, checks every row's shape,
// caps the number of rows and cuts names before anything is shown; what a server sends is never
// used as a file name. Main thread only; a server snapshot waits for the channel's answer.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "dev/panel_.h"
#include "dev/table.h"
#include "platform/task.h"

namespace kiv {

class Bar;
class Field;
class Main;

class HeapPanel : public Panel_ {
 public:
  using json = nlohmann::json;

  static constexpr float WIDE = 640;
  static constexpr std::size_t KEEP = 12;          // snapshots per side
  static constexpr std::size_t MOST_ROWS = 20000;  // rows of one list kept
  static constexpr std::size_t MOST_NAME = 200;    // characters of a name kept
  struct View {
    const char* id;
    const char* label;
  };
  static constexpr View VIEWS[] = {{"script", "Scripts"},         {"instance", "Instances"},
                                   {"engine", "Engine"},          {"functions", "Functions"},
                                   {"types", "Kinds of objects"}, {"program", "Program"}};

  // A row of a view from one record.
  struct Item {
    std::string key;
    double size = 0, count = 0;
    json src;
  };
  // A shown row: its cells and, per column, the value it sorts by (texts sort by text).
  struct Shown {
    std::vector<Table::Cell> cells;
    std::vector<double> keys;
  };

  HeapPanel();
  void start() override;

  // Takes a snapshot of a side; false when one is being taken or it failed.
  Task<bool> shot(std::string side);
  void show_view(std::string_view view);
  json summary(int n = 25) const;
  std::string save();
  void press(std::string_view id);
  void fill();

  // A record with only the known fields, every row checked and capped; `why` when refused.
  static json clean(const json& record, std::string& why);
  // The client's own snapshot: the VM's heap (mode "core") and the program rows.
  static json local(Main* main, std::string& why);
  // The rows of a view from one record.
  static std::vector<Item> items(const json& record, std::string_view view);
  // A difference as a cell: empty for 0, else a sign and the value, red for growth.
  static Table::Cell grew(double d, bool bytes);

  std::string side = "client";
  std::string view = "script";
  std::map<std::string, std::vector<json>> shots;
  std::map<std::string, int> base;
  std::string word;
  std::string bad;
  bool busy = false;
  std::vector<Shown> rows;
  // The clock in monotonic milliseconds and Unix seconds; tests replace them.
  double (*clock)() = nullptr;

 private:
  void columns();
  void bar();
  std::string note_text() const;
  double now() const;

  Bar* bar_ = nullptr;
  Field* search_ = nullptr;
  Table* table_ = nullptr;
};

}  // namespace kiv
