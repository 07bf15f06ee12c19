#pragma once
// A strip of text buttons that wraps onto more lines when it runs out of width. Each button is
// [id, label], optionally whether it is on, and optionally its label's colour; a left press on
// one emits `pressed` with its id. Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "dev/dev_type.h"
#include "platform/control.h"
#include "platform/signal.h"

namespace kiv {

class Bar : public Control, public DevType {
 public:
  struct Item {
    std::string id;
    std::string label;
    bool on = false;
    std::optional<Color> colour{};
    bool operator==(const Item&) const = default;
  };

  Bar();
  using DevType::font;

  const std::vector<Item>& items() const { return items_; }
  // Lays the buttons out again, unless the list is the one the bar has.
  void fill(std::vector<Item> items);
  // Where each button lies, in own coordinates.
  const std::vector<Rect2>& spots() const { return spots_; }
  int hovered_item() const { return hover_; }

  Signal<std::string> pressed;

  Vec2 content_min_size() const override;
  void layout() override;
  void draw(CanvasLayer& layer) const override;
  bool gui_input(const UiEvent& event, Vec2 local) override;

 private:
  void place();

  std::vector<Item> items_;
  std::vector<Rect2> spots_;
  float least_ = ROW + 2;
  float placed_for_ = -1;
  int hover_ = -1;
};

}  // namespace kiv
