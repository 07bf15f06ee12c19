#pragma once
// The one style vocabulary of the interface: colours (dark and light, and the flip between
// them), text sizes, spacing, radii and times, the interface font's variations, the shared
// theme every screen root wears, and the builders of styled boxes, labels and buttons. The
// icon set, the toggle switch and the show/hide motion belong here too. Static only; main
// thread only.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/button.h"
#include "platform/control.h"
#include "platform/label.h"
#include "platform/texture.h"
#include "platform/theme.h"

namespace kiv {

class Look {
 public:
  // Colours of the worn theme (dark at start; `wear` flips them).
  static Color TEXT, SOFT, FAINT, AMBER, WARN, FILL, FILL_HOVER, FILL_DOWN, LINE, WELL, PICK, LIT, LIT_HOVER,
      LIT_DOWN, DISC;
  // The same in both themes.
  static constexpr Color INK{0.07f, 0.09f, 0.12f, 1};
  static constexpr Color BLUE = Color::hex(0x3d8bff);
  static constexpr Color RED = Color::hex(0xff5a52);
  static constexpr Color GREEN = Color::hex(0x4cd964);

  // Text sizes, spacing and radii in logical pixels at scale 1; times in seconds.
  static constexpr int TINY = 10, SMALL = 11, BODY = 12, LARGE = 14, TITLE = 18;
  static constexpr float ROW = 28.0f;
  static constexpr int GAP = 8, PAD = 16, R_PANEL = 14, R_CARD = 8, R_CONTROL = 7;
  static constexpr double IN = 0.18, OUT = 0.12, SPRING = 0.34;

  static bool light;  // the light theme is worn
  static bool calm;   // reduce motion
  static bool touch;  // driven by touch: taller rows
  static float win;   // interface scale
  static float grow;  // text growth of the text-size setting

  struct Size {
    const char* key;
    const char* label;
    float grow;
    float largest;
  };
  static const std::vector<Size>& SIZES();

  // Colours and theme.
  static Color on(float alpha);
  static Color flip(Color c);
  static void wear(bool light, Node* root);
  static std::shared_ptr<Theme> theme();

  // Scale.
  static int pt(float n);
  static float px(float size);
  static float tall(float height = ROW);
  static void sized(Control* control, int n);
  static void least(Control* control, float height = ROW, float width = 0);
  static void resize(std::string_view key, Node* root, bool always = false);
  static void fit(Node* node);
  static int inner(float outer, float gap);

  // Fonts and builders.
  static FontStyle font(int weight = 450, bool display = false, bool digits = false);
  static std::shared_ptr<StyleBox> box(Color colour, float radius = R_CONTROL, float x = 12, float y = 8);
  static std::shared_ptr<StyleBox> ring(float radius = R_CONTROL);
  static std::unique_ptr<Label> label(std::string text, int size = BODY, std::optional<Color> colour = {},
                                      int weight = 450);
  static std::unique_ptr<Button> button(std::string text, std::string_view icon_name = "",
                                        std::string_view kind = "");
  static void bare(Control* control, float size);

  // Icons: drawing bodies on a 24 by 24 grid (see icons.h for the body language), rendered at
  // the screen's density and cached by name, size and density.
  static Texture svg(std::string_view body, int size);
  static Texture icon(std::string_view name, int size = 20);
  static size_t icons_cached();

  // Shows or hides a node with a fade and, for a control, a scale from or to `from` about `at`
  // (its centre when none). The running motion is kept under the mark "swap".
  static void swap(Control* node, bool on, Vec2 from = {0.94f, 0.94f}, std::optional<Vec2> at = {});

  // Back to the start state: dark, scale 1, no theme or icons (tests).
  static void reset();

 private:
  static void redye(Node* node, std::set<StyleBox*>& done);
};

}  // namespace kiv
