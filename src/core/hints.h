#pragma once
// The chat's command hints: the autocomplete list of the input bar. The place's scripts give the
// game's commands as pairs of texts (an alias and its other alias or description); while the
// user types, the commands that match show above or below the bar, at most seven rows at a
// time with scrolling. Keys, the wheel, drags and clicks move through the list and choose a
// row; the chosen alias goes into the bar through `picked`.
//
// The chat window makes it as its child "Hints" and reads it as `Chat::hints`. It never takes
// the keyboard focus, so that the bar keeps it; the interface root hands it the key presses
// made while the chat is typed in (`key`) before the bar sees them. Main thread only.
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/control.h"
#include "platform/signal.h"

namespace kiv {

class Chat;
struct UiEvent;

class Hints : public Control {
 public:
  using Entry = std::array<std::string, 2>;

  static constexpr int MOST = 7;  // rows shown at once
  // The longest command list and text kept from the scripts; what is beyond is dropped, so
  // that a runaway list cannot make every keystroke slow.
  static constexpr std::size_t LIST_MOST = 2000, TEXT_MOST = 200;

  // Whether an alias matches a typed text (both compared in lower case): it begins with it, or
  // it begins with "/" and the rest does while the typed text begins with a caseless mark that
  // is not "/" and not a digit.
  static bool fits(std::string_view alias, std::string_view typed);
  // The rows for a typed text: [shown, other] per entry whose first or else second text fits.
  static std::vector<Entry> match_(const std::vector<Entry>& list, std::string_view typed);
  // A list from the scripts: an array of [text, text] pairs; anything else is skipped.
  static std::vector<Entry> from_json(const nlohmann::json& list);

  // Where the list goes for a bar whose top is `bar_y` (HUD units) between the core inset's
  // top and bottom: above or below, and how many rows fit.
  struct Place {
    bool above = true;
    int shown = 1;
  };
  static Place place_for(int rows, float row_h, float bar_y, float bar_h, float core_top, float core_bottom);

  explicit Hints(Chat* chat = nullptr);
  std::string kind() const override { return "Hints"; }

  // Replaces the command list; while shown, the selection (by content) and scroll stay.
  void know(std::vector<Entry> list);
  // The input text changed: new rows, selection, hover, scroll and drag cleared; shown when a
  // row matches, placed.
  void show_for(std::string_view typed);
  // Hides the list; true when it was shown.
  bool shut();
  // A key press while shown; true when the bar must not see it.
  bool key(const UiEvent& event);
  // Re-places the shown list against the bar.
  void place();
  void slide(float d);
  // The row under a local y; −1 for none.
  int row_at(float y) const;
  float high() const;
  void take(int i);

  bool gui_input(const UiEvent& event, Vec2 local) override;
  void draw(CanvasLayer& layer) const override;
  void process(double dt) override;

  Signal<std::string> picked;

  std::vector<Entry> all;
  std::vector<Entry> rows;
  int sel = -1, over = -1;
  float top = 0;
  int shown = 1;

 private:
  void clamp_top();
  Chat* chat_;
  std::string typed_;
  bool held_ = false, dragging_ = false;
  float press_y_ = 0, press_top_ = 0;
};

}  // namespace kiv
