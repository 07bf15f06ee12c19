#pragma once
// One proximity prompt card's face as drawn over the 3D view (over the frosted backdrop of the
// control that holds it, since a control's children draw after it): the key cap (a circle
// for cards that must be held, a rounded square otherwise) with its key label or, for touch, a
// dot, the hold ring with its progress, and the object and action texts. 60 pixels high; the
// width follows the texts as the font measures them. Main thread only.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/control.h"

namespace kiv {

class PromptCard : public Control {
 public:
  static constexpr float H = 60;

  PromptCard();
  std::string kind() const override { return "PromptCard"; }

  // The card's width for its texts: 80 plus the wider of the action text (size 17, weight 600)
  // and the object text (size 13, weight 480), rounded up.
  static float width_for(std::string_view action, std::string_view object);
  // A text's advance in the interface font.
  static float text_width(std::string_view text, int size, int weight);

  std::int64_t id = 0;  // the offer's prompt id (a car's is minus its entity id)
  std::string key = "E";
  std::string action;
  std::string object;
  bool hold = false;  // a card that must be held: round cap and a ring
  bool tap = false;   // tappable by touch: a dot in place of the key label
  double press = 0;   // press animation 0..1
  double part = 0;    // hold progress 0..1

  void draw(CanvasLayer& layer) const override;
};

}  // namespace kiv
