#pragma once
// One speaker of voice chat as a scene node: a positional player of a generated stream on the
// bus "Voice". The voice component places it at the speaker's head (or at the ear for a speaker
// played without position) and sets its volume from its own distance curve, so the mixer's
// distance roll-off is turned off for it; only the panning by side is the mixer's. Freeing the
// node stops the player; the stream may outlive it in the hands of the voice worker.
#include <memory>

#include "platform/node.h"

namespace kiv {

class AudioStream;

class VoicePlayer : public Node3D {
 public:
  // The loudest a speaker may be made: 8 times (+18.06 dB).
  static constexpr double CEILING_DB = 18.06;

  VoicePlayer(int speaker, std::shared_ptr<AudioStream> stream);
  ~VoicePlayer() override;
  // Moves the sound to a world position and sets its volume (clamped to the ceiling).
  void place(Vec3 at, double db);

  const int speaker;
  const std::shared_ptr<AudioStream> stream;
  int player() const { return player_; }
  double db() const { return db_; }

 private:
  int player_ = 0;
  double db_ = -100;
};

}  // namespace kiv
