#pragma once
// Proximity voice chat. Players talk by microphone and hear each other from where their
// characters stand.
//
// Two transports. Direct: a worker thread captures the microphone, the codec (`KivVoice`) turns
// it into voice frames that go to the game server over the session's socket as binary messages
// (first byte 86), and the frames the server relays from other players are decoded per speaker
// and played through a positional player at that speaker's head, on the bus "Voice", with this
// component's own distance curve. Bridged (development builds against the local bridge): the
// worker exchanges raw samples and orders with the bridge over a loopback socket instead
// (voice_bridge.h), and no codec is made here.
//
// The server learns from "voice" messages whether voice is on and whom this player muted, and
// answers with the players this client is to play and a gain for each.
//
// Threads: the main thread owns every node and runs the operations below, `packet` and the
// per-frame update; the worker owns the microphone, the codec and the bridge socket. They share
// only the fields under `lock_` (see Shared), held for short copies and swaps, never while the
// codec, the audio input or a socket is called. The worker pushes decoded audio into each
// speaker's stream, which it holds by a shared pointer, so a speaker removed meanwhile is only a
// push nobody hears.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/node.h"
#include "platform/signal.h"
#include "platform/task.h"

namespace kiv {

class Main;
class AudioStream;
class VoicePlayer;

class Voice : public Node {
 public:
  using json = nlohmann::json;

  static constexpr double NEAR = 7.0;  // full gain up to this distance
  static constexpr double FAR = 80.0;  // no gain from here on
  static constexpr const char* BUS = "Voice";
  static constexpr double TAIL = 150;  // ms push-to-talk stays on after the key is let go
  static constexpr int KEY = 25;       // the V key, by its physical place
  static constexpr const char* NO_SOUND =
      "The microphone is open but silent. On a Mac: System Settings, Privacy & Security, Microphone, allow Kiv";
  static constexpr std::size_t IN_MOST = 512;       // frames waiting for the worker
  static constexpr std::size_t OUT_MOST = 6;        // frames waiting to be sent
  static constexpr std::size_t BACKLOG = 24000;     // bytes unsent on the socket past which frames drop
  static constexpr std::size_t STREAM = 12000;      // frames of each speaker's buffer (0.25 s)
  static constexpr std::size_t MOST_SPEAKERS = 64;  // speakers played at once
  // The automation hook's test sources and recordings: only in development builds, only in
  // this folder of the user data folder, and at most this long.
  static constexpr const char* HOOK_DIR = "voice";
  static constexpr std::size_t HOOK_MOST_FRAMES = std::size_t(48000) * 120;

  Voice();
  ~Voice() override;

  // Reads the stored choices and the `voice` option, and makes the "Voice" bus.
  void setup(Main* main);
  void process(double dt) override;
  void exit_tree() override { stop(); }

  // ---- What the interface and the settings call ----
  // Voice chat on or off: stored, the error cleared; off mutes, tells the server and stops the
  // worker. `changed` follows every change.
  void set_on(bool on);
  // Unmuting picks the input device; ignored while voice is off.
  void set_muted(bool muted);
  // "open" or "ptt"; anything else is refused.
  void set_mode(const std::string& mode);
  // Push-to-talk held by a caller other than the keyboard.
  void talk(bool on);
  // The app lost its focus: push-to-talk ends at once.
  void unfocus();
  // Per-player mute: told to the server and to the codec side.
  void mute_player(int id, bool muted);
  bool is_muted(int id) const { return deaf_.count(id) > 0; }
  // With v ≥ 0 sets that player's own volume (clamped to 0 … 2); answers it (1 when never set).
  double volume_of(int id, double v = -1.0);
  // The audio input devices by name; always holds "Default".
  std::vector<std::string> devices() const;
  // Chooses the input device ("Default" when the name is not present) and stores it; an open
  // microphone reopens on it after 0.1 s.
  Task<void> set_device(std::string name);
  void set_curve(int id, std::function<double(double)> curve);
  void set_flat(int id, bool flat);
  // Where a speaker is heard from instead of its head, and the ear instead of the camera.
  void set_speaker_at(int id, Node3D* node);
  void set_listener(Node3D* node);
  // The level last reported for that player, 0 when silent.
  double level(int id) const;
  json state() const;
  // By player id as text: [frames pushed, buffer size, free frames, underruns, playing].
  json lines() const;
  // By player id as text: [distance from the ear, volume in dB].
  json where() const;
  // The default distance curve: 1 up to NEAR, a quadratic fall to 0 at FAR.
  static double gain_at(double distance);
  // The volume in dB for a gain, with a floor of -100 dB.
  static double db_of(double gain);

  // ---- What the session calls ----
  // The server's "voice" message: players heard ("who") and their gains ("gains").
  void on_message(const json& message);
  // One binary voice frame from the session.
  void packet(std::span<const std::uint8_t> bytes);
  // Recomputes whether the microphone is open and whether captured audio goes out.
  void wish();

  // ---- Automation ----
  // The automation hook: one step such as ["on", true] or ["deaf", 5, true]; answers state()
  // unless the step answers something of its own.
  Task<json> step(json s);
  // A stand-in for the microphone: interleaved stereo frames at 48 kHz, played in a loop at the
  // pace of real time (empty: the microphone again). Answers the number of frames.
  std::size_t use_source(std::vector<float> frames);
  // The hook's ["rec", name, seconds]: records what the "Voice" bus plays for that long into
  // `name` in HOOK_DIR (development builds only); answers {"t0", "rate", "lost", "output",
  // "driver", "frames"}, or {"error": why}.
  Task<json> record(std::string name, double seconds);

  // The time base of everything here, in ms; both threads call it. Tests may replace it before
  // the worker starts.
  std::function<double()> clock;

  bool on = false;
  bool muted = true;
  std::string mode = "open";
  std::string device = "Default";
  std::string error;     // for the user; empty when none
  bool restart = false;  // the app must restart before the microphone works
  bool keep = true;      // changes are stored
  Signal<> changed;
  Signal<int, double> speaking;  // a player's level changed; 0 once silent

  // The server's choices.
  std::vector<int> who;
  std::map<int, double> gains;

  // A speaker being played: its player node and what the worker reads of it.
  struct Line {
    std::shared_ptr<AudioStream> pb;
    std::atomic<std::size_t> size{0};  // the largest free room ever seen: the capacity once drained
    std::atomic<std::size_t> got{0};   // frames pushed so far
    std::atomic<double> at{0};         // ms of the last push
  };
  // Speaker players by player id (main thread).
  const std::map<int, VoicePlayer*>& players() const { return nodes_; }
  bool running() const { return thread_.joinable(); }
  bool ready() const { return ready_.load(); }

 private:
  struct Shared;
  struct Worker;
  friend struct Worker;
  Main* main_ = nullptr;
  bool bridged() const;
  bool welcomed() const;
  int own_id() const;
  void save(const char* key, const json& value);
  void choose_input();
  void begin();
  void stop();
  void halt();
  void send_outgoing();
  void place_speakers();
  void take_levels();
  void say_voice_on();
  void hear(int id, double level);  // either thread

  bool held_ = false;
  double pressed_ = 0;
  int joined_ = 0;
  bool no_sound_ = false;
  bool missing_ = false;  // the codec could not be made for this session
  std::set<int> deaf_;
  std::map<int, double> volumes_;
  std::map<int, std::function<double(double)>> curves_;
  std::set<int> flat_;
  struct Spot {
    Node3D* node = nullptr;
    LifetimeRef life;
    bool alive() const { return node && !life.expired(); }
  };
  std::map<int, Spot> speaker_at_;
  Spot listener_;
  std::map<int, VoicePlayer*> nodes_;
  std::map<int, double> shown_;

  std::unique_ptr<Shared> shared_;  // guarded by its own mutex, `lock`
  std::atomic<bool> ready_{false};  // the transport is up (written by the worker)
  std::atomic<double> file_at_{0};  // wall-clock seconds the microphone last opened or closed
  std::thread thread_;
};

}  // namespace kiv
