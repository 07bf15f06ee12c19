#pragma once
// The base of every developer panel: a window on the desk with a title bar (title, a short note
// and the keys "<" "_" ">" "o" "x": dock left, below, right, loose, close), a scrolling body
// holding the panel's content, and its placement, which the user changes by the title-bar keys,
// by dragging the title (at the desk's edge it docks) and by dragging its edges.
//
// The host makes a panel, sets `id` and `dev`, puts it on the desk (which recalls its kept
// placement) and runs `start()` once; then `opened()` each time it shows, `tick(dt)` every frame
// while it shows, and `shut()` each time it is hidden. A panel's constructor sets its built-in
// placement. Sizes are in desk units. Main thread only.
#include <string>

#include "dev/desk.h"
#include "dev/dev_type.h"
#include "platform/box_container.h"
#include "platform/control.h"
#include "platform/scroll_container.h"
#include "platform/signal.h"

namespace kiv {

class DevHost;

class Panel_ : public Control, public Placement, public DevType {
 public:
  static constexpr float GRIP = 5;       // width of the resize edges
  static constexpr float BAR = ROW + 2;  // height of the title bar
  // How far a docked panel's title must be dragged before it comes loose.
  static constexpr float LOOSEN = 8;
  // A dragged title let go this near the desk's edge docks there.
  static constexpr float EDGE = 12;

  Panel_();
  // The control's rectangle (where the desk placed it is also the placement's `rect`), and the
  // developer font rather than the interface one.
  using Control::rect;
  using DevType::font;
  std::string kind() const override { return "DevPanel"; }

  std::string id;
  std::string title;
  // Short status text after the title.
  const std::string& note() const { return note_; }
  void set_note(std::string text) { note_ = std::move(text); }
  // The drag in progress: empty, "move", or the edge being dragged; where it was last seen, in
  // the desk's units.
  std::string how;
  Vec2 from;
  DevHost* dev = nullptr;
  // Seconds, free for the panel's own throttling.
  double slow = 0;

  ScrollContainer* body = nullptr;  // follows the keyboard focus
  BoxContainer* box = nullptr;      // the content, 2 units between children

  Signal<> closed;   // the close key was pressed
  Signal<> changed;  // the placement changed

  virtual void start() {}
  virtual void opened() {}
  virtual void shut() {}
  virtual void tick(double /*dt*/) {}

  // The edge a point (own coordinates) lies on for this dock: "l", "r", "t", "b", "br",
  // "share", or empty.
  std::string edge(Vec2 local) const;
  // The pointer shape wanted over that edge: "arrow", "hsize", "vsize" or "fdiag".
  std::string shape_at(Vec2 local) const;
  // The shape the pointer last asked for over this panel.
  const std::string& shape() const { return shape_; }

  void layout() override;
  void draw(CanvasLayer& layer) const override;
  bool gui_input(const UiEvent& event, Vec2 local) override;
  // Brings the panel above every other panel.
  void raise();

 private:
  Vec2 desk_size() const;
  void drag(Vec2 at);

  std::string note_;
  std::string shape_ = "arrow";
};

}  // namespace kiv
