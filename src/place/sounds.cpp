/*
 * Plays the scripts' sounds through the mixer: hear() turns ops into voices and effect chains,
 * update() steps the voices, and news() carries loudness and lengths back. Each voice keeps its
 * own clock (a position, the moment it was taken, a speed), so its mixer player can be stopped or
 * replaced and a new one starts where the sound would be by then. Loading is asynchronous, and
 * several methods may free the voice they are given, so voices are looked up again by id
 * afterwards. Chains are mixer buses found by name, "Fx" and the chain's id, because bus indexes
 * shift when one is removed.
 */
#include "place/sounds.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "assets.h"
#include "dev/dev_host.h"
#include "dev/profile_zone.h"
#include "dev/recording.h"
#include "place/game_vm.h"
#include "place/gui.h"
#include "platform/audio.h"
#include "platform/audio_tap.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/sound_decoder.h"
#include "scene/tree_.h"
#include "store.h"

namespace kiv {

// Set by enter_tree(); exit_tree() and the destructor clear it only while it still points to
// themselves, so a node that goes late does not unset its successor.
Sounds* Sounds::it = nullptr;

namespace {

using json = nlohmann::json;

const json& at(const json& a, std::size_t i) {
  // A missing element reads as null through this shared value, since indexing a const json array
  // past its end is undefined. Null is no array either, so nested calls of at() also end here.
  static const json none;
  return a.is_array() && i < a.size() ? a[i] : none;
}

// A finite number, else the fallback.
double num(const json& v, double fallback) {
  if (!v.is_number()) return fallback;
  double d = v.get<double>();
  return std::isfinite(d) ? d : fallback;
}

double prop(const json& props, const char* key, double fallback) {
  if (!props.is_object()) return fallback;
  auto it = props.find(key);
  return it == props.end() ? fallback : num(*it, fallback);
}

std::optional<std::int64_t> whole(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 3.0 counts as 3 and 3.5 as nothing. The bound lies just below 2^53, up to which a double
    // holds each whole number exactly, so the cast loses nothing.
    if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9e15) return std::int64_t(d);
  }
  return std::nullopt;
}

// The floor keeps the logarithm finite: silence becomes -100 dB.
float db(double linear) { return float(20 * std::log10(std::max(linear, 0.00001))); }
float from_db(double d) { return float(std::pow(10.0, d / 20)); }

// A voice's volume and speed as the scripts give them, made safe: not a number is the default,
// and both are held within their caps (a negative speed pauses, like a speed of 0).
double volume_of(const json& v) { return std::clamp(num(v, 1), 0.0, Sounds::MOST_VOLUME); }
double speed_of(const json& v) { return std::clamp(num(v, 1), 0.0, Sounds::MOST_SPEED); }

std::optional<Vec3> place_of(const json& p) {
  if (!p.is_array() || p.size() < 3) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (!p[std::size_t(i)].is_number() || !std::isfinite(p[std::size_t(i)].get<double>()))
      return std::nullopt;
  auto c = [&](int i) {
    return float(std::clamp(p[std::size_t(i)].get<double>(), -Sounds::MOST_DISTANCE, Sounds::MOST_DISTANCE));
  };
  return Vec3{c(0), c(1), c(2)};
}

// The roll-off as given, its distances made safe: finite, not negative, capped, the minimum no
// more than the maximum. A curve keeps only its well-formed points. Anything not an array of at
// least two numbers is no roll-off.
json rolloff_of(const json& r) {
  if (!r.is_array() || r.size() < 2) return false;
  // A distance that is not a number falls back to 10 or 10000 instead of voiding the roll-off. A
  // minimum of 50 with a maximum of 20 ends as 20 and 20.
  double lo = std::clamp(num(r[0], 10), 0.0, Sounds::MOST_DISTANCE);
  double hi = std::clamp(num(r[1], 10000), 0.0, Sounds::MOST_DISTANCE);
  lo = std::min(lo, hi);
  json out = json::array({lo, hi, r.size() > 2 && r[2].is_string() ? r[2] : json("Inverse")});
  if (r.size() > 3 && r[3].is_array()) {
    json curve = json::array();
    double last = -1;
    for (const json& p : r[3]) {
      // The cap bounds the work of gain(), which walks the curve point by point whenever the voice
      // is stepped.
      if (curve.size() >= 256) break;
      if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) continue;
      double d = p[0].get<double>(), g = p[1].get<double>();
      if (!std::isfinite(d) || !std::isfinite(g) || d < last) continue;  // points rise in distance
      last = d;
      curve.push_back(json::array({d, std::clamp(g, 0.0, Sounds::MOST_VOLUME)}));
    }
    out.push_back(std::move(curve));
  }
  return out;
}

double held(double v, double lo, double hi) { return std::clamp(v, lo, hi); }

}  // namespace

// The scripts may repeat a refused op every frame: each kind of refusal is logged once.
void Sounds::warn(const std::string& text) {
  // The set stops growing at 64 texts, because some contain a chain's id and could otherwise pile
  // up without end; further new texts are not logged.
  if (warned_.size() < 64 && warned_.insert(text).second) log::warning(text);
}

Sounds::~Sounds() {
  // A node freed outside the scene still stops its players: a looping one would play on.
  shut();
  if (it == this) it = nullptr;
}

Mixer& Sounds::mix() { return mixer ? *mixer : Audio::mixer(); }

double Sounds::now() const {
  if (clock_us) return clock_us();
  using namespace std::chrono;
  // A steady clock, in microseconds: changes to the system's time must not make the voices jump.
  return double(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void Sounds::news(json item) {
  if (tell)
    tell(std::move(item));
  else if (vm)
    vm->news.push_back(std::move(item));
}

// Seconds into the sound, not wrapped at its length: begun at 2 s with speed 1.5, it stands at 2 +
// 4 × 1.5 = 8 after 4 s. Callers wrap it for loops.
double Sounds::position(const Tone& t) const { return t.at + (now() - t.since) / 1e6 * t.speed; }

int Sounds::sounding() const {
  int n = 0;
  for (auto& [id, t] : all) n += t->player != 0;
  return n;
}

// ---- Rules ----------------------------------------------------------------------------------

double Sounds::gain(double d, const json& r) {
  // The false that rolloff_of() returns for "no roll-off" ends here: full volume at any distance.
  if (!r.is_array() || r.size() < 2) return 1;
  if (!std::isfinite(d)) return 0;
  if (r.size() > 3 && r[3].is_array() && !r[3].empty()) {
    const json& c = r[3];
    auto point = [&](std::size_t i, double& pd, double& pg) {
      pd = at(c[i], 0).is_number() ? c[i][0].get<double>() : 0;
      pg = at(c[i], 1).is_number() ? c[i][1].get<double>() : 0;
    };
    double d0, g0;
    point(0, d0, g0);
    // Before the first point the curve holds that point's gain, and past the last point the last
    // one's. Between (0, 1) and (50, 0.5), a distance of 25 gives 0.75.
    if (d <= d0) return g0;
    for (std::size_t i = 1; i < c.size(); ++i) {
      double d1, g1;
      point(i, d1, g1);
      if (d <= d1) return g0 + (g1 - g0) * (d - d0) / std::max(d1 - d0, 0.0001);
      d0 = d1, g0 = g1;
    }
    return g0;
  }
  double lo = std::max(num(r[0], 0), 0.001), hi = num(r[1], 0);
  if (d <= lo) return 1;
  if (d >= hi) return 0;
  // With 10 and 100 as the distances, at 90 the line is 10 / 90 = 0.111 and the inverse 10 / 90 =
  // 0.111 too, but InverseTapered takes the squared line, 0.012, and so nears 0 smoothly. The
  // plain inverse drops from about 0.1 to 0 at the maximum.
  double line = (hi - d) / std::max(hi - lo, 0.001);
  std::string mode = r.size() > 2 && r[2].is_string() ? r[2].get<std::string>() : "";
  if (mode == "Linear") return line;
  if (mode == "LinearSquare") return line * line;
  if (mode == "InverseTapered") return std::min(lo / d, line * line);
  return lo / d;
}

std::string Sounds::name_of(const json& link) {
  if (!link.is_string()) return "";
  const std::string& s = link.get_ref<const std::string&>();
  // Built-in content goes through the same check as the GUI's pictures: no way out of "rbx/".
  if (s.rfind("rbxasset://", 0) == 0) return Gui::asset(s);
  return Tree_::number(link);
}

std::optional<AudioEffect> Sounds::effect(std::string_view kind, const json& p) {
  AudioEffect e;
  auto lin = [](double d) { return std::pow(10.0, d / 20); };
  if (kind == "EqualizerSoundEffect") {
    e.kind = AudioEffect::Kind::equaliser;
    float low = float(held(prop(p, "LowGain", -20), -60, 24));
    float mid = float(held(prop(p, "MidGain", -10), -60, 24));
    float high = float(held(prop(p, "HighGain", 0), -60, 24));
    e.bands = {{60, low}, {150, low}, {400, low}, {1000, mid}, {3000, mid}, {8000, high}};
  } else if (kind == "ReverbSoundEffect") {
    e.kind = AudioEffect::Kind::reverb;
    // The decay time maps to a room size by a square root, with 8 s and more giving the full room:
    // the default of 1.5 s gives sqrt(1.5 / 8) = 0.43.
    e.room = float(held(std::sqrt(std::max(prop(p, "DecayTime", 1.5), 0.0) / 8), 0, 1));
    e.damping = float(1 - 0.6 * held(prop(p, "Density", 1), 0, 1));
    e.spread = float(held(prop(p, "Diffusion", 1), 0, 1));
    e.dry = float(std::min(lin(held(prop(p, "DryLevel", -6), -80, 24)), 1.0));
    e.wet = float(std::min(0.5 * lin(held(prop(p, "WetLevel", 0), -80, 24)), 1.0));
  } else if (kind == "EchoSoundEffect") {
    e.kind = AudioEffect::Kind::delay;
    e.dry = float(std::min(lin(held(prop(p, "DryLevel", 0), -80, 24)), 1.0));
    e.delay_ms = float(held(1000 * prop(p, "Delay", 1), 0, 1500));
    e.tap_db = float(held(prop(p, "WetLevel", 0), -60, 0));
    double f = held(prop(p, "Feedback", 0.5), 0, 0.98);
    // Zero stays exactly zero, while any positive feedback is raised to at least 0.001.
    e.feedback = f > 0 ? float(std::max(f, 0.001)) : 0.0f;
    e.lowpass_hz = 16000;
  } else if (kind == "DistortionSoundEffect") {
    e.kind = AudioEffect::Kind::distortion;
    e.drive = float(held(prop(p, "Level", 0.75), 0, 1));
    e.gain_db = -6 * e.drive;
  } else if (kind == "ChorusSoundEffect" || kind == "FlangeSoundEffect") {
    const bool chorus = kind == "ChorusSoundEffect";
    e.kind = AudioEffect::Kind::chorus;
    e.voices = chorus ? 3 : 1;
    e.depth_ms = float(held((chorus ? 12 : 4) * prop(p, "Depth", 0.15), 0, 20));
    e.rate_hz = float(held(prop(p, "Rate", 0.5), 0.1, 20));
    e.chorus_ms = chorus ? 12 : 2;
    e.step_ms = chorus ? 6 : 0;
    double mix = held(prop(p, "Mix", 0.5), 0, 1);
    // Three chorus voices add up, so each gets the mix divided by sqrt(3) to keep their joint
    // power near that of one. A mix of 0.5 gives wet 0.29 and dry 0.86.
    e.wet = float(chorus ? mix / std::sqrt(3.0) : mix);
    e.dry = float(1 - 0.5 * e.wet);
  } else if (kind == "CompressorSoundEffect") {
    e.kind = AudioEffect::Kind::compressor;
    e.threshold_db = float(held(prop(p, "Threshold", -40), -60, 0));
    e.ratio = float(held(prop(p, "Ratio", 40), 1, 48));
    e.gain_db = float(held(prop(p, "GainMakeup", 0), -20, 20));
    e.attack_ms = float(held(1000000 * prop(p, "Attack", 0.1), 20, 2000) / 1000);  // µs to ms
    e.release_ms = float(held(1000 * prop(p, "Release", 0.1), 20, 2000));
  } else if (kind == "PitchShiftSoundEffect") {
    e.kind = AudioEffect::Kind::pitch_shift;
    e.pitch = float(held(prop(p, "Octave", 1.25), 0.5, 2));
  } else {
    return std::nullopt;
  }
  return e;
}

// ---- Ops ------------------------------------------------------------------------------------

void Sounds::hear(const json& op) {
  if (!op.is_array() || op.empty() || !op[0].is_string()) return;
  const std::string& name = op[0].get_ref<const std::string&>();
  // Handled before the voice lookup because its second element is a chain's id, not a voice's.
  if (name == "fx") return chain(op);
  std::optional<std::int64_t> id = whole(at(op, 1));
  if (!id) return;
  if (name == "snd") {
    if (at(op, 2).is_array()) return start(*id, op[2]);
    forget(*id);
    return;
  }
  auto found = all.find(*id);
  // Ops for a voice that has already ended, or was dropped, are ignored without a warning.
  if (found == all.end()) return;
  Tone& t = *found->second;
  if (name == "sndset") {
    change(t, op);
  } else if (name == "sndbus") {
    std::optional<std::int64_t> c = whole(at(op, 2));
    t.bus = bus_of(c.value_or(0));
    if (t.player) mix().set_player_bus(t.player, t.bus);
  } else if (name == "sndear") {
    t.ears = at(op, 2).is_boolean() && op[2].get<bool>();
    t.ear.reset();
  } else if (name == "sndat") {
    // Only a voice that started with a place can be moved; one without stays unplaced for life.
    // Coordinates that are not finite numbers leave it where it was.
    if (!t.space) return;
    json p = json::array({at(op, 2), at(op, 3), at(op, 4)});
    if (auto w = place_of(p)) {
      t.where = *w;
      if (t.player) mix().set_position(t.player, {w->x, w->y, w->z});
    }
  }
}

void Sounds::start(std::int64_t id, const json& rec) {
  forget(id);
  if (all.size() >= MOST_KNOWN) {
    ++refused;
    warn("SOUND the place holds too many sounds at once; further ones are dropped");
    return;
  }
  auto t = std::make_unique<Tone>();
  t->id = id;
  t->serial = ++serials_;
  t->file = name_of(at(rec, 0));
  t->at = std::max(num(at(rec, 1), 0), 0.0);
  t->v = volume_of(at(rec, 2));
  t->speed = speed_of(at(rec, 3));
  t->loop = at(rec, 4).is_boolean() && rec[4].get<bool>();
  if (auto w = place_of(at(rec, 5))) {
    t->space = true;
    t->where = *w;
  }
  t->r = rolloff_of(at(rec, 6));
  t->bus = bus_of(whole(at(rec, 7)).value_or(0));
  t->since = now();
  ++started;
  // Kept apart because fetch() may free the voice before it returns; the serial then tells whether
  // the entry under this id is still the one made here.
  const std::uint64_t serial = t->serial;
  Tone& tone = *t;
  all[id] = std::move(t);
  fetch(tone);
  // The load may have ended (and forgotten the voice) at once.
  auto again = all.find(id);
  if (again != all.end() && again->second->serial == serial) limit(*again->second);
}

void Sounds::change(Tone& t, const json& op) {
  // The position must be taken before the speed changes, or the time already played would count at
  // the new speed. From speed 1 to 2 after 3 s: at becomes 3, and 2 s later the position is 7.
  t.at = position(t);
  t.since = now();
  t.v = volume_of(at(op, 2));
  t.speed = speed_of(at(op, 3));
  bool loop = at(op, 4).is_boolean() ? op[4].get<bool>() : t.loop;
  if (loop != t.loop) {
    t.loop = loop;
    // The stream is fixed to its loop flag at load: load it again, and resume at the clock.
    if (t.player) mix().stop(t.player);
    t.player = 0;
    t.stream.reset();
    t.ear.reset();
    // Must stay the last use of t: without a file name, or when the load fails at once, the voice
    // is freed inside.
    fetch(t);
  }
}

void Sounds::forget(std::int64_t id) {
  auto found = all.find(id);
  if (found == all.end()) return;
  if (found->second->player) mix().stop(found->second->player);
  all.erase(found);
}

void Sounds::fetch(Tone& t) {
  if (t.file.empty()) {
    forget(t.id);
    return;
  }
  // The coroutine gets copies of the id, file and flag, not the voice, which may be gone when the
  // load ends. Raising loads makes the result of an earlier load of this voice count for nothing.
  spawn(fetching(t.id, t.serial, ++t.loads, t.file, t.loop), this);
}

Task<void> Sounds::fetching(std::int64_t id, std::uint64_t serial, int load_no, std::string file, bool loop) {
  std::shared_ptr<Sound> s;
  if (load)
    s = co_await load(file, loop);
  else
    s = co_await Assets::audio(file, loop);
  auto found = all.find(id);
  // The result is dropped when the voice ended, when its id now belongs to a newer voice (another
  // serial), or when a later load replaced this one (another loads count).
  if (found == all.end() || found->second->serial != serial || found->second->loads != load_no) co_return;
  Tone& t = *found->second;
  if (!s || s->frames() <= 0 || s->rate <= 0) {
    forget(id);
    co_return;
  }
  t.stream = std::move(s);
  // Starts playing at once instead of waiting for the next update(); the player begins at the
  // clock's position, so the time spent loading is skipped.
  step(t);
}

void Sounds::limit(Tone& fresh) {
  if (sounding() <= MOST) return;
  Tone* low = nullptr;
  for (auto& [id, t] : all)
    if (t.get() != &fresh && t->player && (!low || t->heard < low->heard)) low = t.get();
  // Only a fresh voice strictly louder than the quietest other one takes its place; on a tie the
  // fresh one goes, so equal sounds do not keep cutting each other off.
  std::int64_t gone = low && low->heard < fresh.heard ? low->id : fresh.id;
  ++refused;
  forget(gone);
}

// ---- The frame ------------------------------------------------------------------------------

bool Sounds::step(Tone& t) {
  Mixer& m = mix();
  // A player that ran out has ended the voice.
  if (t.player && m.ended(t.player)) {
    t.player = 0;
    // A looping voice whose player ended goes on below and gets a new player at its clock's
    // position. False tells the caller that the voice is freed and t must not be touched.
    if (!t.loop) {
      forget(t.id);
      return false;
    }
  }
  double g = t.v;
  if (t.space) {
    // Without a listener a placed voice plays at its own volume, with no roll-off.
    std::optional<Vec3> ear = listener ? listener() : std::nullopt;
    if (ear) g *= gain(double((t.where - *ear).length()), t.r);
  }
  t.heard = g;
  float level = db(g);
  if (t.space) level = std::min(level, MOST_DB);
  const float pitch = float(std::max(t.speed, 0.01));
  const bool pause = t.speed <= 0;
  // Too quiet to hear: the player is given back, which also takes the voice out of the count in
  // sounding(), but the voice and its clock stay. Once it is loud enough again, the code below
  // starts it where it would be by now.
  if (g < SILENT) {
    if (t.player) m.stop(t.player);
    t.player = 0;
    return true;
  }
  if (!t.player) {
    const double p = position(t);
    const double len = double(t.stream->frames()) / t.stream->rate;
    if (len <= 0 || (p >= len && !t.loop)) {
      forget(t.id);
      return false;
    }
    PlayerOptions o;
    o.bus = t.bus;
    o.fallback = WORLD;
    o.volume_db = level;
    o.pitch = pitch;
    o.loop = t.loop;
    o.positional = t.space;
    // The roll-off is already part of volume_db, so the mixer must not weaken the voice by
    // distance a second time.
    o.attenuate = false;
    o.position = {t.where.x, t.where.y, t.where.z};
    // Wraps the clock into the sound: a loop of 4 s at position 10 starts at 2.
    o.start = float(std::fmod(std::max(p, 0.0), len));
    // The mixer may give no player (0); the voice then stays without one and tries again at the
    // next step.
    t.player = m.play(t.stream, o);
    t.sent_db = level, t.sent_pitch = pitch, t.sent_pause = false;
    if (pause && t.player) m.set_paused(t.player, true), t.sent_pause = true;
    return true;
  }
  // The mixer is told only what differs from the value last sent, so a steady voice costs no
  // calls.
  if (level != t.sent_db) m.set_volume_db(t.player, level), t.sent_db = level;
  if (pitch != t.sent_pitch) m.set_pitch(t.player, pitch), t.sent_pitch = pitch;
  if (pause != t.sent_pause) m.set_paused(t.player, pause), t.sent_pause = pause;
  return true;
}

void Sounds::loudness(Tone& t, double dt) {
  if (!t.player) {
    news(json::array({"loud", t.id, 0}));
    return;
  }
  const Sound& s = *t.stream;
  const std::int64_t frames = s.frames();
  const double len = double(frames) / s.rate;
  const double p = std::fmod(std::max(position(t), 0.0), std::max(len, 0.01));
  // The read position runs on from call to call so that successive windows join up; it returns to
  // the voice's clock at first use or when it has strayed by more than LOUD_DRIFT seconds.
  if (!t.ear || std::abs(*t.ear / s.rate - p) > LOUD_DRIFT) t.ear = p * s.rate;
  const int rate = mix().rate();
  const int n = std::clamp(int(std::max(dt, 0.0) * rate), 64, 2048);
  // Source frames per output frame: a 44100 Hz sound at speed 2 in a 48000 Hz mixer advances
  // 1.8375 frames a time.
  const double step = double(s.rate) / rate * std::max(t.speed, 0.01);
  double sum = 0;
  double pos = *t.ear;
  const int ch = s.channels;
  constexpr double k = 1.0 / 32768;
  for (int i = 0; i < n; ++i) {
    if (pos >= double(frames)) {
      if (!t.loop) break;
      pos = std::fmod(pos, double(frames));
    }
    auto f = std::size_t(pos);
    double l = s.samples[f * std::size_t(ch)] * k;
    double r = ch > 1 ? s.samples[f * std::size_t(ch) + 1] * k : l;
    sum += (l * l + r * r) / 2;
    pos += step;
  }
  t.ear = pos;
  // The root mean square over the window, scaled so that a full-scale sine gives about 707. The
  // sum is divided by all n frames even when the sound ended early, so the missing rest counts as
  // silence.
  double level = std::min(std::sqrt(sum / n) * 1000, 1000.0);
  news(json::array({"loud", t.id, level}));
}

void Sounds::update(double dt) {
  ProfileZone::next("J23");
  auto t0 = std::chrono::steady_clock::now();
  // step() may erase voices from the map, which would break a loop running over it; hence the list
  // of ids and the new lookup for each.
  std::vector<std::int64_t> ids;
  ids.reserve(all.size());
  for (auto& [id, t] : all) ids.push_back(id);
  for (std::int64_t id : ids) {
    auto found = all.find(id);
    if (found == all.end()) continue;
    Tone& t = *found->second;
    if (!t.stream) continue;  // still loading
    if (!step(t)) continue;
    if (t.ears) loudness(t, dt);
  }
  if (DevHost::perf_on) {
    double us = double(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    DevHost::perf_add("sounds", us);
  }
}

// ---- Chains ---------------------------------------------------------------------------------

std::string Sounds::bus_of(std::int64_t c) const {
  // An id without a chain, 0 included, plays straight into the World bus.
  return buses.count(c) ? "Fx" + std::to_string(c) : std::string(WORLD);
}

void Sounds::drop_bus(int bus) {
  Mixer& m = mix();
  // Bus 0 is the master and is never removed.
  if (bus <= 0 || bus >= m.bus_count()) return;
  std::string fallback = m.bus_index(WORLD) >= 0 ? WORLD : std::string(Mixer::MASTER);
  // Buses that feed this one are sent elsewhere before it goes. Only later indexes are searched,
  // since a bus sends to one before it.
  for (int i = bus + 1; i < m.bus_count(); ++i)
    if (m.bus_send(i) == bus) m.set_bus_send(i, fallback);
  // Chains that fed it feed "World" from now on.
  const std::string name = m.bus_name(bus);
  for (auto& [id, c] : buses)
    if (c.target != 0 && "Fx" + std::to_string(c.target) == name) c.target = 0;
  m.remove_bus(bus);
}

void Sounds::chain(const json& op) {
  std::optional<std::int64_t> id = whole(at(op, 1));
  std::optional<std::int64_t> target = whole(at(op, 2));
  if (!id || *id < 1 || *id > MOST_ID) {
    warn("SOUND an effect chain without a valid id is refused");
    return;
  }
  // An unknown or absent target becomes 0, the World bus.
  std::int64_t to = target && buses.count(*target) ? *target : 0;
  if (to == *id) {
    warn("SOUND an effect chain may not feed itself (chain " + std::to_string(*id) + ")");
    return;
  }
  // A chain may not feed a chain that (through others) feeds it.
  for (std::int64_t k = to, hops = 0; k != 0 && hops <= std::int64_t(buses.size()); ++hops) {
    if (k == *id) {
      warn("SOUND an effect chain may not feed itself through others (chain " + std::to_string(*id) + ")");
      return;
    }
    auto c = buses.find(k);
    // Follows the targets until it reaches World; the bound on hops ends the walk even if the
    // stored targets formed a ring.
    k = c == buses.end() ? 0 : c->second.target;
  }
  if (!buses.count(*id) && buses.size() >= MOST_CHAINS) {
    warn("SOUND too many effect chains; further ones are refused");
    return;
  }
  Mixer& m = mix();
  const std::string name = "Fx" + std::to_string(*id);
  const std::string target_bus = bus_of(to);
  if (auto c = buses.find(*id); c != buses.end()) {
    int here = m.bus_index(name);
    // A bus must come after the one it feeds. If the new target lies later, this bus is removed
    // and made again below; its new Chain has no kinds, so its effects are added anew.
    if (here >= 0 && here < m.bus_index(target_bus)) {
      drop_bus(here);
      buses.erase(c);
    }
  }
  if (!buses.count(*id)) {
    if (m.add_bus(name, target_bus) < 0) {
      warn("SOUND the mixer has no room for more effect chains");
      return;
    }
    buses[*id] = Chain{};
  }
  Chain& c = buses[*id];
  c.target = to;
  int bus = m.bus_index(name);
  if (m.bus_send(bus) != m.bus_index(target_bus)) m.set_bus_send(bus, target_bus);

  const json& list = at(op, 3);
  std::vector<std::string> kinds;
  std::vector<const json*> props;
  static const json none = json::object();
  if (list.is_array())
    for (const json& e : list) {
      if (kinds.size() >= 32) break;
      // An entry without a kind keeps its place as an empty name, for which effect() gives
      // nothing, so kinds, props and fx stay aligned by index.
      kinds.push_back(at(e, 0).is_string() ? e[0].get<std::string>() : "");
      props.push_back(at(e, 1).is_object() ? &e[1] : &none);
    }
  if (kinds != c.kinds) {
    m.clear_bus_effects(bus);
    c.kinds = kinds;
    c.fx.assign(kinds.size(), std::nullopt);
    for (std::size_t i = 0; i < kinds.size(); ++i)
      if ((c.fx[i] = effect(kinds[i], *props[i]))) m.add_bus_effect(bus, *c.fx[i]);
  }
  // Mixer slots count only the effects that exist: with an unknown kind between an equaliser and
  // an echo, the echo is entry 2 but slot 1.
  int slot = 0;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (!c.fx[i]) continue;
    if (auto e = effect(kinds[i], *props[i])) {
      c.fx[i] = e;
      m.set_bus_effect(bus, slot, *e);
    }
    ++slot;
  }
  // Voices sent to this chain before it existed play through it now: the mixer finds their
  // bus again by name.
}

// ---- The act "sound" ------------------------------------------------------------------------

void Sounds::ask(const json& link) {
  std::string file = name_of(link);
  if (file.empty()) {
    news(json::array({"sound", link, nullptr, ""}));
    return;
  }
  spawn(length(link, std::move(file)), this);
}

Task<void> Sounds::length(json link, std::string file) {
  std::shared_ptr<Sound> s;
  if (load)
    s = co_await load(file, false);
  else
    s = co_await Assets::audio(file, false);
  // Checked again after the wait: with no one left to tell, the answer is dropped.
  if (!vm && !tell) co_return;
  double len = s && s->rate > 0 ? double(s->frames()) / s->rate : 0;
  if (len > 0) {
    news(json::array({"sound", link, len}));
    co_return;
  }
  std::string why;
  if (reason) {
    why = reason(file);
  } else if (auto r = Store::missing.find("asset/" + file); r != Store::missing.end()) {
    why = r->second;
  }
  news(json::array({"sound", link, nullptr, why}));
}

// ---- Life -----------------------------------------------------------------------------------

void Sounds::enter_tree() {
  it = this;
  if (!listener)
    listener = []() -> std::optional<Vec3> {
      RenderServer* rs = Engine::render();
      const Camera* c = rs ? rs->viewport_camera(rs->main_viewport()) : nullptr;
      return c ? std::optional<Vec3>(c->transform.origin) : std::nullopt;
    };
  // Chain buses left from an earlier game go.
  Mixer& m = mix();
  // Runs backwards because removing a bus shifts the ones after it, and stops at 1 to spare the
  // master.
  for (int i = m.bus_count() - 1; i >= 1; --i)
    if (m.bus_name(i).rfind("Fx", 0) == 0) drop_bus(i);
}

void Sounds::ready() {
  Mixer& m = mix();
  int world = m.add_bus(WORLD);
  // The check keeps a second limiter from being added when the bus already has one in its first
  // slot.
  if (world >= 0 && m.bus_effect_kind(world, 0) != AudioEffect::Kind::limiter)
    m.add_bus_effect(world, {.kind = AudioEffect::Kind::limiter}, 0);
}

// Runs from exit_tree() and again from the destructor; the second time both maps are empty and
// nothing happens.
void Sounds::shut() {
  Mixer& m = mix();
  for (auto& [id, t] : all)
    if (t->player) m.stop(t->player);
  all.clear();
  for (auto& [id, c] : buses)
    if (int b = m.bus_index("Fx" + std::to_string(id)); b > 0) drop_bus(b);
  buses.clear();
}

void Sounds::exit_tree() {
  shut();
  if (it == this) it = nullptr;
}

// ---- Diagnostics ----------------------------------------------------------------------------

json Sounds::state() {
  json voices = json::array();
  for (auto& [id, t] : all) {
    double len = t->stream ? double(t->stream->frames()) / t->stream->rate : 0;
    double p = position(*t);
    if (len > 0 && t->loop) p = std::fmod(std::max(p, 0.0), len);
    voices.push_back({{"id", id},
                      {"file", t->file},
                      {"heard", std::round(t->heard * 10000) / 10000},
                      {"at", std::round(p * 100) / 100},
                      {"playing", t->player != 0},
                      {"space", t->space},
                      {"speed", t->speed},
                      {"loop", t->loop}});
  }
  json fx = json::array();
  for (auto& [id, c] : buses) fx.push_back(json::array({id, c.kinds, bus_of(c.target)}));
  return {{"voices", voices},       {"ms", cost()},       {"fx", fx},
          {"sounding", sounding()}, {"started", started}, {"own", json::array({own_steps, own_fx})},
          {"refused", refused}};
}

double Sounds::cost() {
  auto t0 = std::chrono::steady_clock::now();
  // A real step, not a dry run: asking for the cost, or for state(), may start or end voices and
  // send loudness news.
  update(0);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

Task<json> Sounds::record(double seconds, std::string file) {
  if (!std::isfinite(seconds) || seconds < 0) co_return json{{"error", "the length must be 0 seconds or more"}};
  seconds = std::min(seconds, recording::MOST_SECONDS);
  if (!file.empty()) {
    if (!recording::writable()) co_return json{{"error", "recording to a file is only in development builds"}};
    const std::string bad_name = recording::refuse_name(file);
    if (!bad_name.empty()) co_return json{{"error", bad_name}};
  }
  Mixer& m = mix();
  const int bus = m.bus_index(WORLD);
  if (bus < 0) co_return json{{"error", "there is no World bus"}};
  const int rate = m.rate();
  // One second more than asked for, so a wait that runs over still fits: 2 s at 48000 Hz makes
  // room for 144000.
  const auto room = std::size_t((seconds + 1) * rate);
  // The tap leaves the bus however this ends, also when the node goes while it waits.
  struct On {
    Mixer& m;
    std::shared_ptr<AudioTap> tap;
    ~On() { m.remove_tap(tap); }
  } on{m, std::make_shared<AudioTap>(room)};
  if (!m.add_tap(bus, on.tap)) co_return json{{"error", "the World bus takes no more recordings"}};
  if (wait)
    co_await wait(seconds);
  else if (tree())
    co_await tree()->wait(seconds);
  std::vector<float> lr;
  recording::drain(*on.tap, lr, room);
  json out = recording::summary(lr, rate);
  if (!file.empty()) {
    // A failed write does not lose the result: the summary is still returned, with the error
    // added.
    const std::string unwritten = recording::write(RECORD_DIR, file, lr);
    if (!unwritten.empty()) {
      log::warning("SOUND recording not written: " + unwritten);
      out["error"] = unwritten;
    }
  }
  co_return out;
}

}  // namespace kiv
