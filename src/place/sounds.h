#pragma once
// The place's sounds as the scripts play them: the node "Sounds" under the VM host, one per
// host. The VM hands sound ops ("snd", "sndset", "sndbus", "sndear", "sndat", "fx") in its
// flush's GUI list; each voice becomes a mixer player, plain or placed in the world, whose level
// this node works out every frame from the voice's volume and the Roblox roll-off of its
// distance to the listener, and whose place in the sound follows a virtual clock: a voice that
// was silent, paused or still loading resumes where the scripts' clock says it is. Effect chains
// become buses "Fx<id>" that feed one another and end in "World". The scripts also ask how long
// a sound is ("sound" news) and how loud the voices they listen to are ("loud" news).
//
// While `it` is null (no VM host) the instance tree plays Sound instances itself
// (scene/sound_player.h), and the characters make their default sounds unconditionally.
//
// What it refuses, because the ops come from the place's scripts: a chain that targets itself or
// would close a loop of chains, chain ids outside 1 … MOST_ID, more than MOST_CHAINS chains or
// MOST_KNOWN voices; volumes, speeds, positions and roll-off distances that are not finite are
// replaced by their defaults and held within caps (a minimum above the maximum is taken as the
// maximum). Content links become store names only through `name_of` (the tree's asset-id rule).
//
// Main thread only; the mixer runs on the audio thread behind its own command queue.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/math.h"
#include "platform/mixer.h"
#include "platform/node.h"
#include "platform/task.h"

namespace kiv {

class GameVm;
struct Sound;

class Sounds : public Node {
 public:
  using json = nlohmann::json;

  static constexpr int MOST = 96;                     // voices playing at once
  static constexpr std::size_t MOST_KNOWN = 4096;     // voices held at all (loading, silent)
  static constexpr std::size_t MOST_CHAINS = 64;      // effect chains
  static constexpr std::int64_t MOST_ID = 1'000'000;  // chain ids are 1 … MOST_ID
  static constexpr double MOST_VOLUME = 10;           // linear gain of a voice
  static constexpr double MOST_SPEED = 100;
  static constexpr double MOST_DISTANCE = 1e6;  // roll-off distances and positions
  static constexpr double SILENT = 0.0005;      // below this gain a voice stops its player
  static constexpr double LOUD_DRIFT = 0.15;    // s a loudness playback may drift
  static constexpr float MOST_DB = 6;           // level cap of a placed voice
  static constexpr const char* WORLD = "World";

  // The live instance, or null.
  static Sounds* it;

  // One voice.
  struct Tone {
    std::int64_t id = 0;
    std::uint64_t serial = 0;  // which start this is: a load that ends finds its own start
    int loads = 0;             // which load of that start is current
    int player = 0;            // the mixer player, 0 while it does not play
    bool space = false;        // placed in the world at `where`
    Vec3 where;
    double v = 1, speed = 1;
    bool loop = false;
    json r = false;  // [min, max, mode, curve?] or false
    std::string file;
    double at = 0;     // s, the position at `since`
    double since = 0;  // µs of the clock
    double heard = 0;
    std::string bus = WORLD;
    std::shared_ptr<const Sound> stream;
    bool ears = false;
    // The private playback that measures loudness: its place in the stream, in frames.
    std::optional<double> ear;
    // What the player was last told, so that an unchanged level is not sent again.
    float sent_db = 1e9f, sent_pitch = 0;
    bool sent_pause = false;
  };
  struct Chain {
    std::vector<std::string> kinds;
    std::vector<std::optional<AudioEffect>> fx;  // per kind, none where a kind has no effect
    std::int64_t target = 0;                     // the chain it feeds, 0 for "World"
  };

  Sounds() : Node("Sounds") {}
  ~Sounds() override;

  std::map<std::int64_t, std::unique_ptr<Tone>> all;
  std::map<std::int64_t, Chain> buses;
  GameVm* vm = nullptr;
  bool defaults = false;
  int own_steps = 0, own_fx = 0;
  int started = 0, refused = 0;

  // One sound op.
  void hear(const json& op);
  // The act "sound": the length of the linked sound, answered as a "sound" news item.
  void ask(const json& link);
  // The per-frame update: every voice's gain step, then the loudness news.
  void update(double dt);

  // The roll-off gain at a distance; 1 without a roll-off.
  static double gain(double distance, const json& rolloff);
  // The store name of a content link: "rbx/" + path for "rbxasset://" links, else the asset
  // number, else empty.
  static std::string name_of(const json& link);
  // The mixer effect of a Roblox SoundEffect kind with its properties; none for a kind without
  // one.
  static std::optional<AudioEffect> effect(std::string_view kind, const json& properties);
  // A voice's place in its sound now, in seconds (not wrapped).
  double position(const Tone& t) const;

  // Diagnostics.
  json state();
  double cost();
  // Records the "World" bus for `seconds` (at most recording::MOST_SECONDS) through a capture
  // tap and answers {"frames", "rate", "peak", "rms"}; with a file name, development builds also
  // write the samples as float pairs to that file in the RECORD_DIR folder of the user data
  // folder. A bad length, a name that is not a plain file name, or a published build answers
  // {"error": why} before anything is recorded.
  Task<json> record(double seconds, std::string file);
  static constexpr const char* RECORD_DIR = "recordings";

  // ---- Seams (tests set their own) ----
  std::function<double()> clock_us;               // monotonic µs; the steady clock unless set
  std::function<std::optional<Vec3>()> listener;  // the active camera's position, or none
  std::function<Task<std::shared_ptr<Sound>>(std::string, bool)> load;  // Assets::audio unless set
  std::function<void(json)> tell;                         // news for the scripts; the host's queue unless set
  std::function<std::string(const std::string&)> reason;  // why a store name is missing
  Mixer* mixer = nullptr;                                 // Audio::mixer() unless set
  std::function<Task<void>(double)> wait;                 // seconds on the scene tree's timer unless set

  void enter_tree() override;
  void ready() override;
  void exit_tree() override;
  void process(double dt) override { update(dt); }

  // Voices that play now (their player runs).
  int sounding() const;

 private:
  Mixer& mix();
  double now() const;
  void news(json item);
  void start(std::int64_t id, const json& record);
  void change(Tone& t, const json& op);
  void forget(std::int64_t id);
  void fetch(Tone& t);
  Task<void> fetching(std::int64_t id, std::uint64_t serial, int load, std::string file, bool loop);
  Task<void> length(json link, std::string file);
  // The gain step; false when it forgot the voice.
  bool step(Tone& t);
  void limit(Tone& fresh);
  void loudness(Tone& t, double dt);
  void chain(const json& op);
  std::string bus_of(std::int64_t chain) const;
  void drop_bus(int bus);
  void shut();
  void warn(const std::string& text);
  std::uint64_t serials_ = 0;
  std::set<std::string> warned_;
};

}  // namespace kiv
