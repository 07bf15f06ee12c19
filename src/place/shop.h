#pragma once
// The purchase overlay: the scripts' act "shop" shows a request to buy something as a modal
// card (name, description, price, contents, Buy / Cancel / Fail), sends the player's choice back
// as the news ["shop", n, "buy" | "cancel" | "fail"], reads "Buying" until the scripts report
// the outcome ({"done": "bought"} or anything else), then confirms "Yours now" for 2.5 s or
// closes at once. One per VM host (`GameVm.offer`), in the HUD; while it shows a request the
// interface blocks game input. The card sits centred over a dim layer on a frosted backdrop and
// fades in and out; its contents scroll when the screen is too low for them, and with a game pad
// connected the focus starts on Buy (or the single button). Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/control.h"
#include "platform/image.h"
#include "platform/signal.h"
#include "platform/task.h"
#include "platform/texture.h"

namespace kiv {

class BoxContainer;
class Button;
class GameVm;
class Label;
class PanelContainer;
class ScrollContainer;
class ShopPicture;

class Purchase : public Control {
 public:
  using json = nlohmann::json;

  static constexpr double CONFIRM = 2.5;  // s "Yours now" shows before the overlay closes
  static constexpr float WIDE = 460;      // the contents' width at interface scale 1
  static constexpr float LEAST = 280;     // the narrowest a wrapped text may be
  static constexpr float PICTURE = 72, ICON = 48;
  static constexpr int MAX_SIDE = 4096;  // thumbnails larger than this are refused

  Purchase() : Control("Purchase") {}
  // Builds the overlay, keeps the host and leaves it hidden.
  void setup(GameVm* vm);

  // A request ({"n", "name", "text", "owned", "sale", "kind", "price", "fail", "items", "icon"}),
  // or the outcome {"done": state} of the one shown.
  void hear(const json& request);
  // Shows a request.
  bool open() const { return visible() && !order.empty(); }
  void close();
  // The player's choice: "buy", "cancel" or "fail" (Escape is "cancel").
  void say(std::string_view what);

  // "Free" for 0, else "%s Robux" with thousands separators; empty for a price that is not a
  // whole number of Robux within reach (negative, NaN, beyond 10^15).
  static std::string robux(double n);
  static std::string commas(std::int64_t n);
  // The thumbnail's server name for an "rbxthumb://" link ("thumb/<type>/<id>/150"), or empty
  // when the link is not one or its type or id are not plain words.
  static std::string thumb(std::string_view icon);

  // Sizes the card to the screen (the overlay's own size): the contents min(460 × scale, width
  // − 48) wide, and the scroll area the contents' height, or when that is more than the room
  // (max(64, 0.9 × height − 42 − the button row's height)) exactly the room, scrolling. Runs on
  // every resize and at the end of a frame in which the contents' or buttons' needs changed.
  void fit();
  bool scrolls() const { return scrolls_; }
  // Shows a decoded picture in place of the bag icon (the thumbnail's arrival).
  void show_picture(std::shared_ptr<const Image> image);

  void process(double dt) override;

  json order;       // the request shown, empty when closed
  double left = 0;  // s until the confirmed overlay closes; 0 when no countdown runs
  // What the card shows (for the tests and the automation): the price line, Buy, Cancel, Fail, note.
  PanelContainer* card = nullptr;
  ScrollContainer* scroll = nullptr;
  Control* contents = nullptr;
  Control* buttons = nullptr;
  ShopPicture* pic = nullptr;
  Label* title = nullptr;
  Label* price = nullptr;
  Label* text = nullptr;
  Label* note = nullptr;
  BoxContainer* items = nullptr;
  Button* buy = nullptr;
  Button* cancel = nullptr;
  Button* fail = nullptr;
  Texture picture;  // the item's thumbnail; empty while the bag icon shows

 private:
  GameVm* vm_ = nullptr;
  LifetimeRef vm_life_;  // the host may go before the HUD that holds this
  GameVm* vm() const { return vm_life_.expired() ? nullptr : vm_; }
  std::int64_t number() const;
  void tell(std::string_view what);
  Task<void> fetch(std::string name, std::int64_t n);
  void later(std::function<void()> fn);
  void pad_focus();
  void wrap_to(Label* label, float width);
  Vec2 fitted_[2];  // the contents' and the buttons' needs when last fitted
  bool scrolls_ = false;
  std::int64_t shows_ = 0;  // counts requests shown, so a fade-out's end knows whether one came
};

}  // namespace kiv
