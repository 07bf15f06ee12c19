#pragma once
// The Drawing panel: how the world is drawn, for developers. One picture mode at a time (the
// normal picture or one of the renderer's debug pictures) and overlays over it. The host makes it
// hidden when a drawing key is pressed, so modes switch by key without showing the panel; closing
// the panel changes no mode, "close all tools" calls `reset`.
//
// A mode or overlay this build cannot draw is refused where it is asked for: the toggle answers
// false, the picture stays as it was and a toast says so, rather than showing the normal picture
// under a debug picture's name.
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "dev/draw_overlays.h"
#include "dev/panel_.h"
#include "platform/color.h"

namespace kiv {

class Table;
class Bar;
class RenderServer;
class DevDesk;
class CanvasLayer;

class Drawing : public Panel_ {
 public:
  struct Mode {
    std::string_view id, label;
    int code;  // the renderer's number for the picture
    std::string_view hint;
  };
  struct Over {
    std::string_view id, label, hint;
  };
  static const std::array<Mode, 18> PICTURE;
  static const std::array<Over, 6> OVER;
  static constexpr float WIDE = 340;
  static constexpr double RADIUS = 100, NEAREST = 20, FARTHEST = 600;
  static constexpr int ROWS = int(PICTURE.size()) + 2 + int(OVER.size());

  static constexpr Color SOLID{0.95f, 0.95f, 1, 1};
  static constexpr Color AIRY{0.95f, 0.8f, 0.5f, 1};
  static constexpr Color HIDDEN{0.75f, 0.45f, 1, 1};

  Drawing();
  void start() override;
  void tick(double dt) override;

  // Switches a picture mode, "next" or an overlay; false for any other id and for one this build
  // cannot draw (nothing changes then).
  bool toggle(std::string_view id);
  // Back to the normal picture, every overlay off.
  void reset();
  bool busy() const { return picture != "normal" || !on.empty(); }
  // The overlays' frame work; the host calls it every frame while busy.
  void work(double dt);
  // Draws the overlays' lines and labels on the desk.
  void over(const DevDesk& desk, CanvasLayer& layer) const;
  // "-" or "+": the radius shrinks or grows by half, kept within 20 … 600 studs.
  void widen(std::string_view how);

  // Colours shared with the other tools.
  static Color owner_color(long long player);
  static Color group_color(std::string_view group);
  static Color joint_color(std::string_view cls);

  static bool is_picture(std::string_view id);
  static bool is_overlay(std::string_view id);
  // Whether the overlay is drawn by this build; the others are absent.
  static bool draws(std::string_view overlay);
  // The render server the pictures are set on; tests set it. Empty: the engine's main one.
  static inline RenderServer* server_for_tests = nullptr;

  std::string picture = "normal";
  std::set<std::string, std::less<>> on;
  double radius = RADIUS;
  std::map<std::string, long long, std::less<>> counts;
  std::string problem;
  double takes = 0;
  DrawOverlays overlays;

 private:
  static RenderServer* server();
  void refresh();
  // Takes the overlays' counts and problem; true when they changed.
  bool sync();
  std::string key_of(std::string_view id) const;

  Bar* bar_ = nullptr;
  Table* list_ = nullptr;
  Bar* hint_ = nullptr;
};

}  // namespace kiv
