#pragma once
// An in-world GUI's board: the items of a BillboardGui or SurfaceGui root are drawn into an
// offscreen canvas of their own (its picture, read back from the GPU once per change), and that
// picture is shown in the 3D world: a SurfaceGui as a quad lying on one face of its adornee, a
// BillboardGui as a quad facing the camera at the adornee, or, where it can be drawn flat (always
// on top, or unlit over a reduced-resolution 3D view with a clear sight), as a sprite beneath the
// screen GUI.
//
// All boards of a renderer are scheduled together (`Board::all`, once a frame): near boards are
// framed every frame, far ones an eighth of the ring at a time and not before their `due` frame,
// so that a place full of far signs costs little. Unseen boards give their picture back after
// `KEEP` seconds.
//
// The board reads the GUI renderer's mirror and items and the host's seams (camera, adornee,
// sight rays, render server) through `Gui`; it never touches the tree itself. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/camera.h"
#include "platform/image.h"
#include "platform/math.h"
#include "platform/rect2.h"
#include "platform/render_types.h"
#include "platform/vec2.h"

namespace kiv {

class Gui;
class RenderServer;

class Board {
 public:
  using Id = std::int64_t;
  using json = nlohmann::json;

  static constexpr double KEEP = 4.0;     // seconds an unseen board keeps its picture
  static constexpr float OVER = 0.025f;   // studs between a face and its SurfaceGui quad
  static constexpr int SLICES = 8;        // far boards are framed one slice of the ring a frame
  static constexpr int SIDE = 2048;       // the longest picture side (1024 when items overflow)

  // The frame of each face in the adornee's own axes, in the face order Right, Top, Back, Left,
  // Bottom, Front: across, up and out of the face.
  static const Vec3 FACES[6][3];

  // What the host knows of an adornee: its world transform (none when it is not drawn), its Size
  // and whether it is an Attachment (which has no size).
  struct Mount {
    std::optional<Transform3D> at;
    Vec3 size;
    bool attachment = false;
  };

  // What the board read from its root's and adornee's records (refreshed every 30 frames while
  // near, every 240 while far, and on every wake).
  struct Cache {
    bool enabled = false;
    bool surface = false;
    bool on_top = false;
    bool plain = true;
    bool clips = false;
    Vec3 adornee_size;
    double max_distance = 0;
    Vec3 studs, studs_world, extents, extents_world;
    double reach = 0;
    json size;  // the billboard's "ud2" Size, or null
    Vec2 size_offset;
    double lower = 0, upper = -1;
    float light = 0, bright = 1;
    double z_offset = 0;
    int face = 5;
  };

  Board() = default;
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // ---- What the "world" op and the layout said ----
  Id root = 0;
  Vec2 size;          // layout units
  Id on = 0;          // the adornee's instance id
  bool shown = false;
  std::set<Id> mine;   // items drawn on this board
  std::set<Id> later;  // items marked dirty while the board was not near

  // ---- Its state ----
  bool stale = true;    // the picture must be drawn again
  bool near = false;
  double away = 0;  // from the camera at the last placement: its items' pictures are fetched there
  bool seen = false;    // shown this frame, as the quad or the sprite
  bool on_window = false;  // shown as the sprite
  Vec2 at, px;          // the sprite's top-left corner and size on the screen, layout units
  int layer = 0;        // the sprite's stacking number: −10 on top, −11 − depth × 4 beneath
  Rect2 all_;           // what the picture covers, layout units
  Vec2 paper_at;
  float paper_k = 0;    // picture pixels per layout unit; 0 before the first placement
  int tex_w = 2, tex_h = 2;
  std::shared_ptr<const Image> pic;  // the latest picture drawn; null until one is
  bool fresh = false;   // `pic` is newer than the quad's texture
  std::uint64_t baking = 0;  // the waiting drawing's number; 0 when none waits
  double unseen = 0;
  bool quad_on = false;  // the quad shows
  Transform3D quad_at;   // the quad's transform, last set
  float light = -1, bright = -1;  // what the quad's shader was last given
  bool clear = false;
  double clear_at = -1;
  std::int64_t due = 0;
  std::int64_t got = -999;
  Cache c;
  Mount mount;
  std::int64_t mount_frame = -1;

  // ---- Render resources, made on first need (none without a render server) ----
  RenderServer* rs = nullptr;
  InstanceId quad{};
  MaterialId material{};
  TextureId texture{};

  // The "world" op: size, adornee and shown flag.
  void take(const json& op);
  // Asks for a cache refill and looks whether the board is near.
  void wake(Gui& g);

  // The scheduling step over every board of the renderer.
  static void all(Gui& g, double dt);

  // The covered rectangle for the board's items as they are now.
  Rect2 covered(const Gui& g) const;
  // Where a billboard shows for a camera in a window (layout units), with U the layout units one
  // unit at distance 1 covers; fills `px` and `at` (the sprite's corner) and answers the world
  // centre and size, or nothing when it is not seen. Reads `c` and the covered rectangle.
  struct Spot {
    Vec3 centre;
    Vec2 studs;
    double depth = 0;
  };
  std::optional<Spot> billboard(const Camera& eye, Vec2 window, double U, Vec3 anchor_from);
  // A SurfaceGui's face frame: the quad's transform (scaled across, up, 1), or nothing when it is
  // not seen from the camera.
  std::optional<Transform3D> surface(const Camera& eye) const;

  // A ray from a to b is blocked unless it runs free to 98.5 % of its length. `hit` answers the
  // first hit from a toward b leaving out the given instance ids: its distance from a and the
  // instance id (0 for the static map, which always blocks); `see_through` tells whether an
  // instance is transparent enough to look through. At most 4 see-through hits.
  struct Hit {
    double distance = 0;
    Id id = 0;
  };
  static bool blocked(Vec3 a, Vec3 b, const std::function<std::optional<Hit>(Vec3, Vec3, const std::vector<Id>&)>& hit,
                      const std::function<bool(Id)>& see_through);

 private:
  void refresh(Gui& g, bool force);
  bool reach(Gui& g);
  void look(Gui& g);
  void frame(Gui& g, double dt);
  bool place(Gui& g);
  void give_light(Gui& g);
  void show_quad(bool on);
  void bake(Gui& g);
  void upload();
  bool sight(Gui& g, const Spot& s);
};

// What all boards of a renderer share: the frame count, the camera of this frame, the ring of
// boards in the order they were made and the set of near ones, and the timing sums.
struct BoardRing {
  std::int64_t frame = 0;
  std::optional<Vec3> last_eye;
  std::vector<Board::Id> ring;
  std::set<Board::Id> near;
  Camera cam;
  Vec2 window;
  double U = 1;       // layout units that one unit at distance 1 covers
  bool visible = true;  // the GUI renderer shows
  float scale = 1;    // the 3D view's render scale
  double now = 0;     // seconds, summed from the frame times
  std::uint32_t seed = 0x2545F491u;
  // KIV_GUI_PERF sums.
  double near_us = 0, far_us = 0;
  std::int64_t near_n = 0, far_n = 0, frames = 0;

  void add(Board::Id id) { ring.push_back(id); }
  void remove(Board::Id id);
  // A pseudo-random number in [0, 1) for spreading sight tests.
  double random();
};

}  // namespace kiv
