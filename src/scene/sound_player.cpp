/*
 * Keeps one mixer voice in step with a scene node, and feeds such nodes from Sound records of the
 * tree. Three pieces of state decide whether there is a voice: the wish (playing_), the sound
 * (stream_) and the voice's id (player_, 0 for none). Voices start in begin(), which tests all the
 * conditions itself; end() drops the voice but keeps the wish. For a record, sound_instance
 * applies the properties and loads the stream, and both it and the finished load end in
 * follow_playing, which brings the player in line with Playing.
 */
#include "scene/sound_player.h"

#include <algorithm>
#include <cmath>

#include "assets.h"
#include "platform/audio.h"
#include "platform/sound_decoder.h"
#include "place/sounds.h"
#include "scene/tree_.h"

namespace kiv {

Mixer* SoundPlayer::mixer = nullptr;
std::function<Task<std::shared_ptr<Sound>>(std::string, bool)> SoundPlayer::load;

Task<std::shared_ptr<Sound>> SoundPlayer::fetch(std::string name, bool loop) {
  if (load) co_return co_await load(std::move(name), loop);
  co_return co_await Assets::audio(std::move(name), loop);
}

SoundPlayer::SoundPlayer(std::string bus, std::string name) : Node3D(std::move(name)) {
  options_.bus = std::move(bus);
  options_.positional = true;
}

SoundPlayer::~SoundPlayer() { end(); }

Mixer& SoundPlayer::mix() const { return mixer ? *mixer : Audio::mixer(); }

void SoundPlayer::set_volume_db(float db) {
  // A NaN would pass through clamp and never equal the stored value, so non-finite input becomes 0
  // dB before the comparison.
  db = std::isfinite(db) ? std::clamp(db, -80.0f, 24.0f) : 0.0f;
  if (db == options_.volume_db) return;
  options_.volume_db = db;
  if (player_) mix().set_volume_db(player_, db);
}

void SoundPlayer::set_pitch(float pitch) {
  pitch = std::isfinite(pitch) ? std::clamp(pitch, 0.01f, 100.0f) : 1.0f;
  if (pitch == options_.pitch) return;
  options_.pitch = pitch;
  if (player_) mix().set_pitch(player_, pitch);
}

void SoundPlayer::set_distances(float unit_size, float max_distance) {
  // Distances from outside: finite, not negative, the nearer one no farther than the other.
  auto safe = [](float d, float fallback) { return std::isfinite(d) ? std::clamp(d, 0.0f, 1e6f) : fallback; };
  max_distance = safe(max_distance, 10000);
  // max_distance is settled first because it bounds unit_size: a call with 50 and 20 stores 20 and
  // 20.
  unit_size = std::min(safe(unit_size, 10), max_distance);
  if (unit_size == options_.unit_size && max_distance == options_.max_distance) return;
  options_.unit_size = unit_size;
  options_.max_distance = max_distance;
  if (player_) mix().set_range(player_, unit_size, max_distance);
}

void SoundPlayer::set_stream(std::shared_ptr<const Sound> stream) {
  // The old voice must go before begin() is called, which does nothing while player_ is set.
  // playing_ is left alone, so the new sound carries on the wish.
  end();
  stream_ = std::move(stream);
  loading = false;
  if (playing_) begin();
}

void SoundPlayer::play() {
  if (playing_) return;
  playing_ = true;
  begin();
}

void SoundPlayer::stop() {
  playing_ = false;
  end();
}

void SoundPlayer::restart() {
  end();
  playing_ = true;
  begin();
}

void SoundPlayer::begin() {
  if (player_ || !stream_ || !playing_ || !inside_tree()) return;
  Vec3 p = global_transform().origin;
  options_.position = {p.x, p.y, p.z};
  player_ = mix().play(stream_, options_);
}

void SoundPlayer::end() {
  if (player_) mix().stop(player_);
  player_ = 0;
}

void SoundPlayer::enter_tree() { begin(); }

void SoundPlayer::exit_tree() { end(); }

void SoundPlayer::process(double) {
  if (!player_) return;
  if (fallback && Sounds::it) {
    // stop() and not end(): clearing the wish as well keeps a return to the scene from starting
    // the voice again.
    stop();
    return;
  }
  Mixer& m = mix();
  if (m.ended(player_)) {
    // A sound that ran out is over until it is played again.
    player_ = 0;
    playing_ = false;
    return;
  }
  Vec3 p = global_transform().origin;
  std::array<float, 3> at{p.x, p.y, p.z};
  if (at != options_.position) {
    options_.position = at;
    m.set_position(player_, at);
  }
}

// ---- The tree's Sound instances -------------------------------------------------------------

namespace {

double number(const Tree_::N& n, const char* key, double fallback) {
  const auto& v = Tree_::prop(n, key);
  if (!v.is_number()) return fallback;
  double d = v.get<double>();
  return std::isfinite(d) ? d : fallback;
}

bool flag(const Tree_::N& n, const char* key) {
  const auto& v = Tree_::prop(n, key);
  return v.is_boolean() && v.get<bool>();
}

void follow_playing(Tree_& t, std::int64_t id) {
  Tree_::N* n = t.get(id);
  auto* p = n ? dynamic_cast<SoundPlayer*>(n->node) : nullptr;
  if (!p || !p->stream() || !p->inside_tree()) return;
  bool want = flag(*n, "Playing");
  if (want && !p->playing())
    p->play();
  else if (!want && p->playing())
    p->stop();
}

Task<void> load_instance(Tree_& t, std::int64_t id, SoundPlayer* p, std::string name, bool loop) {
  std::shared_ptr<Sound> s = co_await SoundPlayer::fetch(std::move(name), loop);
  // The task ends with the player; the record may have gone or changed its node meanwhile.
  Tree_::N* n = t.get(id);
  if (!n || n->node != p) co_return;
  // Cleared before the result is looked at, so after a failed load the next sound_instance call
  // can try again.
  p->loading = false;
  if (!s || s->frames() <= 0) co_return;  // silent, and nothing is reported
  p->set_stream(std::move(s));
  follow_playing(t, id);
}

}  // namespace

void sound_instance(Tree_& t, std::int64_t id) {
  Tree_::N* n = t.get(id);
  auto* p = n ? dynamic_cast<SoundPlayer*>(n->node) : nullptr;
  if (!p) return;
  double volume = std::clamp(number(*n, "Volume", 0.5), 0.0, 10.0);
  // Turns a linear factor into decibels: 0.5 gives about -6 and 10 gives 20. The floor of 0.0001
  // makes zero volume -80; without it log10(0) would be infinite and set_volume_db would turn that
  // into 0 dB, which is loud.
  p->set_volume_db(float(20 * std::log10(std::max(volume, 0.0001))));
  p->set_pitch(float(std::clamp(number(*n, "PlaybackSpeed", 1.0), 0.01, 100.0)));
  p->set_distances(float(number(*n, "RollOffMinDistance", 10)),
                   float(number(*n, "RollOffMaxDistance", 10000)));
  std::string name = Tree_::number(Tree_::prop(*n, "SoundId"));
  if (name.empty()) return;
  if (!p->stream()) {
    // The stream is loaded once: later SoundId or Looped changes keep the first one.
    if (p->loading) return;
    p->loading = true;
    bool loop = flag(*n, "Looped");
    // The loop flag must be in the options before the sound starts, because begin() hands them to
    // the mixer and set_loop() does not reach a running voice.
    p->set_loop(loop);
    spawn(load_instance(t, id, p, std::move(name), loop), p);
    return;
  }
  follow_playing(t, id);
}

}  // namespace kiv
