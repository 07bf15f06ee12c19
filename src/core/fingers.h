#pragma once
// The touch controls: a floating movement stick at the lower left, a jump button at the lower
// right, "Get out" and "Lights" while driving, camera turning by dragging a free finger, zoom by
// pinching, and a left mouse button emulated from one finger so that the interface and the
// place's GUI can be pressed. They exist on phones or with the `touch` option, as the lowest
// child of the HUD; the main node keeps them as `pad` and reads `move` and `jumped` on every
// physics tick.
//
// Touches come here before the interface (`take`): the stick and the jump button claim theirs;
// every other touch drives the emulated mouse, whose events go back into the platform's input
// at the end of the frame, so that the interface sees one press per tap and never a raw touch.
// A touch that lands on no interface control is a camera finger. Main thread only.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/prompt_taps.h"
#include "platform/control.h"
#include "platform/input.h"

namespace kiv {

class Main;
class Button;
class FingerStick;
class FingerJump;
class PromptCard;
class Prompts;

class Fingers : public Control {
 public:
  // The device id that marks the mouse events these controls make up.
  static constexpr int EMULATED = 0x7446;
  static constexpr float LARGE = 500;    // a screen is large when its smaller logical side exceeds this
  static constexpr float PINCH = 10;     // finger distances up to this are ignored for zoom
  static constexpr double REDRAW = 0.2;  // s between the visibility checks of the stick and the button

  explicit Fingers(Main* main);
  ~Fingers() override;

  // The controls for this device: on phones, or on a desktop with a non-empty `touch` option;
  // none otherwise. The caller adds them as the HUD's first child.
  static std::unique_ptr<Fingers> open(Main* main);
  // A mouse event that these controls emulated.
  static bool is_mouse(const UiEvent& event);
  // The on-screen keyboard's height in logical pixels (0 when none shows).
  static float keys();
  static float fake_keys;  // overrides the real keyboard height when non-zero (diagnostics)

  // Sizes in logical pixels for a logical window size.
  struct Sizes {
    float r = 40;    // stick reach
    float j = 70;    // jump button side
    float gap = 90;  // jump button's top above the device area's bottom
  };
  static Sizes sizes(Vec2 window);
  // Where the stick's area and the jump button lie for a device area within a window.
  static Rect2 stick_area(const Rect2& device);
  static Rect2 jump_rect(const Rect2& device, Vec2 window);
  // The interface's lift over an on-screen keyboard `keys` high, for a focused field whose bottom
  // edge is `bottom`, in a window `height` high.
  static float lift_for(float bottom, float height, float keys);
  // The camera distance after a pinch from distance `a` to `b` against a fixed finger.
  static double pinch(double zoom, double a, double b);

  // Every event before the interface; true when these controls consumed it.
  bool take(const UiEvent& event);
  // Forgets every touch (the app lost focus): both controls, the mouse finger, the camera
  // fingers, and anything emulated that has not gone out yet.
  void cancel_touch();
  // Makes a proximity-prompt card tappable: a touch on it presses the prompt and lifting the
  // finger lets it go.
  void prompt(PromptCard* card, Prompts* prompts);
  // False where the place's scripts' GUI takes touches.
  bool free_at(Vec2 point) const;
  // The on-screen keyboard lift; every frame.
  void lift();
  // The top edge of the highest touch button shown, in layer coordinates.
  float highest() const;
  bool on() const { return on_; }
  // The stick is held beyond its running reach.
  bool stick_pushed() const;

  void layout() override;
  void process(double dt) override;

  Main* main;
  FingerStick* stick = nullptr;
  FingerJump* jump = nullptr;
  Button* get_out = nullptr;
  Button* lights = nullptr;
  Vec2 move;            // the stick's value this frame
  Vec2 told;            // the stick's value of the frame before
  bool jumped = false;  // the jump state of the latest frame
  bool told_jump = false;
  std::optional<int> mouse_;               // the touch that drives the emulated mouse
  std::vector<std::pair<int, Vec2>> eyes;  // camera fingers, earliest first, at their last point
  PromptTaps cards;                        // the prompt cards touch can press

 private:
  void emulate(InputEvent event);
  void camera(int finger, Vec2 from, Vec2 to);
  void switch_on(bool on);
  bool interface_takes(Vec2 point) const;

  bool on_ = false;
  double redraw_ = 0;
  std::vector<InputEvent> pending_;  // emulated mouse events, sent at the end of the frame
};

}  // namespace kiv
