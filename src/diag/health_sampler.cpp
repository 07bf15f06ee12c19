/*
 * Turns a stream of frame times into the numbers of a periodic health report. Each frame goes
 * through `step`, which opens a session on the first running frame, sits out the warm-up, then
 * feeds the histogram, the stall counts and the lowest frame rate. When `step` answers true, the
 * caller reads `report_numbers` and then calls `cleared`, or the next report covers the old span
 * too.
 */
#include "diag/health_sampler.h"

#include <algorithm>
#include <cmath>

#include "platform/crypto.h"

namespace kiv {

namespace {

double round_to(double v, double step) { return std::round(v / step) * step; }

std::string hex_of(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

// 16.7 ms gives ln(16.7) * 4.328 = 12.2, so bucket 13, whose upper edge is 20.2 ms. Frames of 1 ms
// or less land in bucket 0, and frames beyond the last edge in the last bucket.
int HealthSampler::bucket(double ms) {
  // 3 / ln 2: thirds of an octave.
  double b = std::ceil(std::log(std::max(ms, 1.0)) * 4.328085);
  return static_cast<int>(std::clamp(b, 0.0, double(BUCKETS - 1)));
}

double HealthSampler::quantile(const std::array<std::uint32_t, BUCKETS>& histogram, double q) {
  std::uint64_t n = 0;
  for (auto c : histogram) n += c;
  if (n == 0) return 0;
  // The rank of the wanted frame: of 10 frames, q = 0.95 asks for the 10th. At least 1, or q = 0
  // would stop at bucket 0 even when it is empty.
  auto wanted = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(double(n) * q)));
  std::uint64_t sum = 0;
  for (int i = 0; i < BUCKETS; ++i) {
    sum += histogram[i];
    if (sum >= wanted) return round_to(std::pow(2.0, i / 3.0), 0.1);
  }
  return round_to(std::pow(2.0, (BUCKETS - 1) / 3.0), 0.1);
}

bool HealthSampler::step(double dt, bool running, double engine_fps, std::uint64_t now_ms,
                         std::uint64_t asked_ms) {
  // Rebuilt from the schedule alone, so a shortened one survives the reset.
  if (!running) {
    *this = HealthSampler(schedule_);
    return false;
  }
  if (since_ == 0) {
    session_ = hex_of(Crypto::random_bytes(12));
    join_ms_ = asked_ms ? static_cast<std::int64_t>(now_ms) - static_cast<std::int64_t>(asked_ms) : 0;
    next_ = schedule_.first;
    frames_ = 0;
    read_acc_ = 0;
    low_ = std::numeric_limits<double>::infinity();
    histogram_ = {};
    stalls_ = {};
    span_ = 0;
  }
  since_ += dt;
  if (since_ < schedule_.warmup) return false;
  ++frames_;
  read_acc_ += dt;
  if (read_acc_ >= 1) {
    // The engine's rate is looked at about once a second, not at each frame.
    low_ = std::min(low_, engine_fps);
    read_acc_ = 0;
  }
  double ms = dt * 1000;
  ++histogram_[bucket(ms)];
  span_ += dt;
  for (int i = 0; i < 3; ++i)
    if (ms > STALLS_MS[i]) ++stalls_[i];
  if (since_ < next_) return false;
  // A first report at 20 s is before `early` (60), so the next is due at 180 s; from there since_
  // + 300 gives 480 s.
  next_ = since_ < schedule_.early ? schedule_.second : since_ + schedule_.every;
  return true;
}

nlohmann::json HealthSampler::report_numbers() const {
  double sampled = std::max(since_ - schedule_.warmup, 0.01);
  nlohmann::json r;
  r["session"] = session_;
  r["played"] = static_cast<std::int64_t>(since_);
  r["fps"] = round_to(double(frames_) / sampled, 0.1);
  // No rate has been read yet while low_ is infinite, and JSON has no infinity, so the field is
  // null.
  r["low"] = std::isinf(low_) ? nlohmann::json(nullptr) : nlohmann::json(low_);
  r["join"] = join_ms_;
  r["secs"] = static_cast<std::int64_t>(span_);
  r["ft"] = {quantile(histogram_, 0.5), quantile(histogram_, 0.95), quantile(histogram_, 0.99)};
  r["stalls"] = {stalls_[0], stalls_[1], stalls_[2]};
  return r;
}

void HealthSampler::cleared() {
  histogram_ = {};
  stalls_ = {};
  span_ = 0;
}

}  // namespace kiv
