/*
 * Moves captured sound from a tap into one growing buffer of left/right float pairs, then measures
 * that buffer or writes it out. The functions share no state: the caller owns the buffer and hands
 * it on, and a refusal comes back as text rather than as an exception of their own.
 */
#include "dev/recording.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/audio_tap.h"
#include "platform/files.h"

namespace kiv::recording {

namespace {
constexpr std::size_t MOST_NAME = 100;
}

bool writable() {
#ifdef KIV_DEVELOPMENT
  return true;
#else
  return false;
#endif
}

std::string refuse_name(std::string_view name) {
  if (name.empty()) return "no file name";
  if (name.size() > MOST_NAME) return "the file name is too long";
  if (name.front() == '.') return "a file name may not begin with a dot";
  if (name.find("..") != std::string_view::npos) return "a file name may not hold \"..\"";
  // The byte is read as unsigned, so UTF-8 bytes from 0x80 up do not compare as below 0x20 and
  // pass.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) return "a plain file name only, without a path";
  return {};
}

std::string write(std::string_view folder, std::string_view name, const std::vector<float>& stereo) {
  if (!writable()) return "recording to a file is only in development builds";
  if (std::string why = refuse_name(name); !why.empty()) return why;
  const auto dir = Files::user_dir() / std::string(folder);
  if (!Files::make_dirs(dir)) return "the recordings folder cannot be made";
  std::string bytes(stereo.size() * sizeof(float), '\0');
  // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
  if (!stereo.empty()) std::memcpy(bytes.data(), stereo.data(), bytes.size());
  if (!Files::write_atomic(dir / std::string(name), bytes)) return "the recording could not be written";
  return {};
}

std::size_t drain(AudioTap& tap, std::vector<float>& stereo, std::size_t most_frames) {
  std::size_t took = 0;
  std::array<float, 2 * 1024> chunk;
  while (stereo.size() / 2 < most_frames) {
    // Sizes here are frames, two floats each: with 1500 frames held and a cap of 2000, it asks for
    // min(1024, 500) = 500.
    const std::size_t want = std::min<std::size_t>(chunk.size() / 2, most_frames - stereo.size() / 2);
    const std::size_t n = tap.take(chunk.data(), want);
    if (n == 0) break;
    stereo.insert(stereo.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(2 * n));
    took += n;
  }
  return took;
}

nlohmann::json summary(const std::vector<float>& stereo, int rate) {
  const std::size_t frames = stereo.size() / 2;
  std::array<double, 2> peak{0, 0}, sum{0, 0};
  for (std::size_t f = 0; f < frames; ++f)
    for (int c = 0; c < 2; ++c) {
      const double x = stereo[2 * f + std::size_t(c)];
      peak[std::size_t(c)] = std::max(peak[std::size_t(c)], std::abs(x));
      sum[std::size_t(c)] += x * x;
    }
  // Without frames this answers 0 instead of dividing by zero. Left samples 0.5 and -0.5 give
  // sqrt(0.5 / 2) = 0.5.
  auto rms = [&](int c) { return frames ? std::sqrt(sum[std::size_t(c)] / double(frames)) : 0.0; };
  return {{"frames", frames},
          {"rate", rate},
          {"peak", nlohmann::json::array({peak[0], peak[1]})},
          {"rms", nlohmann::json::array({rms(0), rms(1)})}};
}

}  // namespace kiv::recording
