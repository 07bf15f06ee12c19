/*
 * Mixes playing sounds and live streams through a tree of buses into interleaved stereo floats.
 * The control methods check their arguments, keep their own list of buses for lookups and queue a
 * Command; mix, on the audio thread, applies the queue to State and then renders block by block.
 * Both bus lists change by the same rules and in the same order, so an index means the same bus on
 * either side. Ended carries the ids of finished players back the other way. The control methods
 * belong to one thread, since only the command queue is locked.
 */
#include "platform/mixer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <variant>

#include "platform/audio_tap.h"
#include "platform/mixer_fx.h"

namespace kiv {

namespace {

// Decibels to a linear factor: 0 gives 1, -20 gives 0.1. Minus infinity and NaN give silence, plus
// infinity gives 1.
float from_db(float db) { return std::isfinite(db) ? std::pow(10.0f, db / 20.0f) : (db > 0 ? 1.0f : 0.0f); }

// ---- Effects: small DSP kept per bus, per channel ----

struct Comb {
  std::vector<float> line;
  std::size_t at = 0;
  float store = 0;
  // Reads the sample stored line.size() calls ago before overwriting it. store is a one-pole
  // low-pass in the feedback path, so each round trip loses more treble as damp rises.
  float run(float in, float feedback, float damp) {
    float out = line[at];
    store = out * (1 - damp) + store * damp;
    line[at] = in + store * feedback;
    if (++at == line.size()) at = 0;
    return out;
  }
};

struct Allpass {
  std::vector<float> line;
  std::size_t at = 0;
  float run(float in) {
    float held = line[at];
    float out = held - in;
    line[at] = in + held * 0.5f;
    if (++at == line.size()) at = 0;
    return out;
  }
};

// Schroeder–Moorer reverb: four damped combs in parallel, two allpasses in series, per channel;
// the right channel's lines are a little longer so the two sides decorrelate.
struct Reverb {
  std::array<std::array<Comb, 4>, 2> combs;
  std::array<std::array<Allpass, 2>, 2> passes;
  float feedback, damp, wet, dry;
  // Delay lengths are set for 44100 Hz and scaled to the real rate: at 48000 the first comb gets
  // 1214 samples on the left and 1239 on the right. At least one sample is kept, because run
  // indexes the line unchecked.
  Reverb(const AudioEffect& e, int rate) {
    const double k = rate / 44100.0;
    const int comb_len[4] = {1116, 1188, 1277, 1356};
    const int pass_len[2] = {556, 441};
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < 4; ++i)
        combs[c][i].line.assign(std::size_t(std::max(1.0, (comb_len[i] + 23 * c) * k)), 0.0f);
      for (int i = 0; i < 2; ++i)
        passes[c][i].line.assign(std::size_t(std::max(1.0, (pass_len[i] + 23 * c) * k)), 0.0f);
    }
    tune(e);
  }
  float spread = 1;
  // Leaves the delay lines alone, so a tail in progress rings on under the new settings. Room 0 to
  // 1 becomes a feedback of 0.7 to 0.98; below 1 the echoes die away.
  void tune(const AudioEffect& e) {
    using mixer_fx::held;
    feedback = 0.7f + 0.28f * held(e.room, 0.0f, 1.0f, 0.5f);
    damp = 0.4f * held(e.damping, 0.0f, 1.0f, 0.5f);
    wet = held(e.wet, 0.0f, 1.0f, 0.3f);
    dry = held(e.dry, 0.0f, 1.0f, 1.0f);
    spread = held(e.spread, 0.0f, 1.0f, 1.0f);
  }
  void run(float* lr, int frames) {
    for (int f = 0; f < frames; ++f) {
      float in = (lr[2 * f] + lr[2 * f + 1]) * 0.015f;
      float tail[2];
      for (int c = 0; c < 2; ++c) {
        float s = 0;
        for (auto& comb : combs[c]) s += comb.run(in, feedback, damp);
        for (auto& pass : passes[c]) s = pass.run(s);
        tail[c] = s;
      }
      // Spread 1 keeps the sides' own tails; 0 gives both their mean.
      const float own = 0.5f + 0.5f * spread, other = 1 - own;
      // Both tails are finished before either output is written, as each side may take from the
      // other. Spread 0.5 gives 0.75 own and 0.25 other.
      for (int c = 0; c < 2; ++c) lr[2 * f + c] = lr[2 * f + c] * dry + (tail[c] * own + tail[1 - c] * other) * wet;
    }
  }
};

// Peaking biquads (the audio cookbook's form), one state per channel and band.
struct Equaliser {
  struct Band {
    float b0, b1, b2, a1, a2;
    std::array<std::array<float, 4>, 2> z{};  // x1, x2, y1, y2 per channel
  };
  std::vector<Band> bands;
  int rate;
  Equaliser(const AudioEffect& e, int r) : rate(r) { tune(e); }
  // New gains keep each band's filter state, so a retuned equaliser does not click.
  void tune(const AudioEffect& e) {
    std::vector<Band> old = std::move(bands);
    bands.clear();
    for (auto [freq, gain] : e.bands) {
      // A band at or above half the sample rate cannot be represented and is skipped, as is one
      // with a gain that is not finite.
      if (!(freq > 0 && freq < rate / 2.0f) || !std::isfinite(gain)) continue;
      // Half the gain in decibels, since the numerator and the denominator each bring in a factor
      // a: 6 dB gives 1.41 here and 2.0 at the band's centre. At 0 dB the b terms equal the a
      // terms and the sound passes unchanged.
      float a = std::pow(10.0f, std::clamp(gain, -40.0f, 40.0f) / 40.0f);
      float w = 2 * std::numbers::pi_v<float> * freq / float(rate);
      float alpha = std::sin(w) / (2 * 1.0f);  // Q = 1
      float a0 = 1 + alpha / a;
      Band b;
      b.b0 = (1 + alpha * a) / a0;
      b.b1 = -2 * std::cos(w) / a0;
      b.b2 = (1 - alpha * a) / a0;
      b.a1 = -2 * std::cos(w) / a0;
      b.a2 = (1 - alpha / a) / a0;
      if (bands.size() < old.size()) b.z = old[bands.size()].z;
      bands.push_back(b);
    }
  }
  void run(float* lr, int frames) {
    for (auto& b : bands)
      for (int f = 0; f < frames; ++f)
        for (int c = 0; c < 2; ++c) {
          auto& z = b.z[c];
          float x = lr[2 * f + c];
          float y = b.b0 * x + b.b1 * z[0] + b.b2 * z[1] - b.a1 * z[2] - b.a2 * z[3];
          // The older sample moves on before the newer one takes its place; the other order would
          // lose it.
          z[1] = z[0];
          z[0] = x;
          z[3] = z[2];
          z[2] = y;
          lr[2 * f + c] = y;
        }
  }
};

// A feed-forward peak compressor on the louder channel, both channels turned down alike.
// The limiter is the same with an infinite ratio, an instant attack and the ceiling as threshold.
struct Compressor {
  float threshold, ratio, attack, release, makeup;
  bool limit;
  float env = 0;  // the followed level, linear
  int rate_;
  Compressor(const AudioEffect& e, int rate, bool limiter) : limit(limiter), rate_(rate) { tune(e); }
  void tune(const AudioEffect& e) {
    const int rate = rate_;
    const bool limiter = limit;
    // The share of the old distance kept per sample: with 10 ms at 48000 Hz about 37 % is left
    // after 480 samples. A time of 0 gives 0, a jump straight to the peak.
    auto coeff = [rate](float ms) { return ms > 0 ? std::exp(-1.0f / (ms * 0.001f * rate)) : 0.0f; };
    threshold = from_db(limiter ? std::min(e.ceiling_db, 0.0f) : e.threshold_db);
    ratio = limiter ? INFINITY : std::max(1.0f, e.ratio);
    attack = limiter ? 0.0f : coeff(e.attack_ms);
    release = coeff(std::max(1.0f, limiter ? 50.0f : e.release_ms));
    makeup = limiter ? 1.0f : from_db(e.gain_db);
  }
  void run(float* lr, int frames) {
    for (int f = 0; f < frames; ++f) {
      float peak = std::max(std::abs(lr[2 * f]), std::abs(lr[2 * f + 1]));
      if (!std::isfinite(peak)) peak = 0, lr[2 * f] = lr[2 * f + 1] = 0;
      float k = peak > env ? attack : release;
      env = peak + (env - peak) * k;
      float level = std::max(env, limit ? peak : 0.0f);
      float gain = 1;
      if (level > threshold) {
        float over = level / threshold;
        // Above the threshold the excess in decibels is divided by the ratio. Threshold 0.1, level
        // 0.4 and ratio 2 give 0.1 * √4 = 0.2, so the gain is 0.5. An infinite ratio pins the
        // level to the threshold.
        float wanted = std::isinf(ratio) ? threshold : threshold * std::pow(over, 1 / ratio);
        gain = wanted / level;
      }
      gain *= makeup;
      lr[2 * f] *= gain;
      lr[2 * f + 1] *= gain;
      if (limit) {
        lr[2 * f] = std::clamp(lr[2 * f], -threshold, threshold);
        lr[2 * f + 1] = std::clamp(lr[2 * f + 1], -threshold, threshold);
      }
    }
  }
};

using Effect = std::variant<Reverb, Equaliser, Compressor, mixer_fx::Delay, mixer_fx::Distortion, mixer_fx::Chorus,
                            mixer_fx::PitchShift>;

Effect make_effect(const AudioEffect& e, int rate) {
  switch (e.kind) {
    case AudioEffect::Kind::reverb:
      return Reverb(e, rate);
    case AudioEffect::Kind::equaliser:
      return Equaliser(e, rate);
    case AudioEffect::Kind::compressor:
      return Compressor(e, rate, false);
    case AudioEffect::Kind::limiter:
      break;
    case AudioEffect::Kind::delay:
      return mixer_fx::Delay(e, rate);
    case AudioEffect::Kind::distortion:
      return mixer_fx::Distortion(e);
    case AudioEffect::Kind::chorus:
      return mixer_fx::Chorus(e, rate);
    case AudioEffect::Kind::pitch_shift:
      return mixer_fx::PitchShift(e, rate);
  }
  return Compressor(e, rate, true);
}

}  // namespace

// ---- The ring of stereo frames ----

AudioStream::AudioStream(std::size_t frames)
    : ring_((std::max<std::size_t>(frames, 1) + 1) * 2), capacity_(std::max<std::size_t>(frames, 1) + 1) {}

// The writer's side of a ring with one writer and one reader. One slot stays empty so that full
// and empty differ: with 5 slots, head 3 and tail 1, two frames are queued and room is (1 + 5 - 3
// - 1) % 5 = 2. Frames that do not fit are not taken; the answer tells how many were.
std::size_t AudioStream::push(const float* stereo, std::size_t frames) {
  std::size_t head = head_.load(std::memory_order_relaxed);
  std::size_t tail = tail_.load(std::memory_order_acquire);
  std::size_t room = (tail + capacity_ - head - 1) % capacity_;
  std::size_t n = std::min(room, frames);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t at = (head + i) % capacity_;
    ring_[2 * at] = stereo[2 * i];
    ring_[2 * at + 1] = stereo[2 * i + 1];
  }
  // Release order makes the samples visible before the new head; pull's acquire load pairs with
  // it.
  head_.store((head + n) % capacity_, std::memory_order_release);
  return n;
}

std::size_t AudioStream::pull(float* stereo, std::size_t frames) {
  std::size_t tail = tail_.load(std::memory_order_relaxed);
  std::size_t head = head_.load(std::memory_order_acquire);
  std::size_t have = (head + capacity_ - tail) % capacity_;
  std::size_t n = std::min(have, frames);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t at = (tail + i) % capacity_;
    stereo[2 * i] = ring_[2 * at];
    stereo[2 * i + 1] = ring_[2 * at + 1];
  }
  tail_.store((tail + n) % capacity_, std::memory_order_release);
  // Counts the start of a gap, not each call within it: fed_ is true only after a pull that was
  // filled in full.
  if (n < frames && fed_) underruns_.fetch_add(1, std::memory_order_relaxed);
  fed_ = n == frames && n > 0;
  return n;
}

std::size_t AudioStream::queued() const {
  std::size_t head = head_.load(std::memory_order_acquire), tail = tail_.load(std::memory_order_acquire);
  return (head + capacity_ - tail) % capacity_;
}

// ---- The audio thread's state ----

struct Mixer::Ended {
  // Ids of players that ended on the audio thread, for the main thread to collect: a ring with
  // one writer (the audio thread) and one reader (the main thread).
  static constexpr std::size_t N = 4096;
  std::array<int, N> ids{};
  std::atomic<std::size_t> head{0}, tail{0};
  void push(int id) {
    std::size_t h = head.load(std::memory_order_relaxed);
    if ((h + 1) % N == tail.load(std::memory_order_acquire)) return;  // full: the reader is far behind
    ids[h] = id;
    head.store((h + 1) % N, std::memory_order_release);
  }
  // The main thread's set of players not yet known to have ended.
  std::set<int> live;
  void collect() {
    std::size_t t = tail.load(std::memory_order_relaxed);
    while (t != head.load(std::memory_order_acquire)) {
      live.erase(ids[t]);
      t = (t + 1) % N;
    }
    // Frees the slots only after their ids were read, so push cannot overwrite one too soon.
    tail.store(t, std::memory_order_release);
  }
};

// Touched by mix alone once the constructor is done, so rendering needs no lock.
struct Mixer::State {
  struct Bus {
    std::string name;
    int send = 0;
    float gain = 1;
    bool mute = false;
    std::vector<Effect> effects;
    std::vector<std::shared_ptr<AudioTap>> taps;
    std::vector<float> buf;
  };
  struct Player {
    int id = 0;
    std::shared_ptr<const Sound> sound;
    std::shared_ptr<AudioStream> stream;
    PlayerOptions o;
    int bus = 0;
    double at = 0;  // position in source frames
    float gain = 1;
    bool paused = false;
  };
  std::vector<Bus> buses;
  std::vector<Player> players;
  std::array<float, 3> listener{0, 0, 0}, right{1, 0, 0};
  std::vector<float> scratch;
  std::shared_ptr<Ended> ended;
  Compressor master_limit{AudioEffect{}, RATE, true};
  // Each player's bus index from its bus name (or fallback), after the buses changed.
  void rebind() {
    auto find = [this](const std::string& name) {
      for (std::size_t i = 0; i < buses.size(); ++i)
        if (buses[i].name == name) return int(i);
      return -1;
    };
    for (auto& p : players) {
      int i = find(p.o.bus);
      if (i < 0) i = find(p.o.fallback);
      // With neither name found the player goes to Master, bus 0. The names stay in o, so a bus
      // added later under the wanted name takes the player back.
      p.bus = std::max(i, 0);
    }
  }
};

// One change on its way to the audio thread; kind decides which fields count. at is a place in the
// effect list, or the new target for send. a is a position, or for range the unit size and the
// greatest distance. For the kind bus, index is the bus it sends to.
struct Mixer::Command {
  enum Kind : std::uint8_t {
    bus,
    volume,
    mute,
    effect,
    play,
    stop,
    position,
    player_volume,
    listener,
    tune,
    clear,
    send,
    remove,
    pitch,
    pause,
    player_bus,
    range,
    add_tap,
    remove_tap
  };
  explicit Command(Kind k) : kind(k) {}
  Kind kind;
  int index = 0;  // bus or player id
  float value = 0;
  AudioEffect fx;
  int at = -1;
  State::Player player;
  std::array<float, 3> a{}, b{};
  std::string name;
  std::shared_ptr<AudioTap> tap;
};

// Master is bus 0 on both sides from the start, written directly since mix has not run yet. The
// limiter is made again because its time constants depend on the real rate.
Mixer::Mixer(int rate)
    : rate_(rate > 0 ? rate : RATE), state_(std::make_unique<State>()), ended_(std::make_shared<Ended>()) {
  state_->ended = ended_;
  state_->master_limit = Compressor(AudioEffect{}, rate_, true);
  buses_.push_back({std::string(MASTER), 0, 0, false, {}, {}});
  state_->buses.push_back({});
  state_->buses.back().name = std::string(MASTER);
}

Mixer::~Mixer() = default;

void Mixer::post(Command c) {
  std::lock_guard lock(commands_mutex_);
  commands_.push_back(std::move(c));
}

// A name already in use answers that bus and leaves its send as it is. A new bus comes last, so
// its target always has a lower index, as mix requires; an unknown target becomes Master. Answers
// -1 when the bus limit is reached.
int Mixer::add_bus(std::string_view name, std::string_view send) {
  if (int i = bus_index(name); i >= 0) return i;
  if (bus_count() >= MOST_BUSES) return -1;
  int to = bus_index(send);
  if (to < 0) to = 0;
  buses_.push_back({std::string(name), to, 0, false, {}, {}});
  Command c(Command::bus);
  c.index = to;
  c.name = std::string(name);
  post(std::move(c));
  return bus_count() - 1;
}

int Mixer::bus_index(std::string_view name) const {
  for (std::size_t i = 0; i < buses_.size(); ++i)
    if (buses_[i].name == name) return static_cast<int>(i);
  return -1;
}

std::string Mixer::bus_name(int bus) const {
  return bus >= 0 && bus < bus_count() ? buses_[std::size_t(bus)].name : std::string();
}

void Mixer::set_bus_volume_db(int bus, float db) {
  if (bus < 0 || bus >= bus_count()) return;
  if (std::isnan(db)) db = 0;
  db = std::clamp(db, -200.0f, 24.0f);  // no value turns a bus into a loudspeaker's end
  buses_[std::size_t(bus)].db = db;
  Command c(Command::volume);
  c.index = bus;
  c.value = db;
  post(std::move(c));
}

float Mixer::bus_volume_db(int bus) const {
  return bus >= 0 && bus < bus_count() ? buses_[std::size_t(bus)].db : 0;
}

void Mixer::set_bus_mute(int bus, bool mute) {
  if (bus < 0 || bus >= bus_count()) return;
  buses_[std::size_t(bus)].mute = mute;
  Command c(Command::mute);
  c.index = bus;
  c.value = mute ? 1 : 0;
  post(std::move(c));
}

bool Mixer::bus_mute(int bus) const { return bus >= 0 && bus < bus_count() && buses_[std::size_t(bus)].mute; }

void Mixer::add_bus_effect(int bus, const AudioEffect& effect, int at) {
  if (bus < 0 || bus >= bus_count()) return;
  auto& kinds = buses_[std::size_t(bus)].effects;
  // Only the kind is kept here, for lookups. A place outside the list means the end; mix repeats
  // this rule, which keeps effect indexes equal on both sides.
  kinds.insert(at < 0 || at > int(kinds.size()) ? kinds.end() : kinds.begin() + at, effect.kind);
  Command c(Command::effect);
  c.index = bus;
  c.fx = effect;
  c.at = at;
  post(std::move(c));
}

int Mixer::bus_effect_count(int bus) const {
  return bus >= 0 && bus < bus_count() ? int(buses_[std::size_t(bus)].effects.size()) : 0;
}

std::optional<AudioEffect::Kind> Mixer::bus_effect_kind(int bus, int index) const {
  if (bus < 0 || bus >= bus_count()) return std::nullopt;
  const auto& kinds = buses_[std::size_t(bus)].effects;
  if (index < 0 || index >= int(kinds.size())) return std::nullopt;
  return kinds[std::size_t(index)];
}

void Mixer::set_bus_effect(int bus, int index, const AudioEffect& effect) {
  // A wrong bus or index gives nullopt, which equals no kind, so this one test rejects bad indexes
  // and a change of kind alike. Retuning then works on the effect in place instead of building a
  // new one.
  if (bus_effect_kind(bus, index) != effect.kind) return;
  Command c(Command::tune);
  c.index = bus;
  c.at = index;
  c.fx = effect;
  post(std::move(c));
}

void Mixer::clear_bus_effects(int bus) {
  if (bus < 0 || bus >= bus_count()) return;
  buses_[std::size_t(bus)].effects.clear();
  Command c(Command::clear);
  c.index = bus;
  post(std::move(c));
}

int Mixer::bus_send(int bus) const { return bus > 0 && bus < bus_count() ? buses_[std::size_t(bus)].send : 0; }

bool Mixer::set_bus_send(int bus, std::string_view send) {
  int to = bus_index(send);
  // Master sends nowhere, and the target must come before the bus: bus 2 may send to 0 or 1, not
  // to 3. This rules out cycles and lets one pass from last to first mix everything.
  if (bus <= 0 || bus >= bus_count() || to < 0 || to >= bus) return false;
  buses_[std::size_t(bus)].send = to;
  Command c(Command::send);
  c.index = bus;
  c.at = to;
  post(std::move(c));
  return true;
}

// Later buses move down by one, so indexes held by callers must be looked up again. Removing bus 1
// turns a send to 1 into 0 and a send to 2 into 1. Master cannot be removed.
void Mixer::remove_bus(int bus) {
  if (bus <= 0 || bus >= bus_count()) return;
  buses_.erase(buses_.begin() + bus);
  for (auto& b : buses_)
    if (b.send == bus)
      b.send = 0;
    else if (b.send > bus)
      --b.send;
  Command c(Command::remove);
  c.index = bus;
  post(std::move(c));
}

// A tap sits on one bus at a time, so it is searched for on all of them first. This side keeps the
// bare pointer for comparison only; the command carries the shared one.
bool Mixer::add_tap(int bus, std::shared_ptr<AudioTap> tap) {
  if (!tap || bus < 0 || bus >= bus_count()) return false;
  for (const auto& b : buses_)
    if (std::find(b.taps.begin(), b.taps.end(), tap.get()) != b.taps.end()) return false;
  auto& taps = buses_[std::size_t(bus)].taps;
  if (taps.size() >= MOST_TAPS) return false;
  taps.push_back(tap.get());
  Command c(Command::add_tap);
  c.index = bus;
  c.tap = std::move(tap);
  post(std::move(c));
  return true;
}

void Mixer::remove_tap(const std::shared_ptr<AudioTap>& tap) {
  if (!tap) return;
  for (auto& b : buses_) std::erase(b.taps, tap.get());
  Command c(Command::remove_tap);
  c.tap = tap;
  post(std::move(c));
}

int Mixer::play(std::shared_ptr<const Sound> sound, const PlayerOptions& options) {
  // mix reads at least one channel and one frame and steps by the rate, so a sound without them is
  // refused with 0.
  if (!sound || sound->channels < 1 || sound->rate <= 0 || sound->frames() == 0) return 0;
  int id = next_player_++;
  Command c(Command::play);
  c.player.id = id;
  c.player.sound = std::move(sound);
  c.player.o = options;
  c.player.bus = bus_index(options.bus);
  if (c.player.bus < 0) c.player.bus = std::max(0, bus_index(options.fallback));
  c.player.gain = from_db(std::isnan(options.volume_db) ? 0.0f : std::clamp(options.volume_db, -200.0f, 24.0f));
  float pitch = c.player.o.pitch;
  c.player.o.pitch = std::isnan(pitch) || pitch <= 0 ? 1.0f : std::clamp(pitch, 0.01f, 100.0f);
  // The start, in source frames; a broken or negative one is the beginning.
  const float start = options.start;
  c.player.at = std::isfinite(start) && start > 0 ? double(start) * c.player.sound->rate : 0.0;
  const auto total = double(c.player.sound->frames());
  // A start past the end wraps round when the options loop; otherwise it becomes the end, where
  // mix finishes the player unless the sound itself loops.
  if (c.player.at >= total) c.player.at = options.loop ? std::fmod(c.player.at, total) : total;
  // Live from now on, so ended answers false even before mix has seen the command.
  ended_->live.insert(id);
  post(std::move(c));
  return id;
}

int Mixer::play_stream(std::shared_ptr<AudioStream> stream, std::string_view bus, float volume_db) {
  if (!stream) return 0;
  int id = next_player_++;
  Command c(Command::play);
  c.player.id = id;
  c.player.stream = std::move(stream);
  c.player.bus = std::max(0, bus_index(bus));
  c.player.gain = from_db(std::clamp(volume_db, -200.0f, 24.0f));
  ended_->live.insert(id);
  post(std::move(c));
  return id;
}

int Mixer::play_stream(std::shared_ptr<AudioStream> stream, const PlayerOptions& options) {
  if (!stream) return 0;
  int id = next_player_++;
  Command c(Command::play);
  c.player.id = id;
  c.player.stream = std::move(stream);
  c.player.o = options;
  // mix copies a stream's frames one for one, so pitch and loop have no meaning for it.
  c.player.o.pitch = 1;
  c.player.o.loop = false;
  c.player.bus = std::max(0, bus_index(options.bus));
  c.player.gain = from_db(std::isnan(options.volume_db) ? 0.0f : std::clamp(options.volume_db, -200.0f, 24.0f));
  ended_->live.insert(id);
  post(std::move(c));
  return id;
}

// The player counts as ended only after a later mix has dropped it and sent its id back.
void Mixer::stop(int player) {
  Command c(Command::stop);
  c.index = player;
  post(std::move(c));
}

void Mixer::set_position(int player, std::array<float, 3> position) {
  Command c(Command::position);
  c.index = player;
  c.a = position;
  post(std::move(c));
}

void Mixer::set_volume_db(int player, float db) {
  Command c(Command::player_volume);
  c.index = player;
  c.value = std::isnan(db) ? 0 : std::clamp(db, -200.0f, 24.0f);
  post(std::move(c));
}

void Mixer::set_pitch(int player, float pitch) {
  Command c(Command::pitch);
  c.index = player;
  c.value = std::isnan(pitch) || pitch <= 0 ? 1.0f : std::clamp(pitch, 0.01f, 100.0f);
  post(std::move(c));
}

void Mixer::set_paused(int player, bool paused) {
  Command c(Command::pause);
  c.index = player;
  c.value = paused ? 1 : 0;
  post(std::move(c));
}

void Mixer::set_player_bus(int player, std::string_view bus) {
  Command c(Command::player_bus);
  c.index = player;
  c.name = std::string(bus);
  post(std::move(c));
}

void Mixer::set_range(int player, float unit_size, float max_distance) {
  Command c(Command::range);
  c.index = player;
  c.a = {unit_size, max_distance, 0};
  post(std::move(c));
}

bool Mixer::ended(int player) const {
  // Takes in the finished ids first. live has no lock, so this belongs to the thread that starts
  // players. An id never handed out counts as ended.
  ended_->collect();
  return ended_->live.count(player) == 0;
}

void Mixer::set_listener(std::array<float, 3> position, std::array<float, 3> right) {
  Command c(Command::listener);
  c.a = position;
  c.b = right;
  post(std::move(c));
}

void Mixer::mix(float* out, int frames) {
  State& s = *state_;
  {
    // The audio thread must not wait: if a command is being posted just now, the queue stays for
    // the next call and this one plays on with the state it has.
    std::unique_lock lock(commands_mutex_, std::try_to_lock);
    if (lock.owns_lock()) {
      for (Command& c : commands_) {
        // The player the command names, if it is still there.
        auto with_player = [&](auto&& f) {
          for (auto& p : s.players)
            if (p.id == c.index) f(p);
        };
        switch (c.kind) {
          case Command::bus:
            s.buses.push_back({});
            s.buses.back().send = c.index;
            s.buses.back().name = std::move(c.name);
            s.rebind();
            break;
          case Command::tune:
            if (c.index < int(s.buses.size())) {
              auto& fx = s.buses[std::size_t(c.index)].effects;
              if (c.at >= 0 && c.at < int(fx.size()))
                std::visit([&](auto& e) { e.tune(c.fx); }, fx[std::size_t(c.at)]);
            }
            break;
          case Command::clear:
            if (c.index < int(s.buses.size())) s.buses[std::size_t(c.index)].effects.clear();
            break;
          case Command::send:
            if (c.index > 0 && c.index < int(s.buses.size()) && c.at < c.index)
              s.buses[std::size_t(c.index)].send = c.at;
            break;
          case Command::remove:
            if (c.index > 0 && c.index < int(s.buses.size())) {
              // Must renumber exactly as remove_bus does, and then rebind, since players hold bus
              // indexes too.
              s.buses.erase(s.buses.begin() + c.index);
              for (auto& b : s.buses)
                if (b.send == c.index)
                  b.send = 0;
                else if (b.send > c.index)
                  --b.send;
              s.rebind();
            }
            break;
          case Command::pitch:
            with_player([&](auto& p) { p.o.pitch = c.value; });
            break;
          case Command::pause:
            with_player([&](auto& p) { p.paused = c.value != 0; });
            break;
          case Command::range:
            with_player([&](auto& p) { p.o.unit_size = c.a[0], p.o.max_distance = c.a[1]; });
            break;
          case Command::player_bus:
            with_player([&](auto& p) {
              p.o.bus = c.name;
              s.rebind();
            });
            break;
          case Command::volume:
            if (c.index < int(s.buses.size())) s.buses[std::size_t(c.index)].gain = from_db(c.value);
            break;
          case Command::mute:
            if (c.index < int(s.buses.size())) s.buses[std::size_t(c.index)].mute = c.value != 0;
            break;
          case Command::effect:
            if (c.index < int(s.buses.size())) {
              auto& fx = s.buses[std::size_t(c.index)].effects;
              auto at = c.at < 0 || c.at > int(fx.size()) ? fx.end() : fx.begin() + c.at;
              fx.insert(at, make_effect(c.fx, rate_));
            }
            break;
          case Command::play:
            s.players.push_back(std::move(c.player));
            break;
          case Command::stop:
            // Without a source the player is dropped at the end of the first block below.
            with_player([&](auto& p) { p.sound.reset(), p.stream.reset(); });
            break;
          case Command::position:
            with_player([&](auto& p) { p.o.position = c.a; });
            break;
          case Command::player_volume:
            with_player([&](auto& p) { p.gain = from_db(c.value); });
            break;
          case Command::listener:
            s.listener = c.a;
            s.right = c.b;
            break;
          case Command::add_tap:
            if (c.index < int(s.buses.size())) s.buses[std::size_t(c.index)].taps.push_back(std::move(c.tap));
            break;
          case Command::remove_tap:
            for (auto& b : s.buses) std::erase(b.taps, c.tap);
            break;
        }
      }
      commands_.clear();
    }
  }
  while (frames > 0) {
    int n = std::min(frames, BLOCK);
    const std::size_t len = std::size_t(n) * 2;
    for (auto& b : s.buses) b.buf.assign(len, 0.0f);
    if (s.scratch.size() < len) s.scratch.resize(len);
    // The players.
    for (auto& p : s.players) {
      // A paused player keeps its place; a paused stream is not pulled, so its ring may fill up.
      if ((!p.sound && !p.stream) || p.paused) continue;
      float* bus = s.buses[std::size_t(std::min<int>(p.bus, int(s.buses.size()) - 1))].buf.data();
      float gl = p.gain, gr = p.gain;
      if (p.o.positional) {
        float d[3] = {p.o.position[0] - s.listener[0], p.o.position[1] - s.listener[1],
                      p.o.position[2] - s.listener[2]};
        float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Full volume up to unit_size, then falling with distance: size 10 at distance 20 gives
        // 0.5. Past max_distance it is silent. Without attenuate a finite distance plays no part,
        // but panning still does.
        float roll = !std::isfinite(dist)                    ? 0.0f
                     : !p.o.attenuate                        ? 1.0f
                     : dist > p.o.max_distance               ? 0.0f
                     : dist <= p.o.unit_size                 ? 1.0f
                                                             : p.o.unit_size / dist;
        float side = dist > 1e-4f ? (d[0] * s.right[0] + d[1] * s.right[1] + d[2] * s.right[2]) / dist : 0.0f;
        side = std::isfinite(side) ? std::clamp(side, -1.0f, 1.0f) : 0.0f;
        // Equal-power panning.
        float angle = (side + 1) * std::numbers::pi_v<float> / 4;
        // √2 brings the centre back to 1: at π/4 both sides get 0.707 * 1.414. Fully right gives 0
        // and 1.41.
        gl *= roll * std::cos(angle) * std::numbers::sqrt2_v<float>;
        gr *= roll * std::sin(angle) * std::numbers::sqrt2_v<float>;
      }
      if (p.stream) {
        std::size_t got = p.stream->pull(s.scratch.data(), std::size_t(n));
        // A stream that runs dry adds silence for the rest of the block and plays on; only stop
        // ends it.
        for (std::size_t f = 0; f < got; ++f) {
          bus[2 * f] += s.scratch[2 * f] * gl;
          bus[2 * f + 1] += s.scratch[2 * f + 1] * gr;
        }
        continue;
      }
      const Sound& snd = *p.sound;
      const std::int64_t total = snd.frames();
      const int ch = snd.channels;
      // A loop end that is outside the sound or not after its begin means the sound's end, and a
      // begin that is negative or not before the end means frame 0, so the loop is never empty.
      std::int64_t loop_end = snd.loop_end > snd.loop_begin && snd.loop_end <= total ? snd.loop_end : total;
      std::int64_t loop_begin = loop_end > snd.loop_begin && snd.loop_begin >= 0 ? snd.loop_begin : 0;
      const bool loops = p.o.loop || snd.loop;
      // Source frames per output frame: a 22050 Hz sound at 44100 Hz output moves by 0.5, at pitch
      // 2 by 1.
      const double step = double(snd.rate) / rate_ * p.o.pitch;
      constexpr float k = 1.0f / 32768.0f;
      for (int f = 0; f < n; ++f) {
        // fmod rather than one subtraction, as a fast pitch may pass several loop lengths in a
        // step. With a loop from 100 to 500, 501.5 becomes 100 + 401.5 % 400 = 101.5.
        if (loops && p.at >= double(loop_end))
          p.at = double(loop_begin) +
                 std::fmod(p.at - loop_begin, double(std::max<std::int64_t>(1, loop_end - loop_begin)));
        if (p.at >= double(total)) {
          p.sound.reset();
          break;
        }
        auto i = std::int64_t(p.at);
        float t = float(p.at - double(i));
        // The next frame, for blending. After the last one comes the loop's begin, or without a
        // loop the same frame again, so the read stays inside the samples.
        std::int64_t j = i + 1 < total ? i + 1 : (loops ? loop_begin : i);
        auto sample = [&](std::int64_t frame, int c) {
          return snd.samples[std::size_t(frame * ch + std::min(c, ch - 1))] * k;
        };
        float l = sample(i, 0) + (sample(j, 0) - sample(i, 0)) * t;
        float r = ch == 1 ? l : sample(i, 1) + (sample(j, 1) - sample(i, 1)) * t;
        bus[2 * f] += l * gl;
        bus[2 * f + 1] += r * gr;
        p.at += step;
      }
    }
    // Players that ended are told and dropped (the last reference to a sound may go here).
    std::erase_if(s.players, [&](const State::Player& p) {
      if (p.sound || p.stream) return false;
      s.ended->push(p.id);
      return true;
    });
    // Buses from the last to the first, each into its send; Master last.
    for (std::size_t i = s.buses.size(); i-- > 0;) {
      auto& b = s.buses[i];
      // Taps hear the bus after its effects but before volume and mute. Effects run on while
      // muted, so their tails are in step when the sound comes back.
      for (auto& fx : b.effects) std::visit([&](auto& e) { e.run(b.buf.data(), n); }, fx);
      for (auto& tap : b.taps) tap->feed(b.buf.data(), std::size_t(n));
      float g = b.mute ? 0.0f : b.gain;
      for (float& x : b.buf) x *= g;
      if (i == 0) break;
      // The target is still to come in this pass, so its effects take in what is added here.
      std::size_t to = b.send >= 0 && std::size_t(b.send) < i ? std::size_t(b.send) : 0;
      float* dst = s.buses[to].buf.data();
      for (std::size_t k2 = 0; k2 < len; ++k2) dst[k2] += b.buf[k2];
    }
    float* master = s.buses[0].buf.data();
    // Last of all, after Master's own volume, so that raised bus gains meet the ceiling too.
    s.master_limit.run(master, n);
    std::copy(master, master + len, out);
    out += len;
    frames -= n;
  }
}

}  // namespace kiv
