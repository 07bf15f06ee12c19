// Motion through the datagram lane against the same motion through the session socket, in one
// run: 100 walking entities, 20 ticks a second of full 14-row motion snapshots. The socket side
// is the frame loop's work per binary frame once the socket has it in view (`receive`); the lane
// side is the receiver's frame callback taking the same frames as datagrams from a stand-in lane
// library that queues them as the real one does. Both feed the same entity buffers. Counters:
// "socket_ns" and "lane_ns" per frame or datagram, "lane_vs_socket" their ratio (the aim is at
// most 1.5), and "memcpy_ns", the physical floor: copying the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "bytes.h"
#include "format.h"
#include "main_node.h"
#include "native/kiv_quic.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/web_socket.h"
#include "quic_receiver.h"
#include "support/test_server.h"

namespace kiv {
namespace {

constexpr int kEntities = 100;
constexpr int kTicks = 200;
constexpr double kTickMs = 50;

std::vector<std::uint8_t> frame(double ts, int first, int count) {
  std::vector<std::uint8_t> f;
  Bytes::put_u32(f, Format::MAGIC);
  Bytes::put_f64(f, ts);
  for (int i = first; i < first + count; ++i) {
    double a = ts / 1000.0 * 0.4 + i;
    float st[17] = {float(20 * std::cos(a) + i),
                    3,
                    float(20 * std::sin(a)),
                    0,
                    0,
                    0,
                    1,
                    float(-8 * std::sin(a)),
                    0,
                    float(8 * std::cos(a)),
                    0,
                    0,
                    0,
                    float(a),
                    0,
                    1,
                    0};
    std::uint32_t mask = 0;
    for (int k = 0; k < 17; ++k)
      if (st[k] != 0) mask |= 1u << k;
    Bytes::put_u32(f, std::uint32_t(i));
    Bytes::put_u32(f, 1);
    Bytes::put_u32(f, mask);
    for (int k = 0; k < 17; ++k)
      if (mask & (1u << k)) Bytes::put_f32(f, st[k]);
  }
  return f;
}

class QueuedLane : public KivQuic {
 public:
  bool start_public(std::span<const std::uint8_t>, std::span<const std::uint8_t>, std::string_view) override {
    return true;
  }
  std::vector<std::uint8_t> packet() override {
    if (q.empty()) return {};
    auto d = std::move(q.front());
    q.pop_front();
    return d;
  }
  std::deque<std::vector<std::uint8_t>> q;
};

void BM_LaneAgainstSocket(benchmark::State& state) {
  log::set_quiet(true);
  double now_ms = 1e6;
  Clock::set_source([&] { return std::uint64_t(now_ms * 1000); });
  TestServer server;
  Main m({});
  m.you = 1000;
  m.binary_motion = true;
  m.offset = -now_ms;
  m.live = true;
  m.ws = std::make_unique<WebSocket>();
  m.ws->connect(server.ws_url("/test/echo"));
  for (int i = 0; i < 500 && m.ws->state() != WebSocket::State::open; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m.ws->poll();
  }
  if (m.ws->state() != WebSocket::State::open) {
    state.SkipWithError("no socket to the test server");
    return;
  }
  for (int i = 1; i <= kEntities; ++i) {
    nlohmann::json st = nlohmann::json::array();
    for (int k = 0; k < 17; ++k) st.push_back(k == 6 ? 1.0 : 0.0);
    m.adopt({{"id", i}, {"kind", "char"}, {"ctl", i}, {"sim", 0}, {"st", st}, {"ver", 1}});
  }
  std::vector<std::vector<std::uint8_t>> frames;
  for (int t = 1; t <= kTicks; ++t)
    for (int first = 1; first <= kEntities; first += int(Format::LIMIT))
      frames.push_back(frame(t * kTickMs, first, std::min<int>(int(Format::LIMIT), kEntities - first + 1)));
  auto lane = std::make_unique<QueuedLane>();
  QueuedLane* queued = lane.get();
  QuicReceiver receiver(std::move(lane), nullptr, &m, m.ws.get());
  // Each lap starts the buffers from the socket, as the datagram rule asks.
  auto restart = [&] {
    for (auto& [id, e] : m.ents) {
      e->reset_motion();
      m.push(*e, 0, e->cur);
    }
  };
  using clock = std::chrono::steady_clock;
  double socket_s = 0, lane_s = 0, copy_s = 0;
  std::size_t n = 0, bytes = 0;
  std::vector<std::uint8_t> copy(Format::MAX_BYTES);
  for (auto _ : state) {
    state.PauseTiming();
    restart();
    state.ResumeTiming();
    auto t0 = clock::now();
    for (auto& f : frames) m.receive(false, f);
    auto t1 = clock::now();
    state.PauseTiming();
    restart();
    for (auto& f : frames) queued->q.push_back(f);
    state.ResumeTiming();
    auto t2 = clock::now();
    while (!queued->q.empty()) {
      now_ms += 1;
      receiver.process(0);
    }
    auto t3 = clock::now();
    for (auto& f : frames) {
      std::memcpy(copy.data(), f.data(), f.size());
      benchmark::ClobberMemory();
    }
    auto t4 = clock::now();
    socket_s += std::chrono::duration<double>(t1 - t0).count();
    lane_s += std::chrono::duration<double>(t3 - t2).count();
    copy_s += std::chrono::duration<double>(t4 - t3).count();
    n += frames.size();
    for (auto& f : frames) bytes += f.size();
  }
  if (!receiver.peer || !receiver.received) state.SkipWithError("the lane ended during the run");
  state.counters["socket_ns"] = socket_s / double(n) * 1e9;
  state.counters["lane_ns"] = lane_s / double(n) * 1e9;
  state.counters["lane_vs_socket"] = lane_s / socket_s;
  state.counters["memcpy_ns"] = copy_s / double(n) * 1e9;
  state.counters["frame_bytes"] = double(bytes) / double(n);
  m.ws.reset();
  Clock::reset_source();
  log::set_quiet(false);
}

BENCHMARK(BM_LaneAgainstSocket)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace kiv
