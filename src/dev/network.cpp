/*
 * Gathers network and frame figures while the panel is open and turns them into the view its chart
 * draws. `packet` adds to running totals, `pong` stores round trips and server statistics, and
 * `tick` closes a period once at least a second has passed, converting the totals to rates.
 * `opened` clears all of this before the panel takes part, and the shared host slot set there is
 * given back by `shut`. `redraw` rebuilds the whole view from these fields, so they must be
 * updated before it is called.
 */
#include "dev/network.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dev/dev_host.h"
#include "dev/net_chart.h"
#include "format.h"
#include "main_node.h"
#include "platform/web_socket.h"
#include "quic_receiver.h"

namespace kiv {

using nlohmann::json;

namespace {

// A statistic of the server's pong, when it is a finite number.
std::optional<double> stat(const json& stats, const char* key) {
  if (!stats.is_object()) return std::nullopt;
  auto it = stats.find(key);
  // The type is tested before `get`, which throws on a string or null. A missing or odd statistic
  // then shows as a dash.
  if (it == stats.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

template <class T>
void keep(std::deque<T>& q, T v, std::size_t most) {
  q.push_back(v);
  while (q.size() > most) q.pop_front();
}

}  // namespace

NetworkPanel::NetworkPanel() : Panel_() {
  set_name("Network");
  dock = "right";
  wide_ = WIDE;
  tall = TALL;
}

// The desk can be freed with the panel open, without a `shut`.
NetworkPanel::~NetworkPanel() { shut(); }

void NetworkPanel::start() {
  title = "Network";
  chart_ = box->add<NetChart>();
  chart_->expand_h = true;
  chart_->expand_v = true;
}

void NetworkPanel::opened() {
  DevHost::network = this;
  since = Main::ms();
  last_pong = 0;
  last = 0;
  frame95 = -1;
  fps = -1;
  samples.clear();
  frames.clear();
  server = json::object();
  // Left empty rather than filled with zeros: `redraw` takes the empty list to mean that no period
  // has finished, and shows dashes.
  rates.clear();
  frequency.clear();
  for (auto& h : history) h.clear();
  bytes = {};
  counts = {};
  redraw();
}

void NetworkPanel::shut() {
  // The slot is cleared only while it still points here, so a late `shut` cannot detach another
  // panel that has taken it. This also lets the destructor repeat the call.
  if (DevHost::network == this) DevHost::network = nullptr;
}

void NetworkPanel::packet(int direction, std::size_t size) {
  // The direction is used as an array index below, so other values are dropped here.
  if (direction < 0 || direction > 2) return;
  bytes[std::size_t(direction)] += double(size);
  counts[std::size_t(direction)] += 1;
}

void NetworkPanel::pong(double rtt, const json& stats) {
  server = stats.is_object() ? stats : json::object();
  // Set even when the round trip is unusable: the server did answer, so it counts as replying
  // although no sample is added.
  last_pong = Main::ms();
  if (std::isfinite(rtt) && rtt >= 0) keep(samples, rtt, WINDOW);
  redraw();
}

double NetworkPanel::p95(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  // For 30 values this is ceil(28.5) − 1 = 28, the second largest. The list is taken by value
  // because sorting would destroy the order of the samples.
  const auto at = std::size_t(std::ceil(0.95 * double(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

// Samples 10, 14 and 12 differ by 4 and 2, giving 3.
double NetworkPanel::jitter() const {
  if (samples.size() < 2) return -1;
  double sum = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) sum += std::fabs(samples[i] - samples[i - 1]);
  return sum / double(samples.size() - 1);
}

// The zero test tells "no pong yet" from an old one; `redraw` uses the same distinction to choose
// between "Waiting" and "No reply".
bool NetworkPanel::replying() const { return last_pong > 0 && Main::ms() - last_pong <= SILENT_MS; }

std::string NetworkPanel::route() const {
  const Main* m = dev ? dev->main : nullptr;
  if (m && m->bridged()) return "Bridge";
  std::string out =
      m && m->opt.contains("server") &&
              (m->opt.at("server").starts_with("https:") || m->opt.at("server").starts_with("wss:"))
          ? "WSS"
          : "WS";
  // A lane that has received nothing yet is shown as pending. Without a lane, "fallback" appears
  // only if one was offered.
  const QuicReceiver* lane = m ? QuicReceiver::of(*m) : nullptr;
  if (lane)
    out += lane->received ? " + QUIC" : " + QUIC pending";
  else if (dev && dev->offered)
    out += " fallback";
  return out;
}

void NetworkPanel::tick(double) {
  const double now = Main::ms();
  const double now_us = now * 1000;
  // `last` is in microseconds while `since` is in milliseconds, so the difference is divided back.
  // The first frame after opening has no predecessor and only sets the starting point.
  if (last > 0) frames.push_back((now_us - last) / 1000);
  last = now_us;
  const double span = now - since;
  if (span < 1000) return;
  // Frames rarely end on the exact second, so totals are scaled by the real span: 5000 bytes in
  // 1250 ms give k = 0.8 and a rate of 4000 per second.
  const double k = 1000 / span;
  rates.assign(3, 0);
  frequency.assign(3, 0);
  for (std::size_t d = 0; d < 3; ++d) {
    rates[d] = bytes[d] * k;
    frequency[d] = std::llround(counts[d] * k);
    keep(history[d], rates[d], WINDOW);
  }
  bytes = {};
  counts = {};
  since = now;
  // The frame figures must be taken before the list is cleared for the next period.
  fps = double(frames.size()) * k;
  frame95 = p95(frames);
  frames.clear();
  // After a silence the old statistics are dropped, so the panel shows dashes instead of outdated
  // server timings.
  if (now - last_pong > SILENT_MS) server = json::object();
  redraw();
}

void NetworkPanel::redraw() {
  set_note("Alt+N   " + route());
  // The note is updated even before `start` has made the chart.
  if (!chart_) return;
  NetChart::View v;
  char t[96];
  if (!samples.empty() && replying()) {
    std::snprintf(t, sizeof t, "%.1f ms", samples.back());
    v.ping = t;
    v.ping_colour = NetChart::AQUA;
  } else {
    v.ping = last_pong > 0 ? "No reply" : "Waiting";
  }
  v.samples.assign(samples.begin(), samples.end());
  // The scale never drops below 50 ms, and traffic's never below 1000 bytes per second, so small
  // values stay low in the graph. A peak of 80 ms raises the top to 80 until that sample leaves
  // the window.
  v.ping_top = 50;
  for (double s : samples) v.ping_top = std::max(v.ping_top, s);
  v.traffic_top = 1000;
  static constexpr Color COLOURS[] = {NetChart::SKY, WARN, NetChart::AQUA};
  for (std::size_t d = 0; d < 3; ++d) {
    v.traffic[d] = {std::vector<double>(history[d].begin(), history[d].end()), COLOURS[d]};
    for (double r : history[d]) v.traffic_top = std::max(v.traffic_top, r);
    if (rates.size() == 3)
      v.payload[d] = {DevType::bytes(std::int64_t(rates[d])) + "/s", std::to_string(frequency[d])};
    else
      v.payload[d] = {"—", "—"};
  }
  auto ms_of = [&](const char* key) {
    auto s = stat(server, key);
    return NetChart::ms_text(s ? *s : -1);
  };
  const Main* m = dev ? dev->main : nullptr;
  const auto queue = stat(server, "queue");
  const auto pending = stat(server, "pending");
  // The buffer is reused here; the ping text was already copied into the view. Before the first
  // period fps is −1 and this text is not used.
  std::snprintf(t, sizeof t, "%.0f", fps);
  v.pairs = {
      {{{"P95", NetChart::ms_text(p95({samples.begin(), samples.end()}))},
        {"Jitter", NetChart::ms_text(jitter())}}},
      {{{"Queued ↑", DevType::bytes(m && m->ws ? std::int64_t(m->ws->unsent()) : 0)},
        {"Server", queue ? DevType::bytes(std::int64_t(*queue)) : "—"}}},
      {{{"Tick", ms_of("tick")}, {"DataModel", ms_of("scripts")}}},
      {{{"Players", std::to_string(m ? m->players.size() : 0)}, {"Pending", pending ? num(*pending) : "—"}}},
      {{{"FPS", fps >= 0 ? std::string(t) : "—"}, {"Frame P95 ~1s", NetChart::ms_text(frame95)}}},
  };
  if (m && m->binary_motion) {
    std::snprintf(t, sizeof t, "Binary v%d", Format::VERSION);
    v.codec = t;
  } else {
    v.codec = "JSON";
  }
  if (m && m->uplink) v.codec += " · Up";
  if (m && m->assemblies) v.codec += " · ASM";
  v.build = std::string(Main::VERSION());
  chart_->set_view(std::move(v));
}

}  // namespace kiv
