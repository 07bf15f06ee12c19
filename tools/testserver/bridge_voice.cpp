/*
 * Answers each bridge message with text lines, frames to send back and a close flag. Text orders
 * yield just a line; binary frames are told apart by their first word, and mic audio is echoed
 * under BRIDGE_SPEAKER with its measured level. Per-object state counts mic frames, while
 * process-wide atomics choose the one connection to drop.
 */
#include "bridge_voice.h"

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

namespace kiv::testserver {

namespace {

// Little-endian on any host; the caller must ensure at + 4 bytes exist.
std::uint32_t word(const std::string& d, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(d[at + std::size_t(i)])) << (8 * i);
  return v;
}

void put(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
}

void put_float(std::string& out, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  put(out, u);
}

std::atomic<bool> dropped_once{false};

}  // namespace

std::atomic<int>& BridgeVoice::drop_after() {
  static std::atomic<int> n{0};
  return n;
}

BridgeVoice::Answer BridgeVoice::hear(bool text, const std::string& data) {
  Answer a;
  if (first_) {
    // The && order matters: while drop_after() is 0, the exchange is skipped and the single drop
    // stays available.
    first_ = false;
    // Only the first connection of the server's run may be dropped.
    may_drop_ = drop_after() > 0 && !dropped_once.exchange(true);
  }
  if (text) {
    // With exceptions off, bad JSON gives a discarded value, which fails is_object().
    auto m = nlohmann::json::parse(data, nullptr, false);
    if (!m.is_object() || !m.contains("op") || !m["op"].is_string()) {
      a.lines.push_back("bridge order ?");
      return a;
    }
    std::string line = "bridge order " + m["op"].get<std::string>();
    if (m["op"] == "mic") line += m.value("on", false) ? " on" : " off";
    a.lines.push_back(line);
    return a;
  }
  if (data.size() < 4) return a;
  std::uint32_t kind = word(data, 0);
  if (kind == 2) {
    // Whole 16-byte records after the kind word: 36 bytes count as 2.
    a.lines.push_back("bridge report " + std::to_string((data.size() - 4) / 16));
    return a;
  }
  if (kind != 1 || data.size() < 8) return a;
  a.lines.push_back("bridge mic");
  const std::size_t floats = (data.size() - 8) / 4;
  double sum = 0;
  std::string audio;
  put(audio, BRIDGE_SPEAKER);
  put(audio, BRIDGE_SPEAKER);
  std::string samples;
  for (std::size_t i = 0; i < floats; ++i) {
    float f;
    std::uint32_t u = word(data, 8 + 4 * i);
    std::memcpy(&f, &u, 4);
    sum += double(f) * f;
    put_float(samples, f);
  }
  // RMS times √2, so a full-scale sine (RMS 0.707) reads 1.0; no samples gives 0, avoiding
  // division by zero.
  float level = floats ? float(std::sqrt(sum / double(floats)) * std::sqrt(2.0)) : 0.0f;
  put_float(audio, level);
  put(audio, 0);
  a.out.emplace_back(audio + samples, false);
  std::string own;
  put(own, 2);
  put(own, 1);
  put_float(own, level);
  a.out.emplace_back(own, false);
  if (++mics_ % 50 == 0) a.out.emplace_back(R"({"mic":{"zero":0},"bridge":"test"})", true);
  if (may_drop_ && mics_ >= drop_after()) a.close = true;
  return a;
}

}  // namespace kiv::testserver
