#pragma once
// The place's static map and its environment. `build` reads the map head and rows once per join,
// sorts the rows into batch sets, groups them into streaming items and starts streaming them in
// nearest first; batches keep arriving over the following frames. Other parts call the world to
// hide, show, lend and return map rows, cast rays and test for water.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/math.h"
#include "platform/node.h"
#include "platform/task.h"
#include "world/water_boxes.h"

namespace kiv {

// Kept out of this header, which most of the client includes: world/batches.h, world/stream.h and
// world/item.h declare them.
class Batches;
class Env;
class Seen;
class Mirror;
enum class LightId : std::uint32_t;
class KivBatch;
class RenderServer;
class Stream;
class Grass;
class Hlod;
class Terrain;
struct Item;

class World : public Node3D {
 public:
  // Maps of more parts than this get the far field of merged cells.
  static constexpr int FAR_FIELD_PARTS = 8000;

  World();
  ~World() override;

  // Builds the map from its head and rows; returns once streaming has begun. A head that does
  // not fit the rows logs an error and builds nothing. The shared form keeps the very head and
  // bytes that the join also hands to the physics, with no copy of its own.
  Task<void> build(nlohmann::json head, std::string rows);
  // The phone map (world/near.h) replaces this, `left`, `hide_row`, `show_row` and `see`.
  virtual Task<void> build(std::shared_ptr<const nlohmann::json> head,
                           std::shared_ptr<const std::string> rows);
  // Items still waiting (in flight included) whose distance is at most d.
  virtual int left(double d) const;
  // Called each frame once the own character is present: the occluders follow the camera, and
  // streaming re-measures when the eye has moved or turned enough.
  void look_again();

  // Whether a point is in water.
  bool in_water(Vec3 at) const;
  // Distance from a to the first solid surface on the segment a..b, or -1 when nothing is hit.
  float ray(Vec3 a, Vec3 b) const;
  // A static row hidden while a live copy of it shows, shown again, lent back while the copy's
  // mesh loads, and the loan ended. Before a build there is no map and nothing changes.
  virtual void hide_row(int row);
  virtual void show_row(int row);
  void lend(int row);
  void paid(int row);
  // The underwater look on or off.
  void wet(bool on);

  // ---- The environment (world/env.h) ----
  // The place's Lighting properties and its children (class name → list of property
  // dictionaries), the current camera's effects included.
  void lighting(const nlohmann::json& p, const nlohmann::json& parts);
  // A Clouds instance's properties; {} or "Enabled" false switches the clouds off.
  void cloudy(const nlohmann::json& p);
  // Whether the quality level allows depth of field, and ambient occlusion.
  void focus(bool on);
  void occlusion(float strength, bool allowed);
  // The view reach factor; the same factor again changes nothing.
  virtual void see(float f);
  // The environment, made with the first render world this world draws in.
  Env* environment();
  std::unique_ptr<Env> env;
  // The sky-openness node (not on phones, where the volume still answers `Seen::light`).
  Seen* roofs = nullptr;
  // The indoor reflections (not on phones, where `mirror` stays null).
  static constexpr bool HAS_MIRROR = true;
  Mirror* mirror = nullptr;

  // Whether a map gets the far field: not on a phone, more than 8000 parts, a display that is
  // not headless, and KIV_HLOD (null when unset) not "0".
  static bool wants_far_field(bool phone, int count, bool headless, const char* hlod);
  // Whether the client draws to a display; null: not headless. Tests put a display in.
  static inline std::function<bool()> display;
  // The far field of merged cells, when the map qualifies (world/hlod.h); else null.
  Hlod* hlod = nullptr;

  // The map head of the last build (never null).
  std::shared_ptr<const nlohmann::json> head =
      std::make_shared<const nlohmann::json>(nlohmann::json::object());
  static constexpr std::size_t WATER_BOXES = 256;  // water boxes kept from a map head
  nlohmann::json water = nlohmann::json::array();  // the head's water boxes
  WaterBoxes water_boxes;                          // the same, as `in_water` tests them
  Vec3 spot;                                       // the first spawn point, or the origin
  std::size_t rows = 0;                            // bytes of map rows of the last build
  std::vector<std::shared_ptr<Item>> items;        // streaming entries still to be drawn
  // "batches" and "parts" drawn, "waiting" items; the loading screen and the launcher read it.
  nlohmann::json drawn = {{"batches", 0}, {"parts", 0}, {"waiting", 0}};
  float reach = 1;                   // view reach factor
  bool shields = false;              // occluders allowed: off phones and off a headless display
  bool far_field = false;            // the map qualifies for the far field (its cells come with that node)
  std::unique_ptr<Batches> batches;  // what streaming has drawn; made by build
  std::unique_ptr<Stream> stream;    // the streaming state
  RenderServer* render = nullptr;    // the render world batches are drawn in; set by build
  KivBatch* native = nullptr;        // the native batcher, when present
  Grass* grass = nullptr;            // terrain grass, a child made by the constructor
  std::unique_ptr<Terrain> terrain;  // terrain, sea and water surfaces of the last build

  // The world has left the scene: fetches under way stop at their next step.
  bool gone() const { return gone_; }

  void enter_tree() override { gone_ = false; }
  // Leaving the scene also empties the finish cache's sea (its material is made anew for each map).
  void exit_tree() override;

 private:
  bool wet_ = false;
  bool gone_ = false;
};

}  // namespace kiv
