/*
 * Carries voice traffic over a WebSocket that is replaced whenever it is found closed. Control
 * comes from the caller's passes: poll advances the connection and reports when it opens, the send
 * methods ask fits for room before building a binary frame, and take drains the socket through
 * read. The static functions hold the byte layouts and touch no connection state, so they work
 * without a socket.
 */
#include "core/voice_bridge.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "bytes.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "platform/web_socket.h"

namespace kiv {

namespace {

std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) { return Bytes::u32(b.data() + at); }

// A float off the wire; one that is not finite reads as 0.
float get_f32(std::span<const std::uint8_t> b, std::size_t at) {
  float f = Bytes::f32(b.data() + at);
  return std::isfinite(f) ? f : 0.0f;
}

}  // namespace

std::string VoiceBridge::address(int port, const std::string& key) {
  return "ws://127.0.0.1:" + std::to_string(port) + "/voice?k=" + key;
}

VoiceBridge::VoiceBridge(std::string url) : url_(std::move(url)) { connect(); }

VoiceBridge::~VoiceBridge() = default;

// Replacing the socket discards whatever the old one still held. Clearing up_ makes poll announce
// the next open socket as new again.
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
      // The new attempt starts at once, before the caller waits, so the caller's pause is what
      // spaces the attempts.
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

// With 1,048,000 bytes unsent, a message of 576 bytes just reaches the 1,048,576 of BUFFER and
// passes; one of 577 is refused.
bool VoiceBridge::fits(std::size_t bytes) {
  // The outbound side is bounded like the inbound one: a bridge that stops reading must not make
  // the client hold ever more microphone audio for it. What does not fit is dropped and counted.
  if (ws_->unsent() + bytes <= BUFFER) return true;
  ++dropped_;
  log::warning_limited("voice-bridge-full",
                       "VOICE the bridge is not taking what is sent; a message was dropped");
  return false;
}

bool VoiceBridge::send_text(const std::string& text) { return fits(text.size()) && ws_->send_text(text); }

std::vector<std::uint8_t> VoiceBridge::mic_frame(int rate, std::span<const float> stereo) {
  std::vector<std::uint8_t> out;
  out.reserve(8 + stereo.size() * 4);
  Bytes::put_i32(out, 1);
  Bytes::put_i32(out, rate);
  for (float f : stereo) Bytes::put_f32(out, f);
  return out;
}

std::vector<std::uint8_t> VoiceBridge::report(const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> out;
  out.reserve(4 + 16 * entries.size());
  Bytes::put_i32(out, 2);
  for (const Entry& e : entries) {
    Bytes::put_u32(out, e.id);
    Bytes::put_u32(out, e.got);
    Bytes::put_u32(out, e.queued);
    Bytes::put_u32(out, e.skips);
  }
  return out;
}

bool VoiceBridge::send_mic(int rate, std::span<const float> stereo) {
  // The size is worked out before the frame is built, so a refusal costs no copy. It must match
  // mic_frame: 480 stereo frames are 960 floats, or 3848 bytes.
  if (!fits(8 + stereo.size() * 4)) return false;
  auto f = mic_frame(rate, stereo);
  return ws_->send_binary(f);
}

bool VoiceBridge::send_report(const std::vector<Entry>& entries) {
  // An empty report is refused before fits runs, so it does not count as dropped.
  if (entries.empty() || !fits(4 + 16 * entries.size())) return false;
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
  // Twelve bytes cover the own level; a speaker message needs its full 16-byte header. Shorter
  // ones stay ignored.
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
  // A 36-byte message has room for 5 floats after the header; the integer division keeps 4, so
  // left and right never shift.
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

std::size_t VoiceBridge::unsent() const { return ws_->unsent(); }

// Blocks the calling thread for at least 10 ms, without checking whether the close has finished.
void VoiceBridge::close() {
  ws_->close();
  for (int i = 0; i < 5; ++i) {
    ws_->poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace kiv
