#pragma once
// A positional sound player hung in the 3D scene: it plays one decoded sound through the mixer
// at its node's world position, which it follows every frame. The instance tree gives one to
// each replicated Sound instance while no place-sound player runs (`Sounds::it` is null, see
// `sound_instance`); characters use two (footsteps and one-shot sounds) and cars one (the
// engine).
//
// The player plays while `playing` is set, it has a stream and it is in the scene; leaving the
// scene stops it, coming back starts it again from the beginning. Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "platform/mixer.h"
#include "platform/node.h"
#include "platform/task.h"

namespace kiv {

struct Sound;
class Tree_;

class SoundPlayer : public Node3D {
 public:
  explicit SoundPlayer(std::string bus = "World", std::string name = "Sound");
  ~SoundPlayer() override;

  // Settings; each takes effect at once on a playing player.
  void set_volume_db(float db);
  void set_pitch(float pitch);
  void set_distances(float unit_size, float max_distance);
  // The sound to play; a player that should play starts with it.
  void set_stream(std::shared_ptr<const Sound> stream);
  const std::shared_ptr<const Sound>& stream() const { return stream_; }
  void set_loop(bool loop) { options_.loop = loop; }
  // Start (from the beginning when it is not playing) or stop.
  void play();
  void stop();
  // Plays the sound once more from its beginning (a one-shot player).
  void restart();
  bool playing() const { return playing_; }
  // The mixer player's id while one runs, else 0.
  int player() const { return player_; }
  const PlayerOptions& options() const { return options_; }
  // The player waits for a stream (a load is under way), for the tree's "load once" rule.
  bool loading = false;
  // Played by the tree for want of place sounds: it falls silent once place sounds run, so an
  // instance is never heard twice.
  bool fallback = false;

  // The mixer every player plays on; Audio::mixer() unless a test sets its own.
  static Mixer* mixer;
  // How streams are loaded: Assets::audio unless a test sets its own.
  static std::function<Task<std::shared_ptr<Sound>>(std::string, bool)> load;
  static Task<std::shared_ptr<Sound>> fetch(std::string name, bool loop);

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

 private:
  Mixer& mix() const;
  void begin();
  void end();
  PlayerOptions options_;
  std::shared_ptr<const Sound> stream_;
  bool playing_ = false;
  int player_ = 0;
};

// The tree's fallback for a Sound instance (the record `n` of `t`): applies its properties to
// the player in its node (Volume, PlaybackSpeed, RollOffMinDistance, RollOffMaxDistance), loads
// its SoundId once (with the Looped flag of that moment) and starts or stops it with Playing.
void sound_instance(Tree_& t, std::int64_t id);

}  // namespace kiv
