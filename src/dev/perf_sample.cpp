// The Performance panel's frame samples: a bar of the sample modes, one sample at a time, its
// figures in the bar and its report in the log.
#include <cstdio>

#include "dev/bar.h"
#include "dev/perf.h"
#include "platform/log.h"
#include "platform/scene_tree.h"

namespace kiv {

using nlohmann::json;

// Rebuilds the whole bar on each call, so the mode buttons stay beside any text. The mode's name
// is both key and label, and the key has to match MODES for the press handler in start() to accept
// it.
void Perf::sample_bar(const std::string& text) {
  if (!samples_) return;
  std::vector<Bar::Item> items{{"", "Sample", false, DIM}};
  for (std::string_view mode : FrameSample::MODES) items.push_back({std::string(mode), std::string(mode)});
  if (!text.empty()) items.push_back({"", text, false, TEXT});
  samples_->fill(std::move(items));
}

std::string Perf::sample_text(const json& r) {
  if (!r.is_object()) return "";
  // An error replaces the figures altogether.
  if (auto e = r.find("error"); e != r.end() && e->is_string()) return e->get<std::string>();
  // A missing or non-numeric figure becomes a dash, so a partial report still gives a full line.
  auto at = [&](const char* list, const char* key) -> std::string {
    auto l = r.find(list);
    if (l == r.end() || !l->is_object()) return "-";
    auto v = l->find(key);
    if (v == l->end() || !v->is_number()) return "-";
    char text[24];
    std::snprintf(text, sizeof text, "%.2f", v->get<double>());
    return text;
  };
  const double fps = r.value("fps", 0.0);
  char head[96];
  std::snprintf(head, sizeof head, "%s: %.1f fps, ", r.value("mode", std::string("?")).c_str(), fps);
  return head + std::string("frame ") + at("frame_ms", "p50") + " / " + at("frame_ms", "p95") +
         " ms (median / p95), GPU " + at("gpu_ms", "p50") + " ms";
}

// Without a tree there are no frames to measure, and the bar is left as it was.
Task<void> Perf::sample(std::string mode) {
  SceneTree* t = tree();
  if (!t) co_return;
  sample_bar("measuring " + mode + " ...");
  auto job = FrameSample::sample(*t, sample_knobs, SAMPLE_SECONDS, mode);
  json report = co_await job;
  // Stored for failed samples too, so last_sample may hold an error report.
  last_sample = report;
  const std::string text = sample_text(report);
  sample_bar(text);
  // An error is told through the host if there is one; only a successful report goes to the log.
  if (report.contains("error")) {
    if (dev) dev->say(text);
  } else {
    log::print("frame sample " + report.dump());
  }
}

}  // namespace kiv
