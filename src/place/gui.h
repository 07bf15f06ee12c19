#pragma once
// The place's own GUIs, drawn for the scripts: `Gui` keeps a mirror of the GUI instances the
// scripts make (frames, labels, buttons, images, their corners, strokes and gradients, and the
// in-world roots), fed with the same replication ops as the tree, and turns the VM's finished
// layout ("gui", "txt", "look", "caret", "bar", "nogui", "world") into drawn items that paint
// themselves from the mirrored properties. The mirror positions nothing; the layout says what
// shows where and in which order.
//
// Drawing: every item keeps its list of commands (fills, strokes, plain rectangles, pictures,
// text) in its own local units; the renderer's control replays them into its canvas layer each
// frame with the item's transform and clip. Fills and strokes go through the one "gui" shader,
// which cuts them to the rounded box and colours them by the item's gradient ramp row.
//
// Main thread only. Pictures and fonts arrive through `fetch` (the content layer's raw files
// by default), decoded and size-checked here; a late arrival checks that its object still
// exists before it marks anything.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/camera.h"
#include "platform/canvas_item.h"
#include "platform/control.h"
#include "platform/font.h"
#include "platform/image.h"
#include "platform/text_layout.h"
#include "place/board.h"
#include "world/view_link.h"

namespace kiv {

class RenderServer;

class Gui : public Control, public GuiMarks {
 public:
  using json = nlohmann::json;
  using Id = std::int64_t;

  static constexpr int ROWS = 256;     // gradient ramp rows
  static constexpr int MANY = 300;     // dirty items above which painting is time-sliced
  static constexpr int EXACT = 48;     // text up to this many pixels is rasterised at its size
  static constexpr double BLINK = 0.5; // caret half period, s
  // Pictures and fonts from the network are refused beyond these.
  static constexpr std::size_t MAX_FILE = 16u << 20;
  static constexpr int MAX_SIDE = 4096;
  static constexpr std::size_t MAX_FONTS = 64;  // distinct font names a session loads
  static constexpr std::int64_t MAX_PIXELS = std::int64_t(64) << 20;  // pictures kept, in all
  // One layout op's numbers are refused beyond this size (layout units, z order).
  static constexpr double MAX_UNITS = 1e6;

  // One mirrored instance.
  struct N {
    Id id = 0;
    std::string cls;
    Id up = 0;  // the parent's id; the parent need not be mirrored
    json p = json::object();
    std::vector<Id> kids;  // mirrored children, in the order they joined
    bool loose = false;    // names a parent whose kids it is not among (not mirrored when it came)
  };

  // One drawing command of an item, in the item's local layout units.
  struct Cmd {
    enum Kind { fill, stroke, plain, picture, text } kind = fill;
    Rect2 r;
    Color color;
    int set = 0;  // the shader parameter set: 0 the item's own, 1.. its strokes
    std::shared_ptr<const Image> image;
    Rect2 src;
    bool nearest = false;
    std::shared_ptr<Font> font;
    std::string words;
    std::shared_ptr<const TextLayout> layout;  // the run shaped at its raster size
    float spacing = 0;  // added after every glyph, in the raster size's pixels, to fill the run
    float outline = 0;
    Color outline_color;
    // The "gui" shader's parameters of a fill or stroke, made when the item is painted.
    std::shared_ptr<const std::map<std::string, CanvasParam>> params;
  };
  // What the "gui" shader gets for one command set.
  struct Params {
    Color radii;                  // top-left, top-right, bottom-right, bottom-left
    Color ramp{-1, 0, 0, 1};      // row, rotation (radians), scale, type + 4 × tile
    Color shift;                  // offset x, y, band inner, band outer
    Color group{1, 1, 1, 1};
    float join = 0;
  };

  // One drawn item.
  struct E {
    Id id = 0;
    Id on = 0;  // the board root it is drawn on; 0 = the screen
    bool made = false;  // painted at least once (has its drawing)
    Rect2 r;
    Vec2 at;  // the layout's unsnapped position minus the snapped one
    float turn = 0;
    std::optional<Rect2> clip;  // left, top, width, height in layout units
    int z = 0;
    json text;  // the "txt" op, or null
    int look = 0;
    json caret;  // the "caret" op, or null
    json bars;   // the "bar" op, or null
    std::vector<Cmd> cmds;
    std::vector<Params> sets{Params{}};
    std::vector<Cmd> bar_cmds;  // the scroll bars, in the screen's (or board's) own units
    std::shared_ptr<const Image> view_pic;  // a ViewportFrame's picture, as last painted
    int bar_z = 0;
  };

  // An in-world root's board (place/board.h): drawn offscreen and shown in the 3D world.
  using Board = kiv::Board;
  // Measures a billboard for a camera in a window of that size (layout units), its root's record
  // and the adornee's world position, as the board would when it is placed: fills `px` and `at`
  // and answers whether it is seen. Sets `near` too.
  static bool place(Board& b, const N* root, const std::optional<Vec3>& adornee, const Camera& eye, Vec2 window);

  Gui();
  ~Gui() override;

  // ---- The mirror ----
  // Applies a list of replication ops (the tree's format) to the mirror.
  void take(const json& ops);
  // Drains the tree's list of removed ids: each one still mirrored that the tree no longer
  // holds leaves the mirror; the list is emptied. The renderer is its only reader.
  void drain(std::vector<Id>& lost, const std::function<bool(Id)>& in_tree);
  // Marks a mirrored instance for repainting (a decoration marks what it decorates).
  void touch_id(Id id) override;
  const N* record(Id id) const;

  // ---- Layout ----
  void lay(const json& list);
  // The per-frame update: caret blink, repainting dirty items, the ramp upload.
  void update(double dt);
  void process(double dt) override { update(dt); }
  const E* item(Id id) const;

  // ---- Value readers ----
  // The record's value of a property, else the default; with a null default the colour default.
  static json v(const N& n, std::string_view name, const json& def = nullptr);
  static Color col(const json& value, float alpha = 1);
  static std::string name_of(const json& value, std::string_view def);
  static double udim(const json& value, double length);
  // A whole number from a layout or property value: nothing for NaN, infinities, non-numbers
  // and values beyond ±limit.
  static std::optional<long long> whole(const json& value, double limit);
  // The store name of an image link; "" when it names no picture.
  static std::string asset(std::string_view link);
  // Whether a font name may name a stored file.
  static bool font_name_ok(std::string_view name);
  // The pixel size of a ViewportFrame's view for an item of that size: the size × density,
  // rounded, each side clamped to 2 … the cap of the quality level (0 … 9; 256 at levels 0 and 1
  // or on a phone, 512 up to 7, 1024 above); nothing for an item narrower or lower than 1 unit
  // (its view goes inactive) or for sizes that are no numbers.
  static std::optional<std::pair<int, int>> view_size(Vec2 size, float density, int level, bool phone);
  // ladder(size): the raster size text of that size is shaped and drawn at.
  static int ladder(double size);
  // Fills a ramp row's 256 colours (RGBA, 8 bits) from a gradient's Color and Transparency.
  static void fill_row(const N& gradient, std::uint8_t* row);
  // The corner radii of an item of this size for a UICorner record (zeros for null).
  static Color radii_of(const N* corner, Vec2 size);

  // ---- Drawing ----
  // The rounded rectangle (layout units of the item's screen or board) that cuts everything an
  // item draws: that of its nearest enclosing CanvasGroup that is drawn and has a UICorner, with
  // the largest of that corner's radii; nothing when there is none.
  struct Disc {
    Rect2 rect;
    float radius = 0;
  };
  std::optional<Disc> disc_of(const E& e) const;
  void draw(CanvasLayer& layer) const override;
  void draw_items(CanvasLayer& layer, const Transform2D& base, Id on) const;

  // The state, read by tests, the boards and the developer tools.
  std::unordered_map<Id, N> all;
  std::set<Id> dirty;
  std::set<Id> groups;
  std::unordered_map<Id, int> rows;
  std::vector<int> free_rows;
  std::unordered_map<Id, E> items;
  std::unordered_map<Id, Board> boards;
  BoardRing ring;  // what the boards share: frame count, camera, ring, near set
  std::shared_ptr<Image> ramps;  // 256 × ROWS RGBA
  bool ramps_dirty = false;
  Id pen = 0;  // the item that shows the caret
  bool blink = true;
  double beat = 0;
  float density = 1;
  // Fetches a stored file by its store name; done(bytes) runs on the main thread, empty bytes
  // on failure. The host points it at the content layer's raw files; unset, nothing arrives.
  std::function<void(const std::string& name, std::function<void(std::string)> done)> fetch;
  // The same with the distance the content layer orders it by (nearest first): 0 for the screen's
  // pictures and for fonts, a board's distance from the camera for its items' pictures. Used in
  // place of `fetch` when set.
  std::function<void(const std::string& name, double distance, std::function<void(std::string)> done)> fetch_at;
  // How many times an item was painted (tests and the timing line read it).
  std::int64_t painted = 0;
  std::function<double()> clock_us;
  // The 3D view's camera this frame and an instance's world position; the host points them at
  // the render server and the tree. Unset, no board is seen.
  std::function<std::optional<Camera>()> eye;
  std::function<std::optional<Vec3>(Id)> where;
  // The window's size in layout units; the control's own size unless set.
  std::function<Vec2()> window;
  // What the boards need of the host: an adornee's transform, size and kind (unset: `where`
  // gives its position alone), the first hit of a sight ray leaving out some instances, whether
  // an instance is see-through, the 3D view's render scale (1 unless set) and the render server
  // the in-world quads are made in (none: the boards keep their places but draw no quad).
  std::function<Board::Mount(Id)> mount;
  std::function<std::optional<Board::Hit>(Vec3, Vec3, const std::vector<Id>&)> ray;
  std::function<bool(Id)> see_through;
  std::function<float()> view_scale;
  RenderServer* render = nullptr;
  // A ViewportFrame's offscreen view (made on first need when `make`; null when the frame has
  // none), the quality level 0 … 9 (7 unless set) and the phone profile, which cap view sizes.
  std::function<ViewLink*(Id, bool make)> open_view;
  std::function<int()> level;
  bool phone = false;
  // Told the microseconds of every take, lay and per-frame update while set (the developer
  // counter "ui").
  std::function<void(double us)> meter;
  double metered_us = 0;  // all the meter was told, so that callers can leave it out of theirs

  // The board of a root, made (and put at the end of the ring) on first need.
  Board& board(Id root);

 private:
  void remove(Id id);
  void drop_board(Id root);
  void views_step();
  void step(double dt);
  struct Spent;
  bool closes_loop(Id id, Id up) const;
  void regroup(Id top);
  void set_prop(N& n, const std::string& name, const json* value);
  void par(N& n, Id up);
  void put(E& e);
  void paint(E& e);
  void stroke(E& e, const N& s, const std::vector<const N*>& grads, Vec2 size, float max_r);
  void picture(E& e, const N& n, const std::string& link);
  void draw_bars(E& e);
  void letters(E& e, const N& n, const std::vector<const N*>& strokes);
  void gradient(Params& p, const N* g, float inner, float outer);
  void group_of(E& e, const N& n);
  void seal(E& e);
  void free_item(Id id);
  std::shared_ptr<Font> font(const std::string& name);
  std::shared_ptr<Font> with_fallbacks(const std::shared_ptr<Font>& main, const std::string& name, const json& list);
  const std::shared_ptr<const Image>* image(const std::string& name, Id id);
  bool is_deco(const N& n) const;
  double now_us() const;

  std::map<std::string, std::shared_ptr<const Image>> pictures_;  // store name → image (null: failed)
  std::set<std::string> asked_;
  std::int64_t pixels_ = 0;  // held by pictures_
  std::map<std::string, std::shared_ptr<Font>> fonts_;  // name → font at size 16 (null: none)
  std::map<std::string, std::vector<std::uint8_t>> font_bytes_;
  std::map<std::string, std::shared_ptr<Font>> chains_;
  std::set<Id> frames_;  // items of ViewportFrames, whose views are driven every frame
  bool perf_ = std::getenv("KIV_GUI_PERF") != nullptr;
  std::array<double, 5> perf_sums_{};  // take, lay, update, paint, boards (µs)
  std::array<double, 2> perf_counts_{};  // ops taken, ops laid
  std::int64_t perf_painted_ = 0;
  int perf_frames_ = 0;  // a font with its fallbacks, by their names
  std::shared_ptr<const Image> ramps_shown_;
  std::shared_ptr<const CanvasShader> shader_;
  std::unordered_map<Id, int> loose_ups_;  // parent id → loose records naming it
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kiv
