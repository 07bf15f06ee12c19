#pragma once
// The backend that draws nothing: it counts every frame as the GL backend would draw it and
// keeps a summary of the latest frame, so that headless runs and tests can read what would have
// been drawn.
#include <set>
#include <vector>

#include "platform/render_backend.h"

namespace kiv {

class NullBackend : public RenderBackend {
 public:
  struct Drawn {
    InstanceId instance{};
    int instances = 0;
    int lod = -1;
  };
  struct View {
    ViewportId viewport{};
    int render_width = 0, render_height = 0;
    std::vector<Drawn> opaque, transparent;
    // Per shadowed light, the instances that cast into its map.
    std::vector<std::pair<LightId, std::vector<Drawn>>> shadows;
    int lights = 0;
    bool sky = false;
  };

  NullBackend();

  std::string_view name() const override { return "null"; }
  bool supports(TextureFormat format) const override { return supported_.count(format) > 0; }
  FrameCounters render(const FramePlan& plan) override;

  // Tests pretend a GPU that does or does not take a format.
  void set_supported(TextureFormat format, bool yes);

  const std::vector<View>& last_frame() const { return last_; }
  // The latest frame's view of one viewport, or null.
  const View* last_view(ViewportId id) const;
  // What a frame of this plan costs in draws: one per drawn item in the colour passes; per
  // shadow caster, one per split (directional), six (omni) or one (spot).
  static FrameCounters count(const FramePlan& plan);

 private:
  std::set<TextureFormat> supported_;
  std::vector<View> last_;
};

}  // namespace kiv
