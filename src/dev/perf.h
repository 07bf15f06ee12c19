#pragma once
// The Performance panel: every frame of the client while it is open, split into the frame
// graph's buckets and drawn as a stacked graph with the GPU time as a line, with the summary
// of the ring as its table. Opening it adds two stamp nodes under the host (first and last of
// every frame and physics tick) and hooks the scene tree's per-frame signal and the renderer's
// start and end of drawing; shutting it removes them all.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "dev/dev_host.h"
#include "dev/panel_.h"
#include "dev/table.h"
#include "diag/frame_graph.h"
#include "diag/frame_sample.h"
#include "platform/render_server.h"
#include "platform/signal.h"
#include "platform/task.h"

namespace kiv {

class Node;
class Bar;
class Mirror;

class Perf : public Panel_ {
 public:
  static constexpr float WIDE = 740, TALL = 460, X = 8, Y = 60;
  // The phases `inject` accepts and the bucket each must land in.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> INTO = {
      {{"os", "os"},
       {"physics", "phys"},
       {"signals", "signals"},
       {"scripts", "scene"},
       {"deferred", "deferred"},
       {"draw", "wait"}}};

  Perf();
  ~Perf() override;
  void start() override;
  void opened() override;
  void shut() override;
  void tick(double dt) override;

  // The accounting self-test: spins `ms` in one phase for `count` frames and answers how much
  // each column grew against the frames before it.
  Task<nlohmann::json> inject(std::string phase, double ms, int count = 30);
  nlohmann::json summary(std::int64_t since = 0) const { return graph.summary(since); }
  // Stops or resumes the picture; holding chooses the newest frame.
  void hold(bool on);
  // Picks a row of the long-frames table (newest first).
  void pick(int row);
  // Refreshes the table, the text lines, the long frames and the note.
  void numbers();
  // The long-frames table, and the phase table: ten rows of two groups of columns.
  const Table* hitch_table() const { return long_; }
  const Table* phase_table() const { return table_; }
  static constexpr int PHASE_ROWS = 10;
  std::vector<Table::Cell> phase_row(int i) const;
  // A record's value in a column of the table.
  static double column(const FrameGraph::Record& r, std::string_view key);
  // The display setup and the client's counters of now, for "why" and the text lines.
  void counters(FrameGraph::Counts& c) const;

  // Frame samples, offered by the panel's sample bar: one press measures SAMPLE_SECONDS with the
  // settings as they are ("current") or with one feature changed, shows the figures in the bar
  // and writes the whole report to the log.
  static constexpr double SAMPLE_SECONDS = 3;
  Task<void> sample(std::string mode);
  // The bar's line for a report: frames per second, frame and GPU times, or the error.
  static std::string sample_text(const nlohmann::json& report);
  nlohmann::json last_sample;
  // Where a sample reads and changes the client; tests set their own.
  FrameSample::Knobs sample_knobs = FrameSample::of_client();

  FrameGraph graph;
  double full = 50;  // the graph's vertical range in ms
  // The render server whose drawing is timed; tests set it. Empty: the engine's main one.
  static inline RenderServer* server_for_tests = nullptr;
  // The room reflections whose captures are counted; tests set it. Empty: the world's.
  static inline Mirror* mirror_for_tests = nullptr;

 private:
  static RenderServer* server();
  void hook();
  void unhook();
  void arm_draw_end();

  Node* first_ = nullptr;
  Node* last_ = nullptr;
  Node* spin_ = nullptr;
  Connection signal_;
  RenderServer* hooked_ = nullptr;
  std::uint64_t hooked_serial_ = 0;
  RenderServer::HookId pre_ = 0;
  std::shared_ptr<bool> live_ = std::make_shared<bool>(false);
  Table* table_ = nullptr;
  Bar* lines_ = nullptr;
  Table* long_ = nullptr;
  Bar* samples_ = nullptr;
  void sample_bar(const std::string& text);
  DevHost::Totals sub_prev_;
  bool sub_primed_ = false;
  std::map<std::uint32_t, double> views_;  // the sub-viewports' last readings
  Mirror* mirror_ = nullptr;               // the world's room reflections, looked up on opening
  LifetimeRef mirror_life_;
};

}  // namespace kiv
