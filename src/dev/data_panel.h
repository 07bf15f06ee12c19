#pragma once
// The data-store panel ("Data", F6): the game server's data stores as it holds them. Stores and
// keys page by page, one key's value as a tree beside the platform's copy, what differs, queries
// across a store's keys, the changes made here and the scripts' log of reads and writes. Edits,
// additions, deletions and forgetting go to the server as "data" requests, and the key is read
// again; the panel holds nothing the server does not say. Its own keyboard works through a key
// holder, so the host's hot keys stay off while its lists have the keys, and a step driver lets
// automation use it.
//
// Every request goes through one job loop: a reply carrying "later" means the server goes on
// working; the panel asks again every 0.2 s until the result comes, the progress check says
// stop, or the job runs past its time limit (then it is stopped and ends with a note). Answers
// that come after the user moved on (another store, another key, a newer query) are dropped.
// Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "dev/panel_.h"
#include "dev/store_edit.h"
#include "dev/store_tree.h"
#include "dev/table.h"
#include "platform/task.h"

namespace kiv {

class Bar;
class Field;
class Hold;

class DataPanel : public Panel_ {
 public:
  static constexpr float TALL = 330, WIDE = 900;
  static constexpr double SEARCH_WAIT = 0.18;  // typing pauses this long before a search
  static constexpr double MOVE_WAIT = 0.18;    // the selection rests this long before it opens
  static constexpr double JOB_WAIT = 0.2;
  static constexpr double HEADER_EVERY = 1;
  static constexpr std::size_t MOST_LOG = 2000, KEPT_LOG = 1500;
  static constexpr int MOST_HITS = 200;
  static constexpr std::size_t MOST_STEP_ROWS = 300;
  static constexpr const char* ASKING = "asking …";
  static constexpr const char* MORE = "more …";
  static constexpr const char* QUERY_HINT =
      "Query:  store / scope / key* / path > value     PlayerData / / Player_* / Data.Cash >= 100000     "
      "ordered:Top / / * > 5     = != > >= < <=  ~ contains";
  static constexpr const char* OVERRAN = "The server's job ran past its time limit and was stopped";

  struct SheetRow {
    std::vector<Table::Cell> cells;
    nlohmann::json path;    // the entry's path (Value, Differences), or null
    nlohmann::json source;  // the record behind the row (Query, Changes, Log), or null
    bool container = false;
  };
  struct Edit {
    StoreEdit::Begun begun;
  };

  DataPanel();
  void start() override;
  void opened() override;
  void shut() override;
  void tick(double dt) override;
  void layout() override;
  bool reshapes() const override { return true; }

  // Reading.
  void load_stores(bool more = false);
  void pick_store(int i);
  void load_keys(bool more = false);
  void pick_key(int i);
  void open_key(const nlohmann::json& key_row);
  void show_tab(const std::string& tab);
  void query(const std::string& text);
  void load_log();
  void reload();
  void enter(bool twice);
  // The header: asks "state" and writes the note.
  void header();
  // Builds the sheet's rows again from what the panel holds.
  void refill();

  // Changing and driving.
  void press(const std::string& id);
  void begin(bool adding = false);
  void commit(const std::string& text);
  Task<bool> put(nlohmann::json path, std::string text, bool del = false);
  void remove();
  void forget(nlohmann::json fields);
  void focus_side(int n);
  void move(int d);
  bool pressed(const UiEvent& event);
  Task<nlohmann::json> step(nlohmann::json words);

  // One "data" request through the job loop; `progress` sees each partial reply and stops the
  // job by answering false.
  Task<nlohmann::json> data(nlohmann::json request, std::function<bool(const nlohmann::json&)> progress = nullptr);
  // The sheet's rows as texts, at most `most`.
  nlohmann::json sheet_texts(std::size_t most = MOST_STEP_ROWS) const;
  // The action strip's ids, in order.
  std::vector<std::string> action_ids() const;
  // Requests still on their way.
  bool busy() const { return pending_ > 0; }

  // Seconds a job may run before it is stopped.
  double job_limit = 60;

  // Controls.
  Field* query_line = nullptr;
  Field* stores_find = nullptr;
  Field* keys_find = nullptr;
  Field* sheet_find = nullptr;
  Field* editor = nullptr;
  Table* stores_table = nullptr;
  Table* keys_table = nullptr;
  Table* info_table = nullptr;
  Table* sheet = nullptr;
  Bar* tabs = nullptr;
  Bar* actions = nullptr;
  Hold* hold = nullptr;
  Control* stores_col = nullptr;
  Control* keys_col = nullptr;

  // State.
  std::string tab = "value";
  int side = 0;  // the focused list: 0 stores, 1 keys, 2 sheet
  std::vector<nlohmann::json> store_rows;
  nlohmann::json stores_next = "";
  std::vector<nlohmann::json> key_rows;
  nlohmann::json keys_next = "";
  nlohmann::json store;    // the current store (a store row), or null
  nlohmann::json key;      // the open key (a key row), or null
  nlohmann::json details;  // its details, or null
  StoreTree::Diffs diffs;
  StoreTree::Folds folds;
  nlohmann::json remembered;  // the selected entry's path, or null
  std::vector<SheetRow> rows;
  std::deque<nlohmann::json> log_lines;
  std::int64_t since = 0;
  std::vector<nlohmann::json> hits;
  std::vector<Table::Cell> info;
  std::vector<nlohmann::json> changes;
  std::optional<Edit> edit;
  double countdown = 0;
  std::int64_t run = 0;  // the query run counter
  std::string last_query_note;

 private:
  void build_layout();
  void fill_stores(const nlohmann::json& reply, bool more);
  void set_key_columns();
  void fill_value();
  void fill_info();
  void rebuild_actions();
  void set_columns();
  void merge_row(const nlohmann::json& fields);
  void focus_list();
  void sheet_clicked(int i, const UiEvent& e);
  void open_from(nlohmann::json record);
  void unfold_to(const nlohmann::json& path);
  void select_remembered();
  void show_editor();
  void later_search(int which);
  void rested(int which);
  bool has_more(const nlohmann::json& next) const;
  Table* list(int n) const;
  Field* search_of(int n) const;
  Task<void> load_stores_job(bool more);
  Task<void> load_keys_job(bool more, nlohmann::json for_store);
  Task<void> open_key_job(nlohmann::json for_key);
  Task<void> query_job(std::string text, std::int64_t my_run);
  Task<void> log_job();
  Task<void> header_job();
  Task<void> changes_job();
  Task<void> forget_job(nlohmann::json fields);
  Task<void> put_job(nlohmann::json path, std::string text, bool del);
  Task<void> settled();

  int pending_ = 0;
  bool header_asking_ = false;
  bool log_asking_ = false;
  std::uint64_t search_gen_[3] = {0, 0, 0};
  std::uint64_t move_gen_ = 0;
  std::int64_t key_gen_ = 0;
};

}  // namespace kiv
