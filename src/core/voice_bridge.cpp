#include "core/voice_bridge.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/json_in.h"
#include "platform/web_socket.h"

namespace kiv {

namespace {

void put_i32(std::vector<std::uint8_t>& out, std::int32_t v) {
  auto u = std::uint32_t(v);
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(u >> (8 * i)));
}

std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

float get_f32(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t u = get_u32(b, at);
  float f;
  std::memcpy(&f, &u, 4);
  return std::isfinite(f) ? f : 0.0f;
}

}  // namespace

std::string VoiceBridge::address(int port, const std::string& key) {
  return "ws://127.0.0.1:" + std::to_string(port) + "/voice?k=" + key;
}

VoiceBridge::VoiceBridge(std::string url) : url_(std::move(url)) { connect(); }

VoiceBridge::~VoiceBridge() = default;

void VoiceBridge::connect() {
  ws_ = std::make_unique<WebSocket>();
  ws_->set_inbound_buffer(BUFFER);
  ws_->connect(url_);
  up_ = false;
}

VoiceBridge::State VoiceBridge::poll(bool& came_up) {
  came_up = false;
  ws_->poll();
  switch (ws_->state()) {
    case WebSocket::State::closed:
      connect();
      return State::down;
    case WebSocket::State::connecting:
    case WebSocket::State::closing:
      return State::connecting;
    case WebSocket::State::open:
      break;
  }
  if (!up_) came_up = up_ = true;
  return State::up;
}

bool VoiceBridge::send_text(const std::string& text) { return ws_->send_text(text); }

std::vector<std::uint8_t> VoiceBridge::mic_frame(int rate, std::span<const float> stereo) {
  std::vector<std::uint8_t> out;
  out.reserve(8 + stereo.size() * 4);
  put_i32(out, 1);
  put_i32(out, rate);
  for (float f : stereo) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    put_i32(out, std::int32_t(u));
  }
  return out;
}

std::vector<std::uint8_t> VoiceBridge::report(const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> out;
  out.reserve(4 + 16 * entries.size());
  put_i32(out, 2);
  for (const Entry& e : entries) {
    put_i32(out, std::int32_t(e.id));
    put_i32(out, std::int32_t(e.got));
    put_i32(out, std::int32_t(e.queued));
    put_i32(out, std::int32_t(e.skips));
  }
  return out;
}

bool VoiceBridge::send_mic(int rate, std::span<const float> stereo) {
  auto f = mic_frame(rate, stereo);
  return ws_->send_binary(f);
}

bool VoiceBridge::send_report(const std::vector<Entry>& entries) {
  if (entries.empty()) return false;
  auto f = report(entries);
  return ws_->send_binary(f);
}

VoiceBridge::Down VoiceBridge::read(bool text, std::span<const std::uint8_t> b) {
  Down d;
  if (text) {
    auto parsed = json_in::parse(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    if (parsed && parsed->is_object()) {
      d.kind = Down::stats;
      d.stat = std::move(*parsed);
    }
    return d;
  }
  if (b.size() < 12) return d;
  std::uint32_t kind = get_u32(b, 0);
  if (kind == 2) {
    d.kind = Down::own;
    d.level = get_u32(b, 4) == 0 ? 0.0f : get_f32(b, 8);
    return d;
  }
  if (b.size() < 16) return d;
  d.kind = Down::speaker;
  d.id = get_u32(b, 4);
  d.level = get_f32(b, 8);
  const std::size_t floats = (b.size() - 16) / 4 / 2 * 2;  // whole stereo frames only
  d.frames.resize(floats);
  for (std::size_t i = 0; i < floats; ++i) d.frames[i] = get_f32(b, 16 + 4 * i);
  return d;
}

std::vector<VoiceBridge::Down> VoiceBridge::take() {
  std::vector<Down> out;
  while (ws_->available() > 0) {
    auto p = ws_->take();
    Down d = read(p.text, p.bytes);
    if (d.kind != Down::ignored) out.push_back(std::move(d));
  }
  return out;
}

void VoiceBridge::close() {
  ws_->close();
  for (int i = 0; i < 5; ++i) {
    ws_->poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace kiv
