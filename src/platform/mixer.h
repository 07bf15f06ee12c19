#pragma once
// The sound mixer: named buses with volume, mute and effects, each sending into an earlier bus
// and all of them ending in bus 0, "Master", whose output passes a limiter; players of decoded
// sounds, plain or placed in the world around a listener; and generated streams.
//
// Threads: the main thread owns the description (buses, players, listener) and changes it
// through the calls below, which only append commands to a queue under a brief lock. The audio
// thread calls `mix`, which takes the queued commands only when the lock is free at once
// (try_lock) and otherwise mixes with what it has, so it never waits for the main thread. The
// only state the audio thread hands back is a player's end, through an atomic flag, and what a
// bus mixed, through the rings of its capture taps.
//
// The mixer works at one rate (48 kHz by default) and in stereo floats. Sounds of other rates
// are resampled by linear interpolation as they play, which also gives pitch changes.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sound_decoder.h"

namespace kiv {

class AudioTap;

// One bus effect, in the platform's terms: levels in decibels, times in milliseconds.
struct AudioEffect {
  enum class Kind : std::uint8_t { reverb, equaliser, compressor, limiter, delay, distortion, chorus, pitch_shift };
  Kind kind = Kind::limiter;
  // Reverb: room size and damping 0 … 1, wet and dry mix 0 … 1.
  float room = 0.5f, damping = 0.5f, wet = 0.3f, dry = 1.0f;
  // Equaliser: peaking bands at these frequencies (Hz) with these gains (dB).
  std::vector<std::pair<float, float>> bands;
  // Compressor: above the threshold the level grows by 1/ratio; then the make-up gain.
  float threshold_db = -12.0f, ratio = 4.0f, attack_ms = 10.0f, release_ms = 100.0f, gain_db = 0.0f;
  // Limiter: the output never goes above the ceiling.
  float ceiling_db = -0.3f;
  // Reverb: how far apart the two sides' tails are, 0 (the same) … 1.
  float spread = 1.0f;
  // Delay: one tap this far behind (at most 1.5 s) at this level, fed back with this linear
  // gain (0 … 0.98, 0 for none) through a low-pass; the dry signal is `dry`.
  float delay_ms = 1000.0f, tap_db = 0.0f, feedback = 0.0f, lowpass_hz = 16000.0f;
  // Distortion: drive 0 … 1, then `gain_db`.
  float drive = 0.0f;
  // Chorus: `voices` (1 … 3) read at chorus_ms + k × step_ms behind, swept by depth_ms at
  // rate_hz; mixed as `wet` over `dry`.
  int voices = 3;
  float depth_ms = 1.8f, rate_hz = 0.5f, chorus_ms = 12.0f, step_ms = 6.0f;
  // Pitch shift: the factor, 0.5 … 2.
  float pitch = 1.0f;
};

// A sound stream the caller fills as it plays: a single-producer, single-consumer ring of
// stereo frames. The main thread (or any one thread) pushes; the audio thread pulls. Neither
// side ever waits: a full ring takes fewer frames, an empty one plays silence.
class AudioStream {
 public:
  explicit AudioStream(std::size_t frames = 48000);
  // Interleaved stereo frames; answers how many frames went in.
  std::size_t push(const float* stereo, std::size_t frames);
  std::size_t pull(float* stereo, std::size_t frames);
  std::size_t queued() const;
  // How often the ring ran dry while playing: a pull that found fewer frames than it asked for
  // right after one that found them all. Any thread.
  std::size_t underruns() const { return underruns_.load(std::memory_order_relaxed); }

 private:
  std::vector<float> ring_;
  std::atomic<std::size_t> underruns_{0};
  bool fed_ = false;  // the last pull found all it asked for (the puller's own)
  std::size_t capacity_;  // frames
  std::atomic<std::size_t> head_{0}, tail_{0};
};

struct PlayerOptions {
  std::string bus = "Master";  // an unknown bus plays on Master
  float volume_db = 0.0f;
  float pitch = 1.0f;  // 2 is an octave up and twice as fast
  bool loop = false;
  // Positional players are heard from the listener: their gain falls off with distance
  // (unit_size / distance beyond unit_size, silent beyond max_distance) and they are panned
  // by their side of the listener.
  bool positional = false;
  std::array<float, 3> position{0, 0, 0};
  float unit_size = 10.0f;
  float max_distance = 500.0f;
  // A positional player whose caller works out its distance gain itself: only panned.
  bool attenuate = true;
  // Where to start, in seconds into the sound (a looping sound wraps it).
  float start = 0.0f;
  // The bus it plays through while `bus` does not exist (Master when that does not either).
  std::string fallback = "Master";
};

class Mixer {
 public:
  static constexpr int RATE = 48000;
  // The bus that every chain ends in.
  static constexpr std::string_view MASTER = "Master";
  // The largest block `mix` does in one step (longer calls are split).
  static constexpr int BLOCK = 512;

  explicit Mixer(int rate = RATE);
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;
  int rate() const { return rate_; }

  // ---- Buses (main thread) ----
  // Appends a bus sending into `send` (Master when unknown or not earlier in the list); answers
  // its index, or the existing index when a bus of that name exists.
  int add_bus(std::string_view name, std::string_view send = MASTER);
  int bus_index(std::string_view name) const;  // -1 when none
  int bus_count() const { return static_cast<int>(buses_.size()); }
  std::string bus_name(int bus) const;
  void set_bus_volume_db(int bus, float db);
  float bus_volume_db(int bus) const;
  void set_bus_mute(int bus, bool mute);
  bool bus_mute(int bus) const;
  void add_bus_effect(int bus, const AudioEffect& effect, int at = -1);  // -1: at the end
  int bus_effect_count(int bus) const;
  // The kind of the bus's effect at `index` (in list order); none beyond the list.
  std::optional<AudioEffect::Kind> bus_effect_kind(int bus, int index) const;
  // New parameters for the effect at `index`, which keeps its state (tails, envelopes); an
  // effect of another kind is left alone.
  void set_bus_effect(int bus, int index, const AudioEffect& effect);
  void clear_bus_effects(int bus);
  // The bus it sends into.
  int bus_send(int bus) const;
  // Points the bus at `send`, which must come before it; false (and unchanged) otherwise.
  bool set_bus_send(int bus, std::string_view send);
  // Removes a bus other than Master. Buses that sent into it send into Master; later buses move
  // down one index; players on it play through their fallback until a bus of its name exists.
  void remove_bus(int bus);
  // More buses are refused (add_bus answers -1).
  static constexpr int MOST_BUSES = 256;

  // ---- Capture taps (main thread; see audio_tap.h) ----
  // From the next mix on, what the bus mixes (after its effects, before its volume and mute)
  // is copied into the tap. False for an unknown bus, a tap already on a bus, or a bus that
  // holds MOST_TAPS. Removing the bus removes its taps.
  bool add_tap(int bus, std::shared_ptr<AudioTap> tap);
  void remove_tap(const std::shared_ptr<AudioTap>& tap);
  static constexpr std::size_t MOST_TAPS = 4;

  // ---- Players (main thread) ----
  // Answers the player's id (never 0).
  int play(std::shared_ptr<const Sound> sound, const PlayerOptions& options = {});
  int play_stream(std::shared_ptr<AudioStream> stream, std::string_view bus = MASTER, float volume_db = 0);
  // A stream with a sound player's bus, volume and placement; pitch and looping do not apply.
  int play_stream(std::shared_ptr<AudioStream> stream, const PlayerOptions& options);
  void stop(int player);
  void set_position(int player, std::array<float, 3> position);
  void set_volume_db(int player, float db);
  // Speed and pitch together (clamped to 0.01 … 100; not a number is 1).
  void set_pitch(int player, float pitch);
  // A paused player keeps its place and plays nothing.
  void set_paused(int player, bool paused);
  void set_player_bus(int player, std::string_view bus);
  // A positional player's fall-off distances (see PlayerOptions).
  void set_range(int player, float unit_size, float max_distance);
  // The player has ended (its sound ran out, it was stopped, or it never existed).
  bool ended(int player) const;
  // The listener: where it is, and its right-hand direction (unit length) for panning.
  void set_listener(std::array<float, 3> position, std::array<float, 3> right);

  // ---- Audio thread ----
  // Mixes `frames` stereo frames into `out` (interleaved, overwritten).
  void mix(float* out, int frames);

 private:
  struct State;
  struct Command;
  void post(Command command);

  int rate_;
  struct BusView {
    std::string name;
    int send = 0;
    float db = 0;
    bool mute = false;
    std::vector<AudioEffect::Kind> effects;
    std::vector<const AudioTap*> taps;
  };
  std::vector<BusView> buses_;  // the main thread's view of the buses
  int next_player_ = 1;
  std::mutex commands_mutex_;  // guards commands_
  std::vector<Command> commands_;
  std::unique_ptr<State> state_;  // the audio thread's
  struct Ended;
  std::shared_ptr<Ended> ended_;  // per-player end flags, shared with the audio thread
};

}  // namespace kiv
