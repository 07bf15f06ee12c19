// The session's hot paths on the main thread, in one run:
//   - a frame of a session with 100 walking entities whose states arrive 20 times a second:
//     taking in the frame's share of the snapshots (as JSON "s" text, or as binary motion
//     snapshots of 14 rows each) and the entity step that samples every entity; the counter
//     "frame_us" is the main-thread time of one 60 Hz frame and "of_frame" its share of 16.7 ms;
//   - the snapshot decoder on full 14-row frames beside a memcpy of the same bytes; the
//     counter "vs_memcpy" is the decoder's time over the copy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "bytes.h"
#include "format.h"
#include "main_node.h"
#include "motion.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace kiv {
namespace {

constexpr int kEntities = 100;
constexpr int kTicks = 200;        // 10 s of snapshots, replayed
constexpr double kTickMs = 50;     // 20 snapshots a second
constexpr int kFramesPerTick = 3;  // 60 frames a second
constexpr double kFrameMs = kTickMs / kFramesPerTick;

struct Packet {
  bool text;
  std::vector<std::uint8_t> bytes;
};

std::array<double, 17> walker(int id, double t_ms) {
  double a = t_ms / 1000.0 * 0.4 + id;
  std::array<double, 17> s{};
  s[0] = 20 * std::cos(a) + id;
  s[1] = 3;
  s[2] = 20 * std::sin(a);
  s[6] = 1;
  s[7] = -8 * std::sin(a);
  s[9] = 8 * std::cos(a);
  s[13] = a;
  s[15] = 1;
  return s;
}

std::vector<Packet> json_tick(double ts) {
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 1; i <= kEntities; ++i) rows.push_back({i, walker(i, ts), ts, 1});
  std::string text = nlohmann::json{{"t", "s"}, {"ts", ts}, {"e", rows}}.dump();
  return {{true, std::vector<std::uint8_t>(text.begin(), text.end())}};
}

std::vector<std::uint8_t> binary_frame(double ts, int first, int count) {
  std::vector<std::uint8_t> f;
  Bytes::put_u32(f, Format::MAGIC);
  Bytes::put_f64(f, ts);
  for (int i = first; i < first + count; ++i) {
    auto st = walker(i, ts);
    std::uint32_t mask = 0;
    for (int k = 0; k < 17; ++k)
      if (st[k] != 0) mask |= 1u << k;
    Bytes::put_u32(f, std::uint32_t(i));
    Bytes::put_u32(f, 1);
    Bytes::put_u32(f, mask);
    for (int k = 0; k < 17; ++k)
      if (mask & (1u << k)) Bytes::put_f32(f, float(st[k]));
  }
  return f;
}

std::vector<Packet> binary_tick(double ts) {
  std::vector<Packet> out;
  for (int first = 1; first <= kEntities; first += int(Format::LIMIT))
    out.push_back({false, binary_frame(ts, first, std::min<int>(int(Format::LIMIT), kEntities - first + 1))});
  return out;
}

// A main node that runs no scene, holding 100 other players' walking characters.
struct Session {
  double now_ms = 1e6;
  std::unique_ptr<Main> m;
  Session(bool binary) {
    log::set_quiet(true);
    Clock::set_source([this] { return std::uint64_t(now_ms * 1000); });
    m = std::make_unique<Main>(std::vector<std::string>{});
    m->you = 1000;
    m->binary_motion = binary;
    for (int i = 1; i <= kEntities; ++i) {
      auto st = walker(i, 0);
      m->adopt({{"id", i}, {"kind", "char"}, {"ctl", i}, {"sim", 0}, {"st", st}, {"ver", 1}});
    }
  }
  ~Session() {
    m.reset();
    Clock::reset_source();
    log::set_quiet(false);
  }
};

void run_frames(benchmark::State& state, bool binary) {
  Session s(binary);
  std::vector<std::vector<Packet>> ticks;
  for (int t = 0; t < kTicks; ++t)
    ticks.push_back(binary ? binary_tick(t * kTickMs) : json_tick(t * kTickMs));
  std::size_t bytes_per_tick = 0;
  for (auto& p : ticks.front()) bytes_per_tick += p.bytes.size();
  const double start_ms = s.now_ms;
  s.m->offset = -start_ms;  // server time 0 at the start of each lap
  double busy = 0;
  int tick = 0;
  for (auto _ : state) {
    // One tick's packets arrive and are taken in; then the three frames of that 50 ms move
    // every entity.
    auto t0 = std::chrono::steady_clock::now();
    for (auto& p : ticks[tick]) s.m->receive(p.text, p.bytes);
    for (int f = 0; f < kFramesPerTick; ++f) {
      s.now_ms += kFrameMs;
      s.m->ents_frame(kFrameMs / 1000);
    }
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (++tick == kTicks) {
      // A new lap replays the same states from the start: forget what the buffers hold.
      state.PauseTiming();
      tick = 0;
      s.now_ms = start_ms;
      for (auto& [id, e] : s.m->ents) e->reset_motion();
      state.ResumeTiming();
    }
  }
  double per_frame =
      busy / double(std::max<benchmark::IterationCount>(state.iterations(), 1) * kFramesPerTick);
  state.counters["frame_us"] = per_frame * 1e6;
  state.counters["of_frame"] = per_frame / (1.0 / 60);
  state.counters["bytes_per_tick"] = double(bytes_per_tick);
  benchmark::DoNotOptimize(s.m->ents.size());
}

void BM_FrameJson(benchmark::State& state) { run_frames(state, false); }
void BM_FrameBinary(benchmark::State& state) { run_frames(state, true); }

void BM_SnapshotDecode(benchmark::State& state) {
  std::vector<std::uint8_t> frame = binary_frame(1000, 1, int(Format::LIMIT));
  // All 17 fields and a stamp would not fit the limit; this is the fullest frame the server
  // sends for walkers (every field that is not zero).
  Snapshot out;
  std::vector<std::uint8_t> copy(frame.size());

  // The physical limit, measured here: copying the same bytes.
  constexpr int kCopies = 200000;
  auto c0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kCopies; ++i) {
    std::memcpy(copy.data(), frame.data(), frame.size());
    benchmark::ClobberMemory();
  }
  double copy_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count() / kCopies;

  auto d0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bool ok = Motion::decode_into(frame, out);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.e.data());
  }
  double decode_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - d0).count() /
                    double(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.SetBytesProcessed(std::int64_t(state.iterations() * frame.size()));
  state.counters["frame_bytes"] = double(frame.size());
  state.counters["memcpy_GBps"] = frame.size() / copy_s / 1e9;
  state.counters["vs_memcpy"] = decode_s / copy_s;
}

BENCHMARK(BM_FrameJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameBinary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotDecode);

}  // namespace
}  // namespace kiv
