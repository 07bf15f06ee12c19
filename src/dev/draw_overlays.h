#pragma once
// The Drawing panel's overlays over the picture: the collision shapes that the game server (or
// the development bridge) reports around the point of interest, who simulates each moving thing,
// bounding boxes of the map's and the replicated parts, attachments and constraints, a
// description of what is under the cursor, and the sun's shadows switched off.
//
// Frame work runs by a monotonic clock in milliseconds (a seam the tests set): each overlay has
// its own pace, and every list is built in slices that yield to the next frame once SLICE_MS have
// passed, so a large place never stalls a frame. Lists are capped (boxes, labels, drawn
// segments) so that neither a big place nor a server's reply can grow the frame's work without
// bound.
//
// Everything is drawn on the developer desk in 2D over the 3D view (`over`), so the lines always
// lie on top of the world.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dev/pick.h"
#include "dev/shapes_reply.h"
#include "platform/color.h"
#include "platform/http.h"
#include "platform/math.h"
#include "platform/vec2.h"
#include "platform/task.h"

namespace kiv {

class CanvasLayer;
class DevDesk;
class Ent;
class Main;
class Node;
class Things;
class Tree_;

class DrawOverlays {
 public:
  static constexpr double SLICE_MS = 3;
  static constexpr std::size_t MOST_DM_BOXES = 5000;
  static constexpr std::size_t MOST_LABELS = 80;
  // Segments of collision shapes projected a frame: a dense reply draws its nearest part.
  static constexpr std::size_t MOST_DRAWN_SEGMENTS = 40000;
  static constexpr double FIXED_EVERY_MS = 2000, AGAIN_AFTER_MS = 1000;
  static constexpr double BOUNDS_EVERY_MS = 500, JOINTS_EVERY_MS = 250, SHADOWS_EVERY_MS = 500;
  static constexpr Color CURSOR{1, 0.85f, 0.2f, 1};
  // Who simulates it: the unanchored parts listed this often and at most this many, every box
  // grown a little past its thing and see-through; labels only this near the camera.
  static constexpr double LOOSE_EVERY_MS = 500;
  static constexpr std::size_t MOST_LOOSE = 3000;
  static constexpr float OWNER_GROW = 1.04f, OWNER_ALPHA = 0.38f, OWNER_LABEL_REACH = 600;
  // Under the cursor: picked again this often.
  static constexpr double NAMES_EVERY_MS = 50;

  // A box to draw: centre and orientation, full size along its own axes, colour.
  struct Box {
    Transform3D at;
    Vec3 size;
    Color colour;
  };
  struct Label {
    Vec3 at;
    std::string text;
    Color colour;
  };
  struct Segment {
    Vec3 a, b;
    Color colour;
  };
  // One collision group's lines.
  struct Group {
    Color colour;
    std::vector<float> points;  // x, y, z per point, two points per segment
  };

  // A list built a slice at a time: `step(i)` takes item i and answers false once the list is
  // full. `run` goes on from where the last slice stopped until every item is taken, the list is
  // full, or SLICE_MS have passed on the clock since it began; true when the list is finished.
  struct Slicer {
    std::size_t at = 0;
    bool done = false;
    bool run(std::size_t count, const std::function<double()>& clock,
             const std::function<bool(std::size_t)>& step);
  };

  // What the overlays read of the running game; `from(main)` fills it from the client, tests
  // fill their own.
  struct Sources {
    std::function<double()> clock;
    // The point shapes are asked around: the free camera while it flies, else the own
    // character, else the origin.
    std::function<Vec3()> focus;
    // The camera's position, for the radius of boxes and joints.
    std::function<Vec3()> eye;
    Things* things = nullptr;
    Tree_* tree = nullptr;
    // Where the shapes request goes: a local bridge's port and key, else the game server with
    // the developer's bearer line.
    int bridge_port = 0;
    std::string bridge_key;
    std::string server;
    std::vector<std::string> headers;
    // The sun's shadows on or off, and the place's lighting applied again.
    std::function<void(bool)> sun_shadows;
    std::function<void()> relight;
    // Sends a shapes request; empty: over HTTP off the main thread, answered through `answer`.
    std::function<void(int kind, const HttpRequest& req, std::uint64_t serial)> send;
    // The entities, and this client's player (its own entities are labelled "me").
    const std::map<int, std::shared_ptr<Ent>>* ents = nullptr;
    int you = 0;
    // Where the cursor points (interface units): the mouse, or the window's centre while the
    // mouse is captured (`held`); none while the mouse is over a developer panel.
    struct Aim {
      Vec2 at;
      bool held = false;
    };
    std::function<std::optional<Aim>()> aim;
    // The host's pick at a point of the window.
    std::function<std::optional<Pick::Result>(Vec2)> pick;
  };
  static Sources from(Main& main);

  // The overlay ids this class draws.
  static bool draws(std::string_view id);
  // Start and stop steps of one overlay.
  void start(std::string_view id);
  void stop(std::string_view id);
  // The frame work of every overlay in `on`; `owner` is the node the shape requests are bound
  // to (they end quietly when it goes).
  void work(const std::set<std::string, std::less<>>& on, double radius, const Node* owner);
  // Draws the overlays' lines and labels on the desk.
  void over(const DevDesk& desk, CanvasLayer& layer, const std::set<std::string, std::less<>>& on) const;
  // Asks for fixed shapes again at the next frame (the radius changed).
  void again() { fixed_.last_at = -1e18; }

  // The description of a thing under the cursor, line by line, values in the model's display
  // texts: title, class and code, the path, then an entity's controller, simulator, speed and
  // place, or a part's size, centre, looks, mesh, texture and collision.
  static std::vector<std::string> describe(Things& things, std::int64_t id);

  // The shapes request's address: "/dev/shapes?x=..&y=..&z=..&r=..&m=.." on the game server, or
  // the bridge's "/shapes" with its key first.
  HttpRequest shapes_request(Vec3 point, double radius, int kind) const;
  // Takes one shapes answer of a kind (0 fixed, 1 moving): the problem text, the counts and the
  // lines of that kind's groups.
  void take(int kind, const HttpResponse& res);
  // The answer to a request of `serial` (the switch-on it was sent under): the kind's request is
  // no longer open, and an answer for an overlay switched off meanwhile is dropped.
  void answer(int kind, std::uint64_t serial, const HttpResponse& res);

  Sources src;
  // Shown and read by the panel and the automation steps.
  std::map<std::string, long long, std::less<>> counts;
  std::string problem;
  double takes = 0;
  std::map<std::string, Group, std::less<>> groups;  // "*name" for moving shapes
  std::vector<Box> map_boxes, dm_boxes;
  std::vector<Segment> joint_lines;
  std::vector<Label> labels;
  // Who simulates it: a filled box per entity in its simulator's colour and per unanchored part
  // in the server's, and a label over each entity.
  std::vector<Box> owner_boxes;
  std::vector<Label> owner_labels;
  std::vector<std::int64_t> loose_ids;
  // What the cursor points at, while something is.
  struct Under {
    Pick::Result hit;
    std::vector<std::string> lines;
    std::optional<Box> box;
    Sources::Aim aim;
  };
  std::optional<Under> under;
  double radius_drawn = 100;  // the radius of the last frame's work
  // Requests sent, by kind (tests read them).
  int asked[2] = {0, 0};

 private:
  struct Asking {
    bool open = false;
    double last_at = -1e18;    // clock of the last request
    double failed_at = -1e18;  // clock of the last failed one
    Vec3 where;
    std::uint64_t serial = 0;  // answers of an older switch-on are dropped
  };
  void shapes(double radius, const Node* owner);
  void ask(int kind, Vec3 point, double radius, const Node* owner);
  static Task<void> fetch(DrawOverlays* self, int kind, HttpRequest req, std::uint64_t serial,
                          std::shared_ptr<bool> alive);
  void bounds(double radius);
  void joints(double radius);
  void owners();
  void names();
  void over_owners(const DevDesk& desk, CanvasLayer& layer) const;
  void over_under(const DevDesk& desk, CanvasLayer& layer) const;
  bool fill_map();
  bool fill_dm(double radius);

  Asking fixed_, moving_;
  std::uint64_t serial_ = 0;
  bool shapes_on_ = false;
  double started_ = 0;  // clock when the fixed request went, for `takes`
  // Bounds: the map set once per start, the replicated set every BOUNDS_EVERY_MS.
  Slicer map_slice_, dm_slice_;
  bool map_done_ = false;
  std::vector<std::int64_t> dm_ids_;
  std::vector<Box> dm_next_;
  double bounds_at_ = -1e18, joints_at_ = -1e18, shadows_at_ = -1e18, loose_at_ = -1e18, names_at_ = -1e18;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  DrawOverlays() = default;
  ~DrawOverlays() { *alive_ = false; }
  DrawOverlays(const DrawOverlays&) = delete;
  DrawOverlays& operator=(const DrawOverlays&) = delete;
};

}  // namespace kiv
