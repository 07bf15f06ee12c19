#pragma once
// The purchase overlay: the scripts' act "shop" shows a request to buy something as a modal
// card (name, description, price, contents, Buy / Cancel / Fail), sends the player's choice back
// as the news ["shop", n, "buy" | "cancel" | "fail"], reads "Buying" until the scripts report
// the outcome ({"done": "bought"} or anything else), then confirms "Yours now" for 2.5 s or
// closes at once. One per VM host (`GameVm.offer`), in the HUD; while it shows a request the
// interface blocks game input. Main thread only.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/control.h"
#include "platform/signal.h"
#include "platform/task.h"

namespace kiv {

class BoxContainer;
class Button;
class GameVm;
class Label;
struct TextureAsset;

class Purchase : public Control {
 public:
  using json = nlohmann::json;

  static constexpr double CONFIRM = 2.5;  // s "Yours now" shows before the overlay closes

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

  void process(double dt) override;

  json order;      // the request shown, empty when closed
  double left = 0; // s until the confirmed overlay closes; 0 when no countdown runs
  // What the card shows (for the tests and the automation): the price line, Buy, Cancel, Fail, note.
  Label* title = nullptr;
  Label* price = nullptr;
  Label* text = nullptr;
  Label* note = nullptr;
  BoxContainer* items = nullptr;
  Button* buy = nullptr;
  Button* cancel = nullptr;
  Button* fail = nullptr;
  std::shared_ptr<TextureAsset> picture;  // the item's thumbnail, null for the bag icon

 private:
  GameVm* vm_ = nullptr;
  LifetimeRef vm_life_;  // the host may go before the HUD that holds this
  GameVm* vm() const { return vm_life_.expired() ? nullptr : vm_; }
  std::int64_t number() const;
  void tell(std::string_view what);
  Task<void> fetch(std::string name, std::int64_t n);
};

}  // namespace kiv
