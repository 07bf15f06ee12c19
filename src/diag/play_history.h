#pragma once
// The play history: what the player was doing in the last seconds before a crash, as a ring of
// ROWS fixed-size rows in a run file. A row every ROW_MS at most while in a game; row `seq` lies at
// byte (seq mod ROWS) x ROW_BYTES, so the file never grows past ROWS x ROW_BYTES. A row is
// sixteen signed 32-bit little-endian integers, the last a check over the others, so a row half
// written when the process died is recognised and skipped when read back.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kiv {
struct UiEvent;
}

namespace kiv::diag {

class PlayHistory {
 public:
  static constexpr int ROWS = 16;
  static constexpr int ROW_BYTES = 64;
  static constexpr double ROW_MS = 500;
  static constexpr std::int32_t FIELD_MOST = 65535;

  // What the game shows at a row's time; the history adds its own counters.
  struct Sample {
    int bodies = 0, owned = 0;
    int step = 0;   // class: 0 off, 1 pending, 2 <2ms, 3 2-8ms, 4 8-16ms, 5 16ms+, 6 not finite
    int state = 7;  // own character's motion state 0..6, 7 none or unknown
    int speed = 4;  // class: 0 <1, 1 1-20, 2 20-80, 3 80+, 4 no character, 5 not finite
    bool focus = false, held = false;
  };
  using Row = std::array<std::int32_t, 16>;

  PlayHistory() = default;
  ~PlayHistory();
  PlayHistory(const PlayHistory&) = delete;
  PlayHistory& operator=(const PlayHistory&) = delete;

  // The file rows go to; the ring restarts.
  void attach(std::filesystem::path path);
  // An input event while in a game.
  void count(const UiEvent& e);
  // One frame while in a game, at `now` ms; writes a row when ROW_MS have passed since the last.
  void tick(double now, const Sample& sample);
  // A new ring: counters and seq back to 0, the file closed (made again at the next row).
  void restart();

  // The classes of a sample's numbers.
  static int step_class(bool client_physics, bool pending, double took_ms);
  static int speed_class(bool has_character, double speed);
  static int state_class(bool has_character, double state);
  // The check of a row: a 32-bit hash of integers 0..14, its top bit cleared.
  static std::int32_t check(const Row& row);
  // The rows of `<run>.hist` in seq order as "[play] ..." lines; nothing for a missing, unreadable
  // or oversized file, and damaged rows are left out.
  static std::vector<std::string> read(const std::filesystem::path& run);

 private:
  void close();

  std::filesystem::path path_;
  int fd_ = -1;
  std::int32_t seq_ = 0;
  double last_ = 0;
  bool any_ = false;  // a row was written in this ring
  int frames_ = 0, keys_down_ = 0, keys_up_ = 0, buttons_ = 0, motion_ = 0, touch_ = 0, pad_ = 0;
};

}  // namespace kiv::diag
