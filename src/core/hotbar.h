#pragma once
// The tool bar and backpack: the local player's tools as a bar of up to ten slots in the middle
// of the top-bar band (keys 1 to 9 and 0) and, below it, a backpack pane with a search field for
// the tools that do not fit in the bar.
//
// Positions are stable: a tool keeps its position while it exists, a gone tool leaves its
// position empty, and a new tool takes the first empty one. Positions 0 .. fits - 1 are the bar,
// the rest the backpack. Slots can be swapped by dragging, and a bar tool dragged into the open
// pane leaves the bar.
//
// The bar never changes what is held itself: `use` asks through `equip` (the tool feed, which
// tells the game server) and the bar shows what the next `put` says. Only without an `equip`
// callback does it mark its own records, so that it can be tried alone.
//
// The interface root makes one, covering the screen and letting the pointer through (only the
// bar, the pane and the dragged ghost take it), routes the digit and grave-accent keys to it and
// re-lays it out on every screen change. Main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/image.h"
#include "platform/signal.h"

namespace kiv {

class Button;
class GridContainer;
class Label;
class PanelContainer;
class ScrollContainer;
class TextField;

// One tool of the local player, as the tool feed builds it.
struct ToolRecord {
  std::int64_t id = 0;  // the Tool instance's id in the replicated tree
  std::string name;     // shown when there is no picture, and in big cells
  std::string icon;     // a content link or a packaged resource ("res://..."); empty for none
  std::string tooltip;
  bool equipped = false;
  // A ready picture; when set it is used instead of `icon`.
  std::shared_ptr<const Image> picture;
  bool operator==(const ToolRecord&) const = default;
};

class Hotbar : public Control {
 public:
  using Id = std::int64_t;
  static constexpr Vec2 SLOT{58, 46};  // a bar cell
  static constexpr Vec2 BIG{82, 72};   // a backpack cell
  static constexpr float EDGE = 4;     // the bar's inner margin and the gap between slots
  static constexpr float MORE = 30;    // the backpack button's width
  static constexpr std::string_view KEYS = "1234567890";
  static constexpr int MOST_SLOTS = 10, LEAST_SLOTS = 3;
  static constexpr double FLASH = 1.6;  // s a newly held tool's name shows
  static constexpr float DRAG = 7;      // px the pointer moves before a press becomes a drag
  // Limits on what a server can make the bar hold: tools beyond TOOLS_MOST are dropped (logged
  // once per list), texts are cut at a character boundary.
  static constexpr std::size_t TOOLS_MOST = 256, NAME_MOST = 100, TIP_MOST = 200, ICON_MOST = 1024;
  static constexpr std::size_t SEARCH_MOST = 100;

  // One cell, in the bar or in the backpack grid.
  class Slot : public Control {
   public:
    Slot(Hotbar* bar, int at, bool big);
    void draw(CanvasLayer& layer) const override;
    bool gui_input(const UiEvent& event, Vec2 local) override;
    Hotbar* bar;
    int at;    // the position in the order it shows
    bool big;  // a backpack cell
    float glow = 0;
    std::optional<Vec2> pressed;
    bool target = false;
    std::optional<Id> tool() const;
  };

  Hotbar();
  ~Hotbar() override;

  // Sets the tools (the feed's order), keeping positions; flashes the name of a tool that is
  // newly held (not on the first list); lays out.
  void put(const std::vector<ToolRecord>& list);
  // Equips the tool, or unequips it when it is held; an id not in the set does nothing.
  void use(Id id);
  // Uses the tool at bar position n (0..9); false, not handled, when the bar is off, n is not
  // below `fits`, or the position is empty or beyond the order.
  bool key(int n);
  // The next (+1) or previous (-1) bar tool, wrapping; a lone held tool is unequipped.
  void step(int by);
  std::optional<Id> held() const;
  // Opens or closes the backpack pane; nothing while off, or with no tools while closed.
  void toggle();
  // The game's Backpack element: off closes an open pane and hides the bar.
  void enable(bool on);
  // The pane is open and its search field has the keyboard.
  bool typing() const;
  void layout() override;
  bool reshapes() const override { return true; }
  // Drops a drag and any press in progress (the pointer left the window, focus was lost).
  void cancel_press();
  void process(double dt) override;

  // Fills the backpack grid from the search text; only while the pane is open.
  void fill();
  // Exchanges two positions, growing the order with empty positions as needed.
  void swap(int a, int b);
  // The cell under a point in this node's coordinates: shown bar cells first, then grid cells
  // inside the scroll area; null for none.
  Slot* under(Vec2 point) const;

  // Dragging, by the cells' pointer handling (points in this node's coordinates).
  void lift(Slot* from, Vec2 point);
  void carry(Vec2 point);
  void drop(Vec2 point);
  bool dragging() const { return from_ >= 0; }

  // The room for the bar and the slots that fit in it, from the screen's metrics.
  static float room();
  static int fits_in(float room);
  // Cuts a text to at most `most` bytes at a character boundary.
  static std::string cut(std::string text, std::size_t most);
  // The name flash text of a tool: its tooltip, else its name.
  static std::string flash_text(const ToolRecord& t);

  std::map<Id, ToolRecord> tools;
  std::vector<std::optional<Id>> order;
  int fits = MOST_SLOTS;
  bool opened = false;
  bool on = true;
  std::function<void(std::optional<Id>)> equip;
  Signal<> toggled;

  // How an icon text becomes a picture: a packaged resource is read from the app's files, an
  // asset link through the content layer (both as the notifications load theirs). Tests set it.
  // `done` runs on the main thread with the picture, or with none on a failure.
  std::function<void(const std::string& icon, std::function<void(std::shared_ptr<const Image>)> done)> load;
  // The picture of a tool, or none while loading or after a failure (the cell then shows the
  // name). Each icon text is asked for once.
  std::shared_ptr<const Image> picture(const ToolRecord& t);

  // Parts, by name: "Hotbar" the bar, "Slot1".."Slot0" its cells, "Backpack" the button, "Pack"
  // the pane with its "Search" field and "Pack%d" cells.
  Control* bar = nullptr;
  std::array<Slot*, MOST_SLOTS> cells{};
  Button* more = nullptr;
  Label* flash = nullptr;
  double flash_left = 0;
  PanelContainer* pack = nullptr;
  TextField* search = nullptr;
  Label* count = nullptr;
  Label* empty = nullptr;
  ScrollContainer* scroll = nullptr;
  GridContainer* grid = nullptr;
  std::vector<Slot*> big_cells;
  std::vector<int> listed;  // the positions the grid shows
  int row_limit = 3;
  float pane_w = 520;
  Control* ghost = nullptr;

 private:
  void say(const ToolRecord& t);
  void place_cells();
  bool shown(int at) const;
  // Ends a drag: no position carried, the ghost gone, no cell marked as the target.
  void end_drag();
  // Every cell: the bar's, then the backpack grid's.
  template <class F>
  void each_slot(F&& f) {
    for (Slot* c : cells) f(c);
    for (Slot* c : big_cells) f(c);
  }

  int from_ = -1;     // the position being dragged, -1 for none
  Rect2 reserved_;
  std::map<std::string, std::shared_ptr<const Image>> pics_;
  std::set<std::string> asked_;
};

}  // namespace kiv
