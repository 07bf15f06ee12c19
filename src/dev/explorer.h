#pragma once
// The Explorer: the developer panel through which every kind of thing of the running game is
// browsed and changed. Above, a tree of the inspection model's things (the client VM's own tree
// ahead of it when the place's scripts run in-process) with a search field over it; below, the
// property sheet of the host's selection: categories, a filter, live values that flash when they
// change, in-place editing of properties, attributes and tags (full access only), deletion, and
// the door to a client script's source.
//
// Texts that come from the server (names, values, paths, sources) are drawn as plain text and cut
// for display only. Every edit goes through the host's request channel, which refuses it without
// full access; a value its type cannot read is refused here and nothing is sent. Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "dev/panel_.h"
#include "dev/table.h"
#include "platform/task.h"

namespace kiv {

class Bar;
class BoxContainer;
class Field;
class Search;
class Things;
class VmLook;

class Explorer : public Panel_ {
 public:
  using Id = std::int64_t;
  using json = nlohmann::json;

  static constexpr float WIDE = 400;
  static constexpr float STACK_BELOW = 620;  // narrower than this, the tree stands above the sheet
  static constexpr int SPLIT_GAP = 6;
  static constexpr int DEEPEST = 255;
  static constexpr double FILL_S = 0.1;       // the sheet is refilled this often
  static constexpr double FLASH_MS = 1500;    // a changed value fades back this long
  static constexpr double VM_STALE_MS = 500;  // the VM's rows are taken again this often
  static constexpr int VALUE_AT = 23;         // characters before a sheet line's value part
  static constexpr int LIST_ROWS = 10;        // enum items shown at most
  static constexpr const char* EMPTY_SHEET =
      "Nothing selected: click something in the tree or in the picture";
  static constexpr const char* FILTER_HINT = "filter properties";
  static constexpr const char* READ_ONLY = "Read only: this server runs without DEV=1";
  static constexpr const char* NO_SCRIPT = "Client script unavailable";
  // Categories shown first, in this order; the others follow by name.
  static const std::vector<std::string> FIRST;

  // One sheet line: its key part and its two display cells.
  struct Line {
    std::string kind;  // "path", "" (the class line), "cat", "prop", "att", "+tag", "+att"
    std::string name;
    std::string type;  // ends with "!" when read-only
    json value;
    Table::Cell left, right;
    std::string key() const { return kind + '\x1f' + name; }
  };
  // One tree row as drawn.
  struct Row {
    Id id = 0;
    int depth = 0;
    std::string title, cls;
    int kids = 0;
    int flags = 0;  // 1 dimmed, 2 open, 4 folder
  };

  Explorer();
  ~Explorer() override;
  void start() override;
  void opened() override;
  void shut() override;
  void tick(double dt) override;

  // --- rules ---
  // Children in display order: the model's order for fewer than two or for entities, players,
  // map parts and groups (unless sorted by name); else by class weight and title, naturally.
  static std::vector<Id> ordered(const Things& things, const std::vector<Id>& kids, bool by_name);
  // Texts compared with runs of digits by number and letter case ignored.
  static bool natural_less(const std::string& a, const std::string& b);
  // The text of a row's Name cell.
  static std::string name_cell(const Row& row);
  // The colour of a row's Name cell.
  static Color name_colour(const Things& things, const Row& row);

  // Whether the thing can be changed (instances only).
  bool editable(Id id) const;
  // The row at a tree index: the VM's rows first, then the own ones.
  Row row_at(int i) const;
  // The sheet for the host's selection.
  void fill();
  // Called by the host whenever the selection changes.
  void reveal(Id id);
  // Builds the own rows (and refreshes the VM's window) now.
  void rebuild();
  // Takes a new search text, as if typed.
  void searched(const std::string& text);
  // Presses a button of either bar.
  void press(const std::string& id);
  // A press on a tree row or a sheet line, x in the table's coordinates.
  void tree_click(int i, float x, bool twice);
  void sheet_click(int i, float x, bool twice);
  // The editor on a line (−1: a new tag or attribute, by `kind`), and its commit.
  void begin(int line, const std::string& kind = "");
  void commit(const std::string& text);
  void close_editor();

  Field* search = nullptr;
  Bar* buttons = nullptr;
  BoxContainer* split = nullptr;
  Table* tree = nullptr;
  Bar* tabs = nullptr;
  Field* filter = nullptr;
  Table* sheet = nullptr;
  Field* editor = nullptr;
  Table* items = nullptr;

  std::vector<Id> rows;
  std::vector<std::uint8_t> deep;
  std::set<Id> open_;
  bool found = false, searching = false, hunting = false, by_name = false;
  bool picking = true, readable = false, changed_only = false, stale = true;
  double built = -1e18;
  std::pair<std::uint64_t, std::int64_t> signature{~0ull, -1};
  std::vector<Line> lines;
  std::map<std::string, std::string> was;
  std::map<std::string, double> flash;
  std::set<std::string> shut_;
  int editing = -1;
  std::string editing_kind;
  std::vector<std::string> tags;
  Id tags_of = 0;
  std::vector<std::string> item_names;
  // Milliseconds now; the main node's clock unless a test sets it.
  std::function<double()> clock_ms;

 private:
  double now() const;
  Things* model() const;
  VmLook* adapter() const;
  bool full() const;
  void add_rows(Id id, int depth);
  int vm_count() const;
  void mark();
  void bars();
  void hunt();
  void select_row(int i);
  void send(const Line& line, const std::string& text);
  std::vector<Table::Cell> tree_cells(int i) const;
  void tree_icon(CanvasLayer& layer, int i, float y) const;
  Task<void> ask_tags(Id id);
  Task<void> run_search(std::string text);
  Task<void> send_request(json request, std::string what);
  Task<void> tag_change(Id id, std::string tag, bool on);
  Task<void> read_script();
  Task<void> remove(Id id);

  std::unique_ptr<Search> finder_;
  Things* finder_for_ = nullptr;
  std::string text_;  // the active search text
  bool refill_only_ = false;
  bool closing_ = false;
  bool due_ = true;
  int marked_top_ = -1;
  std::string access_;
  Id filled_for_ = 0;
  std::size_t line_count_ = 0;
};

}  // namespace kiv
