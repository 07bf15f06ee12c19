#pragma once
// A capture tap on a mixer bus: the audio thread copies what the bus mixed (after the bus's
// effects, before its own volume and mute) into a ring made in advance, and one reader on another
// thread takes the frames out. The audio thread never waits and never allocates here: a full ring
// takes fewer frames and counts the rest as lost.
//
// Threads: `feed` is the audio thread's (through Mixer::mix); `take` belongs to one reader at a
// time; the counts may be read from any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/mixer.h"

namespace kiv {

class AudioTap {
 public:
  // Room for this many stereo frames between two takes.
  explicit AudioTap(std::size_t frames) : ring_(frames) {}
  // Interleaved stereo frames out of the ring, at most `frames`; answers how many came.
  std::size_t take(float* stereo, std::size_t frames) { return ring_.pull(stereo, frames); }
  std::size_t queued() const { return ring_.queued(); }
  // Frames the bus mixed that found the ring full.
  std::uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }
  // Frames that went into the ring since the tap was made.
  std::uint64_t kept() const { return kept_.load(std::memory_order_relaxed); }

  // Audio thread.
  void feed(const float* stereo, std::size_t frames) {
    const std::size_t n = ring_.push(stereo, frames);
    kept_.fetch_add(n, std::memory_order_relaxed);
    if (n < frames) lost_.fetch_add(frames - n, std::memory_order_relaxed);
  }

 private:
  AudioStream ring_;
  std::atomic<std::uint64_t> lost_{0}, kept_{0};
};

}  // namespace kiv
