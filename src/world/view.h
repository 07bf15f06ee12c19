#pragma once
// `View`: the offscreen view of one ViewportFrame. It has a 3D world of its own, into which the
// replicated tree places the frame's parts (under `inside`), and renders that world into a
// texture only when something changed: now, 0.4 s and 2 s after each change, the later two
// picking up what loaded meanwhile. All views share a per-frame budget (2 re-renders of views
// already shown, 6 first renders); a view whose render is due waits for a later frame when the
// budget is spent. After each render the picture is read back for the GUI, which draws it in the
// element's rectangle once it has reached the screen (`shown`). Views the GUI has not drawn for
// 4 s shrink to 2 × 2 and stop.
//
// Made by the tree (`Tree_::open`, or the first part placed under the frame), kept in
// `Tree_::views`, freed with the frame. Main thread only.
#include <cstdint>
#include <vector>

#include "platform/camera.h"
#include "platform/node.h"
#include "platform/render_types.h"
#include "world/view_link.h"

namespace kiv {

class RenderServer;
class Tree_;
class WorldNode;

class View : public Node3D, public ViewLink {
 public:
  using Id = std::int64_t;
  static constexpr int MAX_PER_FRAME = 2;    // re-renders of shown views, all views, a frame
  static constexpr int FIRST_PER_FRAME = 6;  // first renders, all views, a frame
  static constexpr double SHRINK = 4.0;      // s an inactive view keeps its size
  // Views a tree makes at most: each holds a render world and a viewport of its own, and a place
  // must not be able to make the client allocate them without end.
  static constexpr std::size_t MAX_VIEWS = 64;

  // The shared budget; tests reset it.
  struct Budget {
    std::uint64_t frame = ~std::uint64_t{0};
    int again = MAX_PER_FRAME;
    int first = FIRST_PER_FRAME;
  };
  static Budget budget;

  View(Tree_* dm, Id frame, RenderServer* rs);
  ~View() override;

  // ViewLink.
  void stale() override;
  void set_active(bool on) override;
  void resize(int width, int height) override;
  int width() const override { return w_; }
  int height() const override { return h_; }

  // Multisampling off at quality level 3 or below or on a phone, else 2×; passed on to the
  // view's viewport.
  void apply_quality(int level, bool phone);

  void process(double dt) override;

  // The frame number the budget counts in; the scene tree's frames unless set (tests).
  std::function<std::uint64_t()> frame_no;

  Tree_* dm = nullptr;
  Id id = 0;
  Node3D* inside = nullptr;  // the frame's parts hang here
  std::vector<double> late;  // countdowns to the pending renders, s
  bool active = false;
  int samples = 0;  // multisampling asked for
  int renders = 0;  // renders so far (tests and the developer counters)
  RenderServer* rs = nullptr;
  WorldId world{};
  ViewportId viewport{};
  LightId sun{};
  Camera cam;

  // Whether the per-frame work has anything to do.
  bool running() const;

 private:
  void render_once();
  void aim();
  bool hooked_ = false;  // a post-draw hook is waiting
  int w_ = 2, h_ = 2;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kiv
