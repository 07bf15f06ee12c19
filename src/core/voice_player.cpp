/*
 * Starts a mixer player for the stream at -100 dB, lets place move it and set its volume, and
 * stops it on destruction.
 */
#include "core/voice_player.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/audio.h"

namespace kiv {

VoicePlayer::VoicePlayer(int id, std::shared_ptr<AudioStream> s)
    : Node3D("Speaker" + std::to_string(id)), speaker(id), stream(std::move(s)) {
  PlayerOptions o;
  o.bus = "Voice";
  o.volume_db = -100;
  o.positional = true;
  // The voice component's curve gives the gain: the mixer only pans.
  o.unit_size = std::numeric_limits<float>::max();
  o.max_distance = std::numeric_limits<float>::infinity();
  player_ = Audio::mixer().play_stream(stream, o);
}

VoicePlayer::~VoicePlayer() {
  if (player_) Audio::mixer().stop(player_);
}

void VoicePlayer::place(Vec3 at, double db) {
  set_position(at);
  // NaN would pass through std::min, hence the test first. A request of 20 dB becomes 18.06;
  // infinities become -100.
  db_ = std::isfinite(db) ? std::min(db, CEILING_DB) : -100.0;
  if (!player_) return;
  Audio::mixer().set_position(player_, {float(at.x), float(at.y), float(at.z)});
  Audio::mixer().set_volume_db(player_, float(db_));
}

}  // namespace kiv
