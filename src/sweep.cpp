/*
 * Walks a copy of the cache's keys from the back, a few entries per step, freeing those the
 * previous pass left in `Assets::idle` and noting the other unheld ones for the next pass.
 * SweepClock decides when a pass starts and drives it.
 */
#include "sweep.h"

#include <string_view>

#include "assets.h"
#include "platform/clock.h"

namespace kiv {

namespace {

// Kinds whose entries may be freed: textures, cut-out textures, meshes, sounds, union meshes and
// clothing, photos. Materials, built-in sounds, animations, bodies and cars stay.
bool sweepable(std::string_view key) {
  return !key.empty() && std::string_view("thmacp").find(key[0]) != std::string_view::npos;
}

}  // namespace

Sweep::Sweep() {
  keys_.reserve(Assets::loaded.size());
  for (const auto& [key, value] : Assets::loaded) keys_.push_back(key);
}

bool Sweep::step() {
  if (ended_) return true;
  const auto start = Clock::ticks_usec();
  int freed_now = 0;
  while (!keys_.empty()) {
    if (freed_now >= STEP_FREES || static_cast<long long>(Clock::ticks_usec() - start) >= STEP_US)
      return false;
    std::string key = std::move(keys_.back());
    keys_.pop_back();
    if (!sweepable(key) || Assets::flat.contains(key)) continue;
    // The key copy may be many frames old, so the entry is looked up afresh and may have gone.
    auto it = Assets::loaded.find(key);
    if (it == Assets::loaded.end() || !it->second.resource || it->second.p.use_count() != 1) continue;
    if (Assets::idle.contains(key)) {
      Assets::loaded.erase(it);
      ++freed;
      ++freed_now;
    } else {
      idle_.insert(std::move(key));
    }
  }
  Assets::idle = std::move(idle_);
  idle_.clear();
  ended_ = true;
  return true;
}

void SweepClock::frame(double now, bool quiet) {
  // The first frame counts as a pass end: starting at 5000 ms, the first pass is made at 65000
  // unless a map piece was unloaded.
  if (last_ < 0) last_ = now;
  if (!quiet) return;
  if (pass_) {
    if (!pass_->step()) return;
    freed += pass_->freed;
    busy_ = pass_->freed > 0 || !Assets::idle.empty();
    pass_.reset();
    last_ = now;
    return;
  }
  if (now - last_ >= (busy_ ? SOON : LATE)) pass_ = std::make_unique<Sweep>();
}

}  // namespace kiv
