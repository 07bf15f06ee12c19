#pragma once
// Replication ops for a game session: a Workspace with models that hold a few hundred parts of
// every form and material (some with attachments, lights or a prompt), a corner with lights of
// each kind, particle emitters, a beam and a trail on a moving part, Players and
// ReplicatedStorage, a dressed non-player character (npc.h) whose shirt changes now and then,
// and then, step by step, some parts moving, looks changing, parts moving between models and
// into storage and back, and parts deleted and new ones made. The whole
// stream follows from the seed alone. Some ids lie above 2^53, as a real server's may.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace kiv::testserver {

class DmOps {
 public:
  explicit DmOps(std::uint64_t seed, int parts = 300);

  // The ops that build the place; the first call only, empty afterwards.
  nlohmann::json first();
  // The ops of the next step (always a non-empty list once `first` was taken).
  nlohmann::json next();
  // Steps taken so far.
  int steps() const { return steps_; }

  static constexpr std::int64_t WORKSPACE = 1;
  static constexpr std::int64_t STORAGE = 2;
  static constexpr std::int64_t PLAYERS = 3;
  static constexpr std::int64_t LIGHTING = 4;
  // The Lighting's children.
  static constexpr std::int64_t ATMOSPHERE = 5;
  static constexpr std::int64_t SKY = 6;
  static constexpr std::int64_t BLOOM = 7;
  static constexpr std::int64_t GRADE = 8;
  // Models take ids from here on: above 2^53, exact only as 64-bit integers.
  static constexpr std::int64_t MODELS = (std::int64_t{1} << 53) + 1;
  static constexpr int MODEL_COUNT = 6;
  static constexpr std::int64_t PARTS = 1000;
  // The lights, emitters, beam and trail of the effects corner take ids from here to +22.
  static constexpr std::int64_t SHOWCASE = 900;

 private:
  std::uint64_t roll();  // the next pseudo-random number (splitmix64)
  int below(int n);      // 0 .. n-1
  double between(double lo, double hi);
  nlohmann::json new_part(std::int64_t id, std::int64_t parent);
  nlohmann::json frame_of(std::int64_t id) const;
  void showcase(nlohmann::json& ops);

  std::uint64_t state_;
  int count_;
  int steps_ = 0;
  bool built_ = false;
  std::int64_t next_id_ = PARTS;
  std::vector<std::int64_t> live_;    // parts in the tree, in order of making
  std::vector<std::int64_t> moving_;  // parts that move every step
  std::vector<std::int64_t> kept_;    // parts now in storage
};

}  // namespace kiv::testserver
