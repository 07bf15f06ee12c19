#pragma once
// The join tracer, a development aid: measures a join frame by frame, from its creation until
// 90 seconds after the player entered the game, printing one trace line per frame to standard
// output — the frame's length, the join's phase, the heaviest main-thread zones, the content
// layer's main-thread time and upload volume, and what the client still lacks. It records into
// its own span recorder in the developer host's slot and empties the slot when it stops.
// Selected by KIV_JOIN: "3" keeps it running past the 90 seconds. Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/node.h"

namespace kiv {

class Main;
class ProfRec;

class Join : public Node {
 public:
  static constexpr std::int64_t STOP_US = 90'000'000;
  static constexpr double LOOK_US = 250'000;
  // Screenshot moments, seconds after entering the game (KIV_JOIN "2").
  static constexpr double SHOTS[] = {0.1, 1, 2, 3, 5, 8, 12, 16, 20, 25, 30, 40, 50, 60, 75};
  // Files the join folder keeps; the oldest go first.
  static constexpr std::size_t MOST_SHOTS = 48;

  Join(Main* main, std::string mode);
  ~Join() override;
  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

  // Captures the main viewport now and saves it on a worker as join/<name>.jpg.
  void shot(std::string name);
  // A moment's file name: "0.1" → "00.1", 5 → "0005".
  static std::string shot_name(double moment);
  // Prints the work line.
  void work();
  // The lack summary.
  std::string missing() const;
  // Own time per label over records in finishing order (a span follows every span it holds).
  static std::map<std::string, std::int64_t> own(const ProfRec& rec);
  // The join's phase now: the loading screen's step, "in" once welcomed, else "menu".
  std::string phase() const;

  Main* main = nullptr;
  std::shared_ptr<ProfRec> rec;
  std::int64_t before = 0, shown = 0, looked = 0;
  std::int64_t n = 0;
  std::int64_t pipes = 0;
  std::string lacks, what;
  std::string mode;
  std::vector<double> shots;  // moments not taken yet
  bool seen = false;          // the loading screenshot was taken

 private:
  void unhook();
  std::uint64_t pre_draw_ = 0;
  bool hooked_ = false;
};

}  // namespace kiv
