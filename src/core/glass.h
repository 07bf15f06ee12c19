#pragma once
// Frosted-glass backdrops behind interface panels. A backdrop is drawn behind its panel, 34 px
// beyond it on every side, by a shader that reads a copy of the screen under it (or, in the
// plain mode, only tints). Screen copies are costly, so the per-frame pass merges neighbouring
// panels of one canvas layer into shared copies and falls back to plain backdrops where the
// device, the quality level or the player's setting call for it. Main thread only.
#include <memory>
#include <optional>
#include <string>

#include "platform/canvas_shader.h"
#include "platform/control.h"

namespace kiv {

class Glass : public Control {
 public:
  static constexpr float ROOM = 34.0f;

  // Class-wide state.
  static bool fancy;        // backdrops read the screen
  static bool solid;        // see-through is off
  static std::string mood;  // "dark" or "light"
  static float body;        // opacity of the glass body, 0 clear … 1
  static float worn;        // the body value last given to the panels
  static Control* away;     // the in-game layer; its panels stop copying while it is faded out
  static Node3D* eye;       // the camera whose turning moves the light
  static bool able;         // the renderer can read the screen
  static Vec2 sun;          // light direction
  static bool blind;        // an adapter on which see-through is cut to a quarter
  static bool mobile;       // a phone or tablet: always plain
  static int copies;        // screen copies made in the last pass

  // Makes the backdrop of a panel (an internal child at its front) and answers it.
  static Glass* put(Control* panel, float radius = 14, float shade = 0.24f, float high = 0.46f);
  // The panel's backdrop, or null.
  static Glass* of(Control* panel);
  static void open(Node3D* camera, bool renderer_reads_screen);
  static void close();
  // The per-frame pass over every backdrop under `tree`.
  static void quality(bool on, Node* tree, bool less = false, const std::string& mood = "dark");
  // Back to the start state (tests).
  static void reset();

  Glass() : Control("Glass") {}
  std::string kind() const override { return "Glass"; }

  // Starts the growth animation of "form" (2.2 down to 1.0 over 0.34 s).
  void grow();
  void process(double dt) override;
  void draw(CanvasLayer& layer) const override;

  // Shader parameters by name and whether the glass shader (not the plain one) is in use.
  std::map<std::string, float> params;
  Vec2 sun_param;
  bool glassy() const { return glassy_; }
  bool shown = false;
  // The screen copy this backdrop makes (logical pixels of its layer), or none.
  std::optional<Rect2> region;

 private:
  void dress();
  void set_region(std::optional<Rect2> r);
  Control* panel() const { return parent_control(); }
  bool glassy_ = false;
  double growing_ = -1;  // seconds into the growth, or below 0 when not growing
};

}  // namespace kiv
