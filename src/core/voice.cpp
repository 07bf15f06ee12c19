/*
 * Runs the main thread's side of voice chat. Setters and key state change plain fields, and wish()
 * turns those into the two flags the worker reads under the shared lock. The per-frame process()
 * waits for the server's welcome, starts afresh whenever the player id changes, then sends
 * captured frames, places speakers and reports levels. Incoming traffic takes two paths:
 * on_message() replaces the list of players and gains that the next placement uses, while packet()
 * queues frames for the worker. setup() has to come first, because without main_ nothing counts as
 * welcomed; stop() returns everything to a state from which a session can begin again.
 */
#include "core/voice.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/settings.h"
#include "core/voice_player.h"
#include "core/voice_shared.h"
#include "dev/dev_host.h"
#include "dev/profile_zone.h"
#include "ent.h"
#include "main_node.h"
#include "native/kiv_voice.h"
#include "platform/audio.h"
#include "platform/config_file.h"
#include "platform/log.h"
#include "platform/mixer.h"
#include "platform/scene_tree.h"
#include "platform/web_socket.h"
#include "scene/avatar.h"

namespace kiv {

namespace {

// Monotonic time in ms with a microsecond fraction, so 1234567 µs gives 1234.567. Changes to the
// wall clock cannot disturb the intervals measured with it.
double steady_ms() {
  using namespace std::chrono;
  return double(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

std::vector<int> ids_of(const std::set<int>& s) { return {s.begin(), s.end()}; }

}  // namespace

Voice::Voice() : Node("Voice"), clock(steady_ms), shared_(std::make_unique<Shared>()) {}

// Only the worker is ended here: the speaker nodes go with this node's children.
Voice::~Voice() { halt(); }

// The flag is cleared in its own block so that the lock is free during the join; a worker waiting
// for that lock could otherwise never end. After the join the thread is no longer joinable, so a
// second call returns at once.
void Voice::halt() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard g(shared_->lock);
    shared_->run = false;
  }
  thread_.join();
}

bool Voice::bridged() const { return main_ && main_->bridged(); }
bool Voice::welcomed() const { return main_ && main_->hello; }
int Voice::own_id() const { return main_ ? main_->you : 0; }

// Takes a boolean or a string only; any other JSON type would throw in the string branch.
void Voice::save(const char* key, const json& value) {
  if (!keep) return;
  if (value.is_boolean())
    Settings::store(Settings::path(), "voice", key, value.get<bool>());
  else
    Settings::store(Settings::path(), "voice", key, value.get<std::string>());
}

void Voice::setup(Main* main) {
  main_ = main;
  on = true;
  ConfigFile file;
  if (file.load(Settings::path())) {
    std::string m = file.get("voice", "mode", "open");
    // Any stored text other than "ptt" falls back to "open", so mode holds one of these two
    // values.
    mode = m == "ptt" ? "ptt" : "open";
    device = file.get("voice", "device", "Default");
    // On only when the stored value is the boolean true.
    on = file.get("voice", "on", true);
  }
  // The `voice` option holds for this run only: nothing is stored meanwhile.
  if (main_) {
    auto it = main_->opt.find("voice");
    // Read after the file so that it wins: "off" turns voice off, any other non-empty text turns
    // it on even where the file says false.
    if (it != main_->opt.end() && !it->second.empty()) {
      keep = false;
      on = it->second != "off";
    }
  }
  Audio::mixer().add_bus(BUS, Mixer::MASTER);
  set_process(on);
}

void Voice::set_on(bool want) {
  if (want == on) return;
  on = want;
  save("on", on);
  // Forgetting the joined id makes process() announce voice and begin again once it is switched
  // back on.
  joined_ = 0;
  missing_ = false;
  error.clear();
  if (!on) {
    muted = true;
    if (main_ && welcomed()) main_->say({{"t", "voice"}, {"on", false}});
    stop();
  }
  set_process(on);
  changed.emit();
}

// The microphone's permission is not asked of the system: unmuting only picks the input device
// (the chosen one while present), unless a stand-in source replaces the microphone.
void Voice::choose_input() {
  {
    std::lock_guard g(shared_->lock);
    if (shared_->file) return;
  }
  // The device list is fetched with the lock released, so the worker is not held up by the audio
  // system.
  auto all = devices();
  // An absent device is replaced only in what the worker gets. The field `device` keeps the user's
  // choice, which applies again at a later unmute when the device is back.
  std::string chosen = std::find(all.begin(), all.end(), device) != all.end() ? device : std::string(Audio::DEFAULT);
  std::lock_guard g(shared_->lock);
  shared_->device = chosen;
}

void Voice::set_muted(bool want) {
  if (!on || want == muted) return;
  error.clear();
  // The device is settled before wish() raises want_mic, so the worker never sees the request with
  // an outdated device.
  if (!want) choose_input();
  muted = want;
  wish();
  changed.emit();
}

void Voice::set_mode(const std::string& want) {
  if ((want != "open" && want != "ptt") || want == mode) return;
  mode = want;
  save("mode", mode);
  wish();
  changed.emit();
}

void Voice::talk(bool v) {
  held_ = v;
  wish();
}

void Voice::unfocus() {
  if (mode != "ptt") return;
  held_ = false;
  // Clearing the deadline as well cancels the tail that would otherwise keep talk on after the
  // key.
  pressed_ = 0;
  wish();
}

void Voice::mute_player(int id, bool v) {
  if (v)
    deaf_.insert(id);
  else
    deaf_.erase(id);
  // The whole list goes out, not the change. While voice is off or not welcomed nothing is sent;
  // say_voice_on() delivers the list on joining.
  if (on && welcomed() && main_) main_->say({{"t", "voice"}, {"on", true}, {"deaf", ids_of(deaf_)}});
  {
    std::lock_guard g(shared_->lock);
    shared_->orders.push_back(json{{"op", "deaf"}, {"ids", ids_of(deaf_)}}.dump());
  }
  changed.emit();
}

double Voice::volume_of(int id, double v) {
  // The default of -1 fails this test and so only reads, as does NaN; infinity is refused too. A
  // value of 3 is stored as 2.
  if (v >= 0 && std::isfinite(v)) volumes_[id] = std::clamp(v, 0.0, 2.0);
  auto it = volumes_.find(id);
  return it == volumes_.end() ? 1.0 : it->second;
}

std::vector<std::string> Voice::devices() const { return Audio::inputs(); }

Task<void> Voice::set_device(std::string name) {
  auto all = devices();
  device = std::find(all.begin(), all.end(), name) != all.end() ? name : std::string(Audio::DEFAULT);
  save("device", device);
  bool was_open = false;
  {
    std::lock_guard g(shared_->lock);
    shared_->device = device;
    was_open = shared_->want_mic;
    // The worker closes the input and opens it again on the new device.
    if (was_open) shared_->want_mic = false;
  }
  if (was_open && tree()) {
    co_await tree()->wait(0.1);
    // The wish is computed anew from `on` and `muted`, so muting during the wait keeps the
    // microphone closed.
    wish();
  }
  changed.emit();
}

void Voice::set_curve(int id, std::function<double(double)> curve) {
  if (curve)
    curves_[id] = std::move(curve);
  else
    curves_.erase(id);
}

void Voice::set_flat(int id, bool v) {
  if (v)
    flat_.insert(id);
  else
    flat_.erase(id);
}

// The node is kept with its lifetime, not owned. Once it is gone, placement falls back to the
// player's head.
void Voice::set_speaker_at(int id, Node3D* node) {
  if (node)
    speaker_at_[id] = {node, node->lifetime()};
  else
    speaker_at_.erase(id);
}

void Voice::set_listener(Node3D* node) { listener_ = node ? Spot{node, node->lifetime()} : Spot{}; }

double Voice::level(int id) const {
  auto it = shown_.find(id);
  return it == shown_.end() ? 0.0 : it->second;
}

double Voice::gain_at(double d) {
  // The negated comparison also catches NaN, which gets no gain. Beyond NEAR, 43.5 gives (80 -
  // 43.5) / 73 = 0.5, squared 0.25.
  if (!(d > NEAR)) return std::isnan(d) ? 0.0 : 1.0;
  double k = std::max(FAR - d, 0.0) / (FAR - NEAR);
  return k * k;
}

double Voice::db_of(double gain) {
  // Infinity and NaN count as silence. A gain of 1 gives 0 dB, 0.5 about -6 dB, and 0 the floor,
  // since the logarithm of 0 has no finite value.
  if (!std::isfinite(gain)) gain = 0;
  return 20 * std::log10(std::max(gain, 0.00001));
}

Voice::json Voice::state() const {
  json s = {{"on", on},         {"ready", ready_.load()}, {"error", error},   {"restart", restart},
            {"muted", muted},   {"mode", mode},           {"device", device}, {"devices", devices()},
            {"who", who},       {"me", own_id()}};
  std::lock_guard g(shared_->lock);
  s["talking"] = shared_->want_talk;
  s["stat"] = shared_->stat;
  return s;
}

void Voice::on_message(const json& m) {
  const json* list = m.is_object() && m.contains("who") ? &m["who"] : nullptr;
  // A malformed message is dropped before anything is cleared, so the previous players and gains
  // stay in force.
  if (!list || !list->is_array()) {
    log::warning_limited("voice-message", "VOICE a \"voice\" message without its list of players was dropped");
    return;
  }
  who.clear();
  for (const auto& id : *list)
    if (id.is_number_integer() && who.size() < MOST_SPEAKERS) who.push_back(id.get<int>());
  // Gains are replaced as a whole: a player left out of this message goes back to 1.
  gains.clear();
  if (auto g = m.find("gains"); g != m.end() && g->is_array()) {
    for (const auto& pair : *g) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number()) continue;
      double pct = pair[1].get<double>();
      if (!std::isfinite(pct)) continue;
      // Percent becomes a factor: 150 gives 1.5, and 900 is held to 8.
      gains[pair[0].get<int>()] = std::clamp(pct, 0.0, 800.0) / 100.0;
    }
  }
  changed.emit();
}

void Voice::packet(std::span<const std::uint8_t> b) {
  if (!running() || bridged()) return;
  auto sender = KivVoice::sender(b);
  if (!sender || deaf_.count(int(*sender))) return;
  std::lock_guard g(shared_->lock);
  // When the worker lags, the oldest frame makes room, which favours recent speech. The arrival
  // time is stored with each frame.
  if (shared_->incoming.size() >= IN_MOST) {
    shared_->incoming.pop_front();
    ++shared_->dropped;
  }
  shared_->incoming.emplace_back(std::vector<std::uint8_t>(b.begin(), b.end()), clock());
}

void Voice::wish() {
  double now = clock();
  std::lock_guard g(shared_->lock);
  shared_->want_mic = on && !muted;
  // Talking requires an open microphone. `pressed_` is a deadline, not the time of the press: a
  // key last seen down at 1000 ms gives 1150, so talk holds at 1149 and ends at 1150. This takes
  // the lock, so callers must have released it.
  shared_->want_talk = shared_->want_mic && (mode == "open" || held_ || now < pressed_);
}

void Voice::hear(int id, double v) {
  double now = clock();
  std::lock_guard g(shared_->lock);
  shared_->levels[id] = {v, now};
}

void Voice::say_voice_on() {
  if (main_) main_->say({{"t", "voice"}, {"on", true}, {"deaf", ids_of(deaf_)}});
}

void Voice::process(double) {
  ProfileZone::next("J30");
  if (!on) return;
  if (!welcomed()) {
    stop();
    // Resetting the id lets a reconnect under the same id start a new session.
    joined_ = 0;
    who.clear();
    gains.clear();
    return;
  }
  const int you = own_id();
  if (joined_ != you) {
    // Recorded before the codec check, so a missing codec is reported once per session and not
    // every frame.
    joined_ = you;
    stop();
    missing_ = false;
    if (!bridged() && !KivVoice::make()) {
      missing_ = true;
      error = "Voice is missing from this build of Kiv";
      changed.emit();
      return;
    }
    say_voice_on();
    begin();
  }
  if (missing_) return;
  // Push to talk.
  const double now = clock();
  if (mode == "ptt") {
    bool down = main_->here && (held_ || main_->held(KEY) > 0);
    if (down) pressed_ = now + TAIL;
  }
  bool want_mic = false;
  {
    std::lock_guard g(shared_->lock);
    want_mic = shared_->want_mic;
  }
  // The flag should be the opposite of `muted`, so equality means it is out of date. Push-to-talk
  // is recomputed each frame because its tail runs out with no event to mark it.
  if (mode == "ptt" || want_mic == muted) wish();
  if (!bridged()) send_outgoing();
  place_speakers();
  take_levels();
}

void Voice::send_outgoing() {
  std::deque<std::vector<std::uint8_t>> out;
  bool talking = false;
  {
    std::lock_guard g(shared_->lock);
    // Swapping empties the queue in one short step; the socket is then used without the lock.
    out.swap(shared_->outgoing);
    talking = shared_->want_talk;
  }
  std::size_t dropped = 0;
  for (auto& p : out) {
    // An end-of-burst frame (header only) still goes when talking has stopped.
    if (p.size() > KivVoice::HEADER && (muted || !talking)) continue;
    WebSocket* ws = main_->ws.get();
    // A frame that cannot go now is dropped and counted, not queued again, as late speech would
    // only add delay.
    if (!ws || ws->state() != WebSocket::State::open || ws->unsent() > BACKLOG || !ws->send_binary(p)) {
      ++dropped;
      continue;
    }
    if (main_->dev) main_->dev->packet(1, p.size());
  }
  if (dropped) {
    std::lock_guard g(shared_->lock);
    shared_->dropped += dropped;
  }
}

void Voice::place_speakers() {
  // The ear.
  Vec3 ear;
  if (listener_.alive())
    ear = listener_.node->global_transform().origin;
  else if (main_->cam)
    ear = main_->cam->global_transform().origin;
  // The players heard, and their heads: only theirs are looked up, and none while nobody is heard.
  const int you = own_id();
  // A set, so a player listed twice still gets one speaker.
  std::set<int> heard;
  for (int id : who)
    if (id != you) heard.insert(id);
  std::map<int, Vec3> heads;
  if (!heard.empty())
    for (auto& [id, e] : main_->ents) {
      if (!e || !e->node || e->ctl <= 0 || !heard.count(e->ctl)) continue;
      auto it = e->node->limbs.find("Head");
      if (it == e->node->limbs.end() || !it->second) continue;
      heads[e->ctl] = it->second->global_transform().origin;
    }
  std::set<int> wanted;
  for (int id : heard)
    if (heads.count(id)) wanted.insert(id);
  // Players no longer heard, or without a head, lose their speaker.
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    {
      // The worker's access to the line is withdrawn before its node is released.
      std::lock_guard g(shared_->lock);
      shared_->lines.erase(it->first);
    }
    it->second->queue_free();
    it = nodes_.erase(it);
  }
  for (int id : wanted) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) {
      auto line = std::make_shared<Line>();
      line->pb = std::make_shared<AudioStream>(STREAM);
      auto* node = add<VoicePlayer>(id, line->pb);
      it = nodes_.emplace(id, node).first;
      // The line is published only when its stream and node exist, so the worker never finds it
      // half made.
      std::lock_guard g(shared_->lock);
      shared_->lines[id] = line;
    }
    Vec3 source = heads[id];
    if (auto s = speaker_at_.find(id); s != speaker_at_.end() && s->second.alive())
      source = s->second.node->global_transform().origin;
    const bool flat = flat_.count(id) > 0;
    double d = (source - ear).length();
    // Flat wins over a custom curve, which wins over the default. Flat sound also plays at the
    // ear, yet the player's volume and the server's gain still apply: 0.25 × 2 × 1.5 = 0.75, about
    // -2.5 dB.
    double g = flat ? 1.0 : curves_.count(id) ? curves_[id](d) : gain_at(d);
    auto gi = gains.find(id);
    double server = gi == gains.end() ? 1.0 : gi->second;
    it->second->place(flat ? ear : source, db_of(g * volume_of(id) * server));
  }
}

void Voice::take_levels() {
  std::map<int, std::pair<double, double>> levels;
  std::string mic_error;
  bool silent = false;
  {
    std::lock_guard g(shared_->lock);
    levels = shared_->levels;
    // Swapping takes the message away, so each microphone error is handled once.
    mic_error.swap(shared_->mic_error);
    const json& st = shared_->stat;
    double zero = 0;
    if (st.is_object() && st.contains("mic") && st["mic"].is_object() && st["mic"].contains("zero") &&
        st["mic"]["zero"].is_number())
      zero = st["mic"]["zero"].get<double>();
    silent = !muted && zero > 3;
  }
  // Acts only when the silence state flips. On recovery the error is cleared only if it is still
  // this notice, so another message survives.
  if (silent != no_sound_) {
    no_sound_ = silent;
    if (silent)
      error = NO_SOUND;
    else if (error == NO_SOUND)
      error.clear();
    changed.emit();
  }
  if (!mic_error.empty()) {
    error = mic_error;
    muted = true;
    wish();
    changed.emit();
  }
  const double now = clock();
  // Players shown earlier but absent from the levels get a zero entry, so the loop below reports
  // their silence.
  for (auto& [id, level] : shown_)
    if (!levels.count(id)) levels[id] = {0, 0};
  for (auto& [id, lv] : levels) {
    // A level expires 200 ms after its stamp: one from 1000 ms counts at 1199 and reads as 0 at
    // 1200.
    double v = now - lv.second < 200 ? lv.first : 0.0;
    auto it = shown_.find(id);
    double before = it == shown_.end() ? 0.0 : it->second;
    if (v != before) speaking.emit(id, v);
    if (v > 0)
      shown_[id] = v;
    else if (it != shown_.end())
      shown_.erase(it);
  }
}

void Voice::stop() {
  // The worker ends first, so nothing refills the queues cleared below.
  halt();
  for (auto& [id, node] : nodes_) node->queue_free();
  nodes_.clear();
  // Emptied before the signals go out, so level() already answers 0 to a listener. The lock is
  // taken only afterwards, which leaves listeners free to call methods that need it.
  auto shown = std::move(shown_);
  shown_.clear();
  for (auto& [id, level] : shown) speaking.emit(id, 0.0);
  std::lock_guard g(shared_->lock);
  shared_->incoming.clear();
  shared_->outgoing.clear();
  shared_->dropped = 0;
  shared_->stat = json::object();
  shared_->lines.clear();
  shared_->levels.clear();
  shared_->orders.clear();
  shared_->want_mic = false;
  shared_->want_talk = false;
  ready_ = false;
}

}  // namespace kiv
