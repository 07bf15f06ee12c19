#pragma once
// Name tags and health bars over the 3D view: the name and a health bar above every other
// player's character and above every non-player character (a Model with a Humanoid) of the
// replicated tree, following the display rules the place sets on each Humanoid: how far names
// and bars show, whether health shows always or only when damaged, and whether walls hide them.
// Tags fade in and out, shrink with distance and take the colour of the player's team.
//
// One full-screen overlay "NameTags" in the interface's in-world layer, ignoring all input. The
// interface root gives it the main node and the shared `Index`; the top bar reads `read` for
// the own health bar's maximum and the chat reads `teams` for names' team colours. Everything
// it asks of the session (bodies, camera, sight lines) comes through `Seams`, bound to the main
// node by `setup` and set directly by tests. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/camera.h"
#include "platform/color.h"
#include "platform/control.h"
#include "scene/tree_.h"

namespace kiv {

class Index;
class Main;

class Tags : public Control {
 public:
  using json = nlohmann::json;
  using Id = Tree_::Id;

  static constexpr double EVERY = 0.12;  // s between occlusion tests of one tag
  static constexpr int HITS = 4;         // hits looked at per sight line
  // More tags than this in one frame are not looked at: a place with thousands of humanoids
  // must not stall the frame.
  static constexpr std::size_t BODIES_MOST = 400;

  // One tag candidate, rebuilt every frame.
  struct Body {
    std::string key;  // "e" + entity id, or "h" + Humanoid id
    json p = json::object();
    std::string title;
    Vec3 head, at;
    Color color{1, 1, 1, 1};
    bool enemy = true;
    std::optional<Id> model;  // non-player characters
  };

  struct State {
    double name = 0, health = 0;  // fades 0..1
    bool hidden = false;
    double next = 0;
    bool want_name = false, want_health = false;
  };

  struct Drawn {
    std::string text;
    bool name = false, health = false;
    float px = 0;
    std::optional<double> part;  // health fraction, when a bar was drawn
    Vec2 at;
  };

  struct Seams {
    std::function<bool()> welcome;
    std::function<std::vector<Body>()> bodies;
    std::function<json()> viewer;              // the own Humanoid's properties (empty without)
    std::function<std::optional<Vec3>()> eye;  // the viewer's position (own avatar, or camera)
    std::function<std::optional<Camera>()> lens;
    // Whether the line from the camera to a point is blocked for this body.
    std::function<bool(Vec3 from, Vec3 to, const Body& body)> blocked;
  };

  // A property's value or its default; an enum tagged value reads as its item name.
  static json read(const json& props, std::string_view key);
  struct Shows {
    bool name = false, health = false;
  };
  static Shows shows(const json& subject, const json& viewer, double far);
  static bool hides(const json& subject, const json& viewer, bool enemies);
  // The colour lifted toward white for dark teams, as names are drawn.
  static Color lifted(Color c);

  Tags();
  std::string kind() const override { return "NameTags"; }
  void setup(Main* main, Index* index);

  // Player user id → that player's Team record, for players whose "Team" names a known instance.
  std::map<long long, const Tree_::N*> teams() const;
  // The bodies of this frame from the session (see `Seams::bodies`).
  std::vector<Body> bodies() const;
  // Whether a hit part blocks the view of this body.
  bool blocks(const Tree_& tree, Id hit, const Body& body) const;

  void step(double dt);
  void process(double dt) override { step(dt); }
  void draw(CanvasLayer& layer) const override;

  Seams seams;
  Main* main = nullptr;
  Index* index = nullptr;
  std::unordered_map<std::string, State> seen;
  std::map<std::string, Drawn> drawn;

 private:
  std::vector<std::function<void(CanvasLayer&)>> paint_;
};

}  // namespace kiv
