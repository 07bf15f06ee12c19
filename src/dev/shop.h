#pragma once
// The Shop panel (F7): on the game server, what each person owns as Roblox reports it and as
// changed here, what the place sells, the purchases and the receipts of developer products.
// Giving, taking away, returning to Roblox's state, refunds and second deliveries are "shop"
// requests; offering an item runs one line of Luau on the server (its ids checked to be whole
// numbers before they are written into it), after which the panel closes so that the game's
// prompt shows. A load counter drops answers to older loads. Main thread only.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dev/panel_.h"
#include "dev/table.h"
#include "platform/task.h"

namespace kiv {

class Bar;
class Field;

class ShopPanel : public Panel_ {
 public:
  static constexpr float TALL = 300, WIDE = 860, PEOPLE_WIDE = 170;
  static constexpr double POLL_EVERY = 1;
  static constexpr std::size_t MOST_STEP_ROWS = 60;
  static constexpr const char* HINT =
      "Give to the chosen person:  GamePass 123     Group 55 200     Premium     or look at  user 1234";
  static constexpr const char* NOT_WHOLE = "An id to offer must be a whole number";

  ShopPanel();
  void start() override;
  void opened() override;
  void shut() override;
  void tick(double dt) override;

  Task<nlohmann::json> q(nlohmann::json request);
  void poll();
  void pick(int index);
  void show_tab(const std::string& id);
  void load_();
  void press(const std::string& action);
  void offer(const std::string& kind, const nlohmann::json& id);
  void typed(const std::string& text);
  void give(const std::string& kind, const nlohmann::json& id, const nlohmann::json& on);
  bool done(const nlohmann::json& reply, const std::string& text);
  Task<nlohmann::json> step(nlohmann::json words);

  // A row's cells on the current tab.
  std::vector<Table::Cell> cells(const nlohmann::json& row) const;
  nlohmann::json sheet_texts(std::size_t most = MOST_STEP_ROWS) const;
  bool busy() const { return pending_ > 0; }

  Field* command = nullptr;
  Table* people_table = nullptr;
  Bar* tabs = nullptr;
  Bar* actions = nullptr;
  Table* sheet = nullptr;

  std::vector<nlohmann::json> people;
  std::int64_t user = 0;
  std::string tab = "owns";
  std::vector<nlohmann::json> rows;
  double countdown = 0;
  std::int64_t run = 0;
  std::string last_line;  // the last line sent to be run, for tests and the log

 private:
  std::string person(const nlohmann::json& id) const;
  Task<void> poll_job();
  Task<void> load_job(std::int64_t mine);
  Task<void> ask_job(nlohmann::json request, std::string success, bool close_after);
  Task<void> settled();

  int pending_ = 0;
  bool polling_ = false;
};

}  // namespace kiv
