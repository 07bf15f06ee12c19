#pragma once
// The row of circular buttons along the top edge of the in-game interface, in three pill-shaped
// groups (menu, core, game), with the player's health bar at the right. Each press is reported
// by id through `pressed`; the interface root decides what it does. The bar reserves its regions
// of the top-bar band in the screen metrics ("left" and "health") so that the place's scripts
// and the tool bar keep clear of it. Main thread only.
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/control.h"
#include "platform/label.h"
#include "platform/signal.h"

namespace kiv {

// A circular top-bar button: draws its own hover light and ring; a badge at its top-right corner.
class Tap : public Button {
 public:
  explicit Tap(std::string id);
  bool on = false;  // the ring is lit
  float glow = 0;   // hover and press light, 0 … 0.24
  Label* badge = nullptr;
  std::string icon_name;  // empty for a ready picture
  std::string value;      // the badge's text
  Color colour;           // the badge's colour
  void set_badge(std::string value, Color colour);
  // Moves the glow toward its target; true while it moves (the button redraws).
  bool light(double dt);
  void place_badge();
  void draw(CanvasLayer& layer) const override;
  void layout() override;
  bool reshapes() const override { return true; }
};

// A pill of buttons 2 pixels closer than touching, drawn as one rounded box.
class Group : public BoxContainer {
 public:
  explicit Group(std::string name);
  void draw(CanvasLayer& layer) const override;
};

// The player's health bar: shows while the place allows it and health is below full.
class Health : public Control {
 public:
  Health();
  float part = 1;       // health as a fraction
  float show_part = 1;  // the drawn fraction
  bool on = true;       // the place allows the bar
  bool shown = false;   // the bar is wanted
  void put(double value, double top);
  void update();
  // Moves the drawn fraction toward `part` (per frame while visible).
  void step(double dt);
  static Color tint(float k);
  // The fill's width over a track of this width, 0 when nothing is filled.
  static float fill(float track, float part);
  void draw(CanvasLayer& layer) const override;
};

class Topbar : public Control {
 public:
  static constexpr float SPAN = 42, GAP = 8;
  static constexpr std::size_t TIP_MOST = 200;
  Topbar();

  // An icon name (drawn at 22 and again at each new density) or a ready picture.
  using Icon = std::variant<std::string, Texture>;
  Tap* put(Group* group, const std::string& id, const Icon& icon, const std::string& tip);
  using Control::add;
  Tap* add(const std::string& id, const Icon& icon, const std::string& tip = "");
  // Forgets the button at once and frees it at the end of the frame, so that a press handler
  // that removes its own button does not run on a freed button.
  void remove(const std::string& id);
  void show_button(const std::string& id, bool on);
  void chat_badge(int count);
  void voice_badge(bool on, bool muted, bool available);
  void layout() override;
  bool reshapes() const override { return true; }
  Tap* button(std::string_view id) const;
  void process(double dt) override;

  Group* menu = nullptr;
  Group* core = nullptr;
  Group* game = nullptr;
  Health* health = nullptr;
  std::map<std::string, Tap*, std::less<>> buttons;
  Signal<std::string> pressed;
  bool stale = false;  // lay out at the end of the frame
};

}  // namespace kiv
