#pragma once
// Proximity prompt cards: the place's ProximityPrompt instances offered to the player as small
// cards over the 3D view, and a "Drive" card for a free car nearby. The node (`main.prompts`)
// lives in the interface's in-world layer and lets the pointer through.
//
// Offers are worked out 20 times a second from the tree's prompt records: near enough, in front
// of the camera, in line of sight when the prompt asks, and per keyboard key only the nearest
// (unless a prompt is "AlwaysShow"). Presses of a card's key, pad button, a click or a touch
// fire it, or start a hold that fires once held for its time. What happens goes to the server
// as {"t": "prompt", "id", "k": "begin" | "end" | "fire"} and to the scripts as the news
// ["prompt", 0, id, "shown" | "hidden" | "begin" | "end" | "fire"].
//
// Everything the cards need of the session comes through the seams in `Seams` (filled from the
// main node by `setup`, by tests directly). Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/control.h"
#include "platform/math.h"
#include "platform/ui_event.h"

namespace kiv {

class PromptCard;
class Main;
class Tree_;

class Prompts : public Control {
 public:
  using json = nlohmann::json;

  static constexpr double REFRESH = 0.05;  // s between offer refreshes
  static constexpr int SCAN = 72;          // prompts looked at per refresh
  static constexpr float H = 60;           // card height
  static constexpr double FADE = 0.12;     // s from hidden to shown
  static constexpr double DEFAULT_REACH = 10;

  // A free car that could be driven: its entity id, position and model name.
  struct Car {
    int id = 0;
    Vec3 at;
    std::string model;
  };

  struct Seams {
    std::function<std::optional<Vec3>()> me;      // the own character's position
    std::function<bool()> blocked;                // the interface blocks game input, or driving
    std::function<std::optional<Car>()> car;      // a free car nearby
    std::function<Vec3()> eye;                    // the camera's position
    std::function<bool(Vec3)> behind;             // a point behind the camera
    std::function<std::optional<Vec2>(Vec3)> screen;  // where a point appears on screen
    // The instance that blocks the sight line from the camera to a point: none when the line is
    // clear, 0 for the static map.
    std::function<std::optional<std::int64_t>(Vec3 from, Vec3 to)> blocker;
    std::function<bool()> captured;               // the pointer is captured (no clicks on cards)
    std::function<bool()> tappable;               // the touch controls are up: cards show a dot
    std::function<void(const json&)> say;         // to the game server
    std::function<void(json)> news;               // to the scripts (only while they run)
    std::function<void(int car)> enter;           // drive that car
    // Hands a new card to the touch controls, which make it tappable (none without them).
    std::function<void(PromptCard*)> touch;
  };

  struct Card {
    json d;             // the current offer
    double part = 0;    // hold progress 0..1
    double fade = 0;    // opacity 0..1
    bool going = false; // its offer vanished; it fades out
    double press = 0;   // press animation 0..1
    float width = 120;
    bool drawn = false;  // shown on screen this frame
    Rect2 rect;          // screen rectangle
    Control* back = nullptr;  // the card on screen: its frosted backdrop, the face over it
    PromptCard* face = nullptr;
  };

  Prompts();
  // Binds the seams to the client root.
  void setup(Main* main);

  // The label a key name shows and that key input yields: "One" -> "1", "Return" -> "Enter",
  // "LeftShift" -> "Shift", ...; every other name unchanged.
  static std::string label(std::string_view name);
  // The input name of an event: the printed name of a physical key, a pad button's name,
  // "click" for the left mouse button, "finger %d" for a touch; empty for none.
  static std::string name_of(const UiEvent& event);

  // The per-frame update: offers every REFRESH seconds, then fades, holds and placement.
  void step(double dt);
  // A press or release the game did not keep; true when a card took it.
  bool act(const UiEvent& event);
  // Whether a card takes the input (the scripts' processed flag); a release answers what its
  // press did.
  bool wants(const UiEvent& event);
  // A press (down) or release of one offer by id, without an input event.
  void held(std::int64_t id, bool down);
  // Ends the hold in progress ("end").
  void release();
  // Held input was cancelled: all of it (the key memory goes too), or only the pointer's.
  void cancel(bool all);

  // The offers for now (the refresh's work), nearest first.
  std::vector<json> offers();
  // Whether the prompt's parent is in sight from the camera.
  bool sight(const Tree_& tree, std::int64_t prompt, Vec3 at);

  Seams seams;
  Tree_* tree = nullptr;
  bool hello = false;  // the game server's welcome came
  std::vector<std::int64_t> order;           // `shown` ids in the order the cards appeared
  std::unordered_map<std::int64_t, Card> shown;
  json holding = json::object();             // {"id", "key", "t"} or empty
  std::map<std::string, bool> took;
  double next = 0;
  std::map<std::int64_t, bool> close;        // candidates by prompt id
  std::vector<std::int64_t> ids;             // snapshot of the tree's prompt ids
  std::size_t spot = 0;
  std::optional<Vec3> stood;

  void process(double dt) override { step(dt); }
  // Each card's face goes where its prompt is, not where anchors would put it.
  void layout() override;

 private:
  Main* main_ = nullptr;
  void scan(Vec3 me);
  void refresh();
  void fire(const json& d);
  void begin(const Card& card, const std::string& key);
  void tell(std::int64_t id, const char* what);
  void told_server(std::int64_t id, const char* what);
  Card* find(const UiEvent& event, const std::string& name);
  void draw_card(Card& card);
};

}  // namespace kiv
