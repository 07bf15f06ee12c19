#pragma once
// The pixels that one game session may decode from the server's pictures, shared by every
// worker of the content layer. A file a few bytes long can claim a picture of millions of
// pixels, and a server can send any number of them: each picture's claim is charged before it
// is decoded, and once the session's budget is spent further pictures are refused until the
// next session (`Assets.leave` renews it). Any thread.
#include <atomic>
#include <cstdint>

namespace kiv {

class PixelBudget {
 public:
  // About 2,000 textures of 1024 × 1024, far more than a place shows in one session.
  static constexpr std::int64_t SESSION_MOST = std::int64_t{1} << 31;

  // Takes `pixels` from the budget; false, and nothing taken, when fewer are left.
  static bool spend(std::int64_t pixels);
  static std::int64_t left() { return left_.load(); }
  // A new session: the whole budget again (tests may give another size).
  static void renew(std::int64_t most = SESSION_MOST) { left_.store(most); }

 private:
  static inline std::atomic<std::int64_t> left_{SESSION_MOST};
};

}  // namespace kiv
