#pragma once
// The desk: the developer tools' drawing surface over the whole window, on its own layer above
// the game's interface. It places the visible panels by their dock (the arithmetic is Desk's),
// keeps every panel's placement in the desk file `dev.cfg`, and draws over the 3D view: the box
// of the selected thing, the overlays of whoever draws them (`overlays`), and a status box for
// the free camera and toasts (`status`). The desk itself takes no pointer input, so clicks reach
// the game wherever no panel lies.
//
// Desk units: one unit is the screen's whole-number scale factor in physical pixels, whatever
// scaling the game's interface uses; `fit` works the scale out and `unit()` answers it (interface
// units per desk unit).
//
// The desk file is read once when the desk is made (as untrusted text: Desk clamps what it
// reads). Placement changes are saved whole, but not at once: a drag changes the placement at
// every motion, so a save waits until changes have rested for SAVE_AFTER_MS (and happens at the
// latest when the desk goes). A missing or unwritable file is passed over: changes then last
// until the desk goes. Main thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dev/panel_.h"
#include "platform/camera.h"
#include "platform/config_file.h"
#include "platform/control.h"
#include "platform/layer.h"

namespace kiv {

// A box in the world: its placement (centre and orientation) and its size along its own axes.
struct DeskBox {
  Transform3D placement;
  Vec3 size;
};

class DevDesk : public Control {
 public:
  static constexpr int ORDER = 90;  // the layer's stacking number: above the game's interface
  static constexpr double SAVE_AFTER_MS = 400;
  static constexpr float TOPBAR = 58;  // the game's top-bar band, in interface units
  static constexpr Color PICKED{0.25f, 0.7f, 1, 1};

  // Reads the desk file from `file` (empty: `dev.cfg` in the user data folder).
  explicit DevDesk(std::filesystem::path file = {});
  ~DevDesk() override;

  // Makes the desk's layer under `parent` (the interface root) with a desk on it, hidden.
  static DevDesk* lay(Node* parent, std::filesystem::path file = {});
  Layer* layer() const { return dynamic_cast<Layer*>(parent()); }

  // Puts a panel on the desk, hidden, in order of creation, and recalls its kept placement;
  // from then on its `changed` arranges the desk and keeps the placements.
  Panel_* put(std::unique_ptr<Panel_> panel);
  const std::vector<Panel_*>& panels() const { return panels_; }
  // The panel's placement from the desk file (its current values as defaults).
  void recall(Panel_& panel);
  // Writes every panel's placement into the desk file, saved after the changes rest.
  void keep();
  // Places the visible panels.
  void arrange();

  // The scale from the window and the screen: `pixels` the window's size in pixels, `screen`
  // the screen's scale factor, `view_width` the visible width of the interface's viewport
  // (interface units). Sets up the developer type, the layer's scale and the desk's size, then
  // arranges. The form without arguments reads the window (or, without one, the interface's
  // measured size at scale factor 1).
  void fit(Vec2 pixels, float screen, float view_width);
  void fit();
  float unit() const { return unit_; }
  // The top line in desk units: below the safe area's top and the game's top bar.
  float top() const;
  // The safe area's top edge, in interface units (fit sets it).
  float safe_top = 0;

  // Saves now when a save is due (the host's per-frame work calls it; tests with a fake clock).
  void tick();
  bool saving() const { return due_ > 0; }

  // Drawing over the 3D view. The camera and viewport (interface units) are what the game
  // draws with; without a camera nothing 3D is drawn.
  const Camera* camera = nullptr;
  Float2 viewport;
  // The selected thing's box, when something is selected and it has one.
  std::function<std::optional<DeskBox>()> picked;
  // Overlays drawn with `at`, `line`, `box` and `tag` from inside the desk's drawing.
  std::function<void(const DevDesk&, CanvasLayer&)> overlays;
  // Status lines (the free camera's, a toast), shown in a box under the top line.
  std::vector<std::string> status;

  // A 3D point on the desk; nothing behind the camera.
  std::optional<Vec2> at(Vec3 point) const;
  void line(CanvasLayer& layer, Vec3 a, Vec3 b, Color colour, float width) const;
  void box(CanvasLayer& layer, const DeskBox& box, Color colour, float width) const;
  void tag(CanvasLayer& layer, Vec2 point, const std::vector<std::string>& lines,
           Color colour = DevType::TEXT) const;
  // The 2D part of `line`: the segment cut to the desk grown by 8 units; nothing when no part
  // of it is left.
  std::optional<std::pair<Vec2, Vec2>> cut(Vec2 a, Vec2 b) const;
  // The free camera's status line.
  static std::string flying(double speed, Vec3 at, double pitch, double yaw, double fov, bool looking);

  // The selection's box and the overlays, under the panels.
  void draw(CanvasLayer& layer) const override;
  // The status box, over the panels.
  void draw_status(CanvasLayer& layer) const;
  // Panels lie where `arrange` put them, not by anchors.
  void layout() override;

 private:
  void place(Panel_& panel);
  bool save();

  std::filesystem::path file_;
  Control* over_ = nullptr;  // the last child, drawing the status box over every panel
  ConfigFile cfg_;
  std::vector<Panel_*> panels_;
  float unit_ = 1;
  std::uint64_t due_ = 0;  // microseconds on the engine clock; 0: nothing to save
};

}  // namespace kiv
