#pragma once
// The player list at the top right of the in-game interface: every player of the session,
// grouped by team with the team's colour and sums, up to four leaderboard columns from the
// place's "leaderstats" folders, the own row marked. `board` builds its content and `short_`
// formats its numbers; the in-game menu's People page uses both. Main thread only.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/color.h"
#include "platform/control.h"

namespace kiv {

class CharacterView;
class Index;
class Label;
class Main;
struct PlayerRecord;

// One row of the list.
struct BoardRow {
  enum class Kind { team, neutral, player, more };
  Kind kind = Kind::player;
  std::string head;                  // team and neutral rows
  std::optional<Color> color;        // team rows, and players in a team
  std::vector<nlohmann::json> sums;  // team rows: one per column, a number or null
  std::string name;                  // player rows
  bool you = false;
  int id = 0;
  std::vector<nlohmann::json> stats;  // one per column, null where the player has none
  int ping = 0;
  int more = 0;  // the more row: how many teams are folded
  bool operator==(const BoardRow&) const = default;
};

struct PlayerBoard {
  std::vector<std::string> cols;  // at most COLUMNS, in display order
  std::vector<BoardRow> rows;
};

class People : public Control {
 public:
  static constexpr std::size_t COLUMNS = 4;
  static constexpr float PAD = 5, ROUND = 14;
  // The list rebuilds at most this often while shown.
  static constexpr double EVERY = 0.25;

  // The content from the session's players (`you` the own id); without an index there are no
  // teams and no columns.
  static PlayerBoard board(const std::vector<PlayerRecord>& players, int you, Index* index);
  // Per column, the sum over the rows' stats (null counting 0), or null for a column in which
  // `texts` says some player has a value that is not a number.
  static std::vector<nlohmann::json> sums(const std::vector<BoardRow>& rows, std::size_t columns,
                                          const std::vector<bool>& texts);
  // The list's number format: "-" for null, 1,234, 3.14, 123K, 1.2M, 2.5B.
  static std::string short_(const nlohmann::json& value);
  // Empty teams after the rest, two or more of them folded behind a more row unless `all`.
  static std::vector<BoardRow> fold(const std::vector<BoardRow>& rows, bool all);

  People();
  std::string kind() const override { return "People"; }

  void setup(Main* main, Index* index);
  // Tab and the top bar's People button.
  void tab();
  void show_list(bool on);
  // The place's switch of the built-in player list.
  void enable(bool on);
  // The backpack over the list: faded out and letting the pointer through while aside.
  void aside(bool on);
  void layout() override;
  bool reshapes() const override { return true; }
  void cancel_press();
  // A press on a row: the more row unfolds or folds; a player row asks for that player's
  // character preview.
  void choose(int id);
  void process(double dt) override;
  bool gui_input(const UiEvent& event, Vec2 local) override;

  bool on = true;
  bool wanted = false;
  bool dirty = true;
  double next = 0;
  bool shown() const { return on && wanted; }
  const std::vector<BoardRow>& rows() const { return rows_; }
  const std::vector<std::string>& cols() const { return cols_; }
  bool all() const { return all_; }
  float roll = 0;
  // Row ids: a player's id, -1 the more row, 0 none.
  int over = 0;
  int pressed = 0;
  // The character preview opened by a press on a player row, until it closes.
  CharacterView* preview = nullptr;
  // A press on another player's microphone mutes them, or gives their voice back.
  void toggle_voice(int id);
  static constexpr float MIC = 14;  // the row's microphone icon
  // The microphones on show: player id and the place that takes a press, in the list's frame.
  const std::vector<std::pair<int, Rect2>>& mics() const { return mics_; }

 private:
  void rebuild();
  void draw_rows();
  float row_height(const BoardRow& r) const;
  int row_at(Vec2 local) const;
  int mic_at(Vec2 local) const;
  float view_height() const;

  // What the rows on show were made from. The layout runs every frame; it makes the rows afresh
  // only when this differs, rather than a few dozen controls a frame.
  struct Drawn {
    std::uint64_t content = 0;
    float w = 0, h = 0, head_h = 0, row = 0, head = 0, roll = 0, grow = 0;
    std::vector<float> wide;
    int over = 0;
    bool all = false, touch = false, light = false, voice = false;
    Color text, soft, faint;
    std::string lang, locale;
    std::vector<int> muted;
    bool operator==(const Drawn&) const = default;
  };
  Drawn drawn_now() const;

  Main* main_ = nullptr;
  Index* index_ = nullptr;
  std::vector<BoardRow> rows_;
  std::vector<std::string> cols_;
  std::vector<float> wide_;
  std::uint64_t content_ = 0;  // counts changes of the rows and columns
  std::optional<Drawn> drawn_;
  bool all_ = false;
  bool aside_ = false;
  bool held_ = false;
  bool pressed_mic_ = false;
  std::vector<std::pair<int, Rect2>> mics_;
  float grab_y_ = 0;
  float long_ = 0;
  float head_h_ = 0;
  float row_ = 20, head_ = 19;
  float w_ = 0, h_ = 0;
  Control* view_ = nullptr;  // "Rows": clips the rows
  Control* header_ = nullptr;
  Control* bar_ = nullptr;  // the scroll bar
};

}  // namespace kiv
