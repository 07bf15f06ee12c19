#pragma once
// The in-game menu: the panel that opens over the game (Escape, the pad's Start, the top bar's
// menu button) and over the start screen (the launcher's settings). Its left column holds the
// place's name and a status line, four tabs and the actions; its right area shows the players'
// table with the quick settings, or a part of the settings page hosted inside. Reset and Leave
// act only on a second press more than 300 ms after the first, so a double click never resets
// or leaves. What the user chose leaves through signals, which the interface root turns into
// actions. The interface root owns the one menu.
//
// Time comes from `clock` (milliseconds), which tests set. Main thread only.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/control.h"
#include "platform/signal.h"
#include "platform/vec2.h"

namespace kiv {

class Main;
class Settings;
class Button;
class Label;
class BoxContainer;
class ButtonGroup;
class ColorRect;
class GridContainer;
class ScrollContainer;

class Menu : public Control {
 public:
  static constexpr Vec2 WIDE{640, 354};
  static constexpr float SIDE = 140.0f;
  static constexpr int CORNER = 14;
  static constexpr int EDGE = 8;
  static constexpr double CONFIRM = 300;  // ms: a second press sooner does nothing
  static constexpr double LAPSE = 4000;   // ms: an arming older than this is dropped
  static const std::vector<std::string>& TABS();
  struct Action {
    const char* title;
    const char* hint;
    const char* node;
  };
  static const std::vector<Action>& DO();
  static const std::vector<std::pair<std::string, std::string>>& KEYS();
  // Physical keys (scan codes) the menu takes.
  static constexpr int KEY_R = 21, KEY_L = 15;

  Menu();
  void setup(Main* main, Settings* config);
  void open(std::string_view page = "");
  void close();
  bool is_open() const { return visible() && !left; }
  // A physical key pressed while the menu is open; true when taken.
  bool key(int code);
  // Rebuilds or refreshes the players' table.
  void roster();
  void layout() override;
  bool reshapes() const override { return true; }
  void process(double dt) override;
  bool gui_input(const UiEvent& event, Vec2 local) override;

  Signal<> closed, leaving, resetting, picture;
  // The report form, for the game (0) or for a player.
  Signal<int> reporting;
  std::function<double()> clock;

  Main* main = nullptr;
  Settings* config = nullptr;
  ColorRect* dim = nullptr;
  Control* panel = nullptr;
  BoxContainer* side = nullptr;
  std::map<std::string, Button*, std::less<>> nav;
  std::string page;
  Control* body = nullptr;
  Label* place = nullptr;
  Label* sub = nullptr;
  Label* count = nullptr;
  bool left = false;
  double next = 0;
  Vec2 from{34, 34};
  BoxContainer* people = nullptr;
  BoxContainer* head = nullptr;
  BoxContainer* list = nullptr;
  ScrollContainer* roll = nullptr;
  ScrollContainer* settings = nullptr;
  GridContainer* keys = nullptr;
  double since = 0;
  std::string armed;
  double armed_at = 0;
  std::string was;
  // Player id to that row's delay cell.
  std::map<int, Label*> cells;

  // The status text for these parts (tests read it): "Not connected" without a session.
  static std::string status(bool session, std::string_view own, double rtt_ms, double since_ms);

 private:
  void go(const std::string& tab);
  void act(const std::string& title);
  void arm(const std::string& title);
  void disarm();
  void restore(const std::string& title);
  void fill();
  void title();
  bool in_session() const;
  // A hub is known: the report entries are offered.
  bool hub_known() const;
  // A player row's report flag.
  void flag(BoxContainer* row, int player);
  Button* row(const std::string& title, const char* hint, const char* node, BoxContainer* into);
  double now() const;

  std::shared_ptr<ButtonGroup> group_;
  std::map<std::string, Label*, std::less<>> hints_;
  bool keys_placed_ = false;
};

}  // namespace kiv
