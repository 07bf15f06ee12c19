#pragma once
// The Network panel's chart: the ping graph, the traffic graph and the readouts, drawn from the
// values the panel gave it at its last redraw. It takes no mouse input. Main thread only.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "dev/dev_type.h"
#include "platform/control.h"

namespace kiv {

class NetChart : public Control, public DevType {
 public:
  static constexpr float LEAST_W = 338, LEAST_H = 386;
  static constexpr Color AQUA{0x63 / 255.f, 0xe1 / 255.f, 0xcf / 255.f, 1};
  static constexpr Color SKY{0x8a / 255.f, 0xba / 255.f, 0xff / 255.f, 1};

  struct Series {
    std::vector<double> values;
    Color colour;
  };
  // A label and its value, with the value's colour.
  struct Pair {
    std::string label, value;
  };
  struct View {
    std::string ping = "Waiting";  // the newest sample, "No reply" or "Waiting"
    Color ping_colour = WARN;
    double ping_top = 50, traffic_top = 1000;
    std::vector<double> samples;
    std::array<Series, 3> traffic;
    std::array<std::pair<std::string, std::string>, 3> payload;  // rate, messages per second
    std::vector<std::array<Pair, 2>> pairs;                      // P95/Jitter, then the rest
    std::string codec, build;
  };

  NetChart();
  void set_view(View view) { view_ = std::move(view); }
  const View& view() const { return view_; }

  // A time in milliseconds: "%.1f ms", or "—" when negative.
  static std::string ms_text(double ms);

  Vec2 content_min_size() const override { return {LEAST_W, LEAST_H}; }
  void draw(CanvasLayer& layer) const override;

 private:
  void graph(CanvasLayer& layer, float y, float h, double top, const std::vector<Series>& series) const;
  void pair(CanvasLayer& layer, float y, const std::array<Pair, 2>& p) const;
  View view_;
};

}  // namespace kiv
