#pragma once
// The purchase card's picture: a square that shows a picture scaled to fit and centred, keeping
// its aspect, or an icon at its own size, centred.
#include "platform/control.h"
#include "platform/texture.h"

namespace kiv {

class ShopPicture : public Control {
 public:
  explicit ShopPicture(std::string name = "Picture") : Control(std::move(name)) {
    mouse_filter = MouseFilter::ignore;
  }
  std::string kind() const override { return "ShopPicture"; }

  // What shows; `grow` lets it be enlarged to the square (a picture), else it keeps at most its
  // own size (an icon).
  Texture texture;
  bool grow = true;

  // Where a picture of that size lies in a room of that size: as large as fits (never larger than
  // itself unless grow), centred. Nothing for sizes without area.
  static Rect2 fit(Vec2 room, Vec2 picture, bool grow);

  void draw(CanvasLayer& layer) const override;
};

}  // namespace kiv
