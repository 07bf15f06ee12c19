// The voice worker: the microphone, the codec or the bridge, and the pushes into the speakers'
// streams, one pass after another on a thread of its own; and the automation hook.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "core/voice.h"
#include "core/voice_bridge.h"
#include "core/voice_player.h"
#include "core/voice_shared.h"
#include "dev/recording.h"
#include "main_node.h"
#include "native/kiv_voice.h"
#include "platform/audio.h"
#include "platform/audio_tap.h"
#include "platform/files.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "platform/mixer.h"
#include "platform/scene_tree.h"

namespace kiv {

namespace {

// Wall-clock time in steps of a millisecond, for time stamps that leave the process; the pacing
// inside the worker uses v.clock() instead.
double wall_seconds() {
  using namespace std::chrono;
  return double(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

double round_to(double v, double step) { return std::round(v / step) * step; }

}  // namespace

// Lives on the worker thread's stack and holds references to the Voice and its Shared, so both
// must outlive run(). Its own fields need no lock because that thread alone uses them; what it
// shares goes through sh.lock, a recording's guard or members of v. Exactly one route is set up:
// codec when direct, bridge otherwise. The first five fields are filled by position in begin(), so
// their order matters.
struct Voice::Worker {
  Voice& v;
  Shared& sh;
  const bool direct;
  const std::string url;  // the bridge's address; it carries the session key, so it is never logged
  const int self;

  std::unique_ptr<KivVoice> codec;
  std::unique_ptr<VoiceBridge> bridge;
  bool open = false, talking = false;
  int rate = Mixer::RATE;
  double opened_at = 0;
  std::size_t taken = 0;
  bool gate = true, agc = true;
  double loss = 0;
  std::set<int> blocked;
  // Times are in milliseconds of v.clock(). The far past in the first two makes the worker start
  // out idle and its first playback round a full one.
  double active_at = -1e9, full_at = -1e9, stat_at = 0, busy_ms = 0;
  std::mt19937 random{std::random_device{}()};

  // Builds the codec or the bridge on the worker thread itself, since the bridge has to be made,
  // polled and dropped there. The loop ends when pass finds run cleared, and the microphone and
  // the connection are then closed before ready_ falls.
  void run() {
    if (direct) {
      codec = KivVoice::make(std::uint32_t(self));
    } else {
      bridge = std::make_unique<VoiceBridge>(url);
    }
    stat_at = v.clock();
    while (pass()) {
    }
    if (open) {
      bool file = false;
      {
        std::lock_guard g(sh.lock);
        file = sh.file != nullptr;
      }
      if (!file) Audio::stop_capture();
    }
    if (bridge) bridge->close();
    v.ready_ = false;
  }

  // One pass; false once the worker is to end.
  bool pass() {
    double idle = v.clock() - active_at;
    // Passes come about every 3 ms while the microphone is open or sound moved within the last
    // second, and every 10 ms otherwise. The sleep lies before started, so it is not counted as
    // work.
    std::this_thread::sleep_for(std::chrono::milliseconds(open || idle < 1000 ? 3 : 10));
    const auto started = std::chrono::steady_clock::now();
    bool want_mic = false, want_talk = false;
    std::vector<std::string> orders;
    std::deque<std::pair<std::vector<std::uint8_t>, double>> incoming;
    std::size_t dropped = 0;
    std::map<int, std::shared_ptr<Line>> lines;
    std::shared_ptr<const std::vector<float>> file;
    std::shared_ptr<VoiceRecording> rec;
    std::string device;
    {
      // One short hold copies all that the pass needs, so the main thread does not wait for coding
      // or socket work. The copied shared pointers keep a line, file or recording alive to the end
      // of the pass even if the main thread removes it meanwhile.
      std::lock_guard g(sh.lock);
      if (!sh.run) return false;
      want_mic = sh.want_mic;
      want_talk = sh.want_talk;
      // Orders stay queued until ready_ is set, so those given before a connection exists are not
      // lost.
      if (v.ready_) orders.swap(sh.orders);
      incoming.swap(sh.incoming);
      dropped = sh.dropped;
      lines = sh.lines;
      file = sh.file;
      rec = sh.rec;
      device = sh.device;
    }
    const double now = v.clock();

    // Transport.
    if (direct) {
      v.ready_ = true;
      for (const std::string& text : orders) order(text);
      // The sender is read from the packet before decoding, so packets without a readable sender
      // or from a blocked one never reach the codec.
      for (auto& [bytes, at] : incoming) {
        auto id = KivVoice::sender(bytes);
        if (!id || blocked.count(int(*id))) continue;
        // Simulated packet loss, set by the "test" order: 0.25 discards about one packet in four.
        // The draw is below 1, so a loss of 1 discards every packet, and 0 skips the draw.
        if (loss > 0 && std::uniform_real_distribution<double>(0, 1)(random) < loss) continue;
        if (codec) codec->receive(bytes, at);
        active_at = now;
      }
    } else {
      bool came_up = false;
      auto state = bridge->poll(came_up);
      if (state != VoiceBridge::State::up && !orders.empty()) {
        // Taken while the bridge looked up and it is not: they wait for the next connection.
        std::lock_guard g(sh.lock);
        // Put back at the front, because newer orders may have been appended since the swap and
        // must stay behind these.
        sh.orders.insert(sh.orders.begin(), orders.begin(), orders.end());
      }
      switch (state) {
        case VoiceBridge::State::down:
          v.ready_ = false;
          // Forgetting that the microphone was announced makes the step below send the "mic" order
          // again after a reconnect if the user still wants to talk.
          talking = false;
          std::this_thread::sleep_for(std::chrono::milliseconds(int(VoiceBridge::RETRY_MS)));
          return true;
        case VoiceBridge::State::connecting:
          v.ready_ = false;
          return true;
        case VoiceBridge::State::up:
          break;
      }
      // This pass took no orders if ready_ was still false at the copy; the waiting ones go out
      // from the next pass on.
      if (came_up) v.ready_ = true;
      // Orders that find the outbound buffer full wait for a later pass, still in their order.
      for (std::size_t i = 0; i < orders.size(); ++i)
        if (!bridge->send_text(orders[i])) {
          std::lock_guard g(sh.lock);
          // If the second of three orders is refused, the second and third return to the front of
          // the queue and the first is not sent again.
          sh.orders.insert(sh.orders.begin(), orders.begin() + std::ptrdiff_t(i), orders.end());
          break;
        }
    }

    // Opening and closing the microphone.
    if (want_mic != open) {
      if (want_mic) {
        if (file) {
          rate = KivVoice::RATE;
          open = true;
        } else if (Audio::start_capture(device)) {
          rate = Mixer::RATE;
          open = true;
        } else {
          std::lock_guard g(sh.lock);
          sh.mic_error = "The microphone could not be opened";
          // Withdrawing the wish keeps the worker from trying the device again on every pass; it
          // has to be asked for anew.
          sh.want_mic = false;
        }
      } else {
        if (!file) Audio::stop_capture();
        open = false;
      }
      taken = 0;
      opened_at = now;
      v.file_at_ = wall_seconds();
    }
    // Needs the microphone to be open as well as the wish to talk, so closing it also ends the
    // talking.
    const bool talk_now = open && want_talk;
    if (talk_now != talking) {
      talking = talk_now;
      // The end of talking reaches the codec as one capture call without frames; the bridge hears
      // of both start and end through a "mic" order.
      if (direct && !talking) capture({}, 0, now);
      if (!direct) bridge->send_text(json{{"op", "mic"}, {"on", talking}}.dump());
    }

    // New frames.
    if (open) {
      std::vector<float> frames;
      if (file && !file->empty()) {
        const std::size_t length = file->size() / 2;
        // The file is played at real speed: elapsed time gives the number of frames due, and
        // nothing is taken until at least 480 are waiting. With 1200 frames in the file, 960 taken
        // and 1500 due, this pass reads frames 960 to 1199 and stops at the end. taken becomes
        // 1200, and the next read starts at frame 0 once 1680 are due.
        auto due = std::size_t(std::max(0.0, now - opened_at) * KivVoice::RATE / 1000);
        if (due >= taken + 480) {
          std::size_t from = taken % length;
          std::size_t to = std::min(from + (due - taken), length);
          frames.assign(file->begin() + std::ptrdiff_t(2 * from), file->begin() + std::ptrdiff_t(2 * to));
          taken += to - from;
        }
      } else if (!file) {
        // Captured audio is drained even while nobody is talking; otherwise old sound would pile
        // up and be sent when talking starts. The single channel is then copied to left and right,
        // as everything further on expects stereo.
        auto mono = Audio::take_captured();
        frames.resize(mono.size() * 2);
        for (std::size_t i = 0; i < mono.size(); ++i) frames[2 * i] = frames[2 * i + 1] = mono[i];
      }
      if (talking && !frames.empty()) {
        active_at = now;
        if (direct)
          capture(frames, rate, now);
        else
          bridge->send_mic(rate, frames);
      }
    }

    // From the bridge.
    if (!direct) {
      for (auto& d : bridge->take()) {
        if (d.kind == VoiceBridge::Down::stats) {
          // Adds the worker's own working time since the last statistics message to what the
          // bridge reports, then starts counting afresh.
          d.stat["thread"] = round_to(busy_ms, 0.1);
          busy_ms = 0;
          std::lock_guard g(sh.lock);
          sh.stat = std::move(d.stat);
        } else if (d.kind == VoiceBridge::Down::own) {
          v.hear(self, d.level);
        } else if (d.kind == VoiceBridge::Down::speaker) {
          // The level is noted before the line is looked up, so a speaker without a playback line
          // still shows as heard.
          v.hear(int(d.id), d.level);
          active_at = now;
          auto it = lines.find(int(d.id));
          if (it == lines.end()) continue;
          Line& line = *it->second;
          const std::size_t n = d.frames.size() / 2;
          // The inner min caps the queue at STREAM; without it, a longer queue would make the
          // unsigned subtraction wrap to a huge amount of room.
          std::size_t free = Voice::STREAM - std::min(Voice::STREAM, line.pb->queued());
          // Audio that does not all fit is lost whole, but still counted.
          if (n <= free) line.pb->push(d.frames.data(), n);
          line.got += n;
          line.at = now;
        }
      }
    }

    // Playback.
    const bool full = now - full_at >= 20;
    std::vector<VoiceBridge::Entry> report;
    for (auto& [id, ptr] : lines) {
      Line& line = *ptr;
      if (!full && !(now - line.at.load() < 200)) continue;
      std::size_t free = Voice::STREAM - std::min(Voice::STREAM, line.pb->queued());
      // size remembers the most room ever seen in this stream and stands for its capacity, so size
      // minus free is the audio still queued. If the most was 4000 frames and 3000 are free now,
      // 1000 are queued.
      if (free > line.size) line.size = free;
      const std::size_t size = line.size;
      if (size == 0) continue;
      if (direct) {
        if (!codec) continue;
        // The codec is told how much is queued and how often the stream ran dry, and answers with
        // the samples to add. A block larger than the free room is not pushed in part.
        auto samples = codec->play(std::uint32_t(id), now, size - free, line.pb->underruns());
        if (samples.empty() || samples.size() / 2 > free) continue;
        line.pb->push(samples.data(), samples.size() / 2);
        line.got += samples.size() / 2;
        line.at = now;
        active_at = now;
        v.hear(id, codec->level(std::uint32_t(id)));
      } else {
        // On the bridge route the worker decodes nothing; it tells the bridge how each stream
        // stands, with the lines of this pass gathered in a single message.
        report.push_back({std::uint32_t(id), std::uint32_t(line.got.load()), std::uint32_t(size - free),
                          std::uint32_t(line.pb->underruns())});
      }
    }
    if (!direct && !report.empty()) bridge->send_report(report);

    // Statistics once a second.
    if (direct && codec && now - stat_at >= 1000) {
      // These figures come from the local codec. On the bridge route they arrive as messages and
      // are stored in the same place, so readers of stat need not know the route.
      json st = codec->stats(now);
      st["thread"] = round_to(busy_ms, 0.1);
      st["busy"] = 0;
      st["dropped"] = dropped;
      busy_ms = 0;
      stat_at = now;
      std::lock_guard g(sh.lock);
      sh.stat = std::move(st);
    }
    // Set after the playback loop, which means passes that returned early while the bridge was
    // down do not count as a full round.
    if (full) full_at = now;
    if (rec) {
      std::lock_guard g(rec->guard);
      if (recording::drain(*rec->tap, rec->frames, rec->most) > 0) {
        // Estimates the start by counting back from now: 4800 kept frames at 48000 per second lie
        // 0.1 s back. A drain that comes late gives a start that is too late, so the earliest
        // estimate is kept.
        const double first = wall_seconds() - double(rec->tap->kept()) / rec->rate;
        rec->t0 = rec->t0 == 0 ? first : std::min(rec->t0, first);
      }
    }
    busy_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return true;
  }

  // Carries out the orders that a bridge would otherwise receive as text; pass calls it on the
  // direct route. Text that is not a JSON object and unknown operations are ignored.
  void order(const std::string& text) {
    auto o = json_in::parse(text);
    if (!o || !o->is_object()) return;
    std::string op = o->value("op", std::string());
    if (op == "test") {
      // Absent keys fall back to their defaults, so a bare "test" order turns gate and agc on and
      // the simulated loss off.
      gate = o->value("gate", true);
      agc = o->value("agc", true);
      double l = o->value("loss", 0.0);
      loss = std::isfinite(l) ? std::clamp(l, 0.0, 1.0) : 0.0;
    } else if (op == "deaf") {
      // The list replaces the previous one instead of adding to it: a speaker missing from the new
      // list is heard again. forget is also called for speakers that were blocked before.
      blocked.clear();
      if (auto ids = o->find("ids"); ids != o->end() && ids->is_array())
        for (const auto& id : *ids)
          if (id.is_number_integer()) {
            blocked.insert(id.get<int>());
            if (codec) codec->forget(id.get<std::uint32_t>());
          }
    }
  }

  // Encodes microphone frames and queues the packets for the main thread to send. A missing result
  // means the encoder failed and withdraws the microphone wish, so the next pass closes it; an
  // empty list is a normal answer that queues nothing.
  void capture(std::span<const float> frames, int at_rate, double now) {
    if (!codec) return;
    auto packets = codec->capture(frames, at_rate, now, gate, agc);
    if (!packets) {
      std::lock_guard g(sh.lock);
      sh.mic_error = "Voice encoder unavailable";
      sh.want_mic = false;
      return;
    }
    v.hear(self, codec->level());
    std::lock_guard g(sh.lock);
    for (auto& p : *packets) {
      // When the queue is full, the oldest packet makes way, so a slow sender loses stale speech
      // instead of adding delay. The count appears as "dropped" in the statistics.
      if (sh.outgoing.size() >= Voice::OUT_MOST) {
        sh.outgoing.pop_front();
        ++sh.dropped;
      }
      sh.outgoing.push_back(std::move(p));
    }
  }
};

// Starts the worker. run has to be true before the thread exists, or its first pass would end it.
// The "deaf" order hands over the current list of muted players, since a new worker starts with
// nobody blocked.
void Voice::begin() {
  const bool direct = !bridged();
  const std::string url = direct ? std::string() : VoiceBridge::address(main_->bridge_port, main_->key);
  {
    std::lock_guard g(shared_->lock);
    shared_->run = true;
    shared_->orders.push_back(json{{"op", "deaf"}, {"ids", std::vector<int>(deaf_.begin(), deaf_.end())}}.dump());
  }
  wish();
  // The route, address and own id are worked out on the calling thread and captured by value,
  // because begin returns while the worker goes on using them.
  thread_ = std::thread([this, direct, url, self = own_id()] {
    Worker w{*this, *shared_, direct, url, self};
    w.run();
  });
}

// Puts a tap on the bus, lets the worker drain it for the given time, then takes the recording
// back, drains the rest and writes it. Parameters are taken by value because they must live on in
// the coroutine while it waits. Refusals come back as an "error" key, and a failed write adds that
// key to the other results.
Task<Voice::json> Voice::record(std::string name, double seconds) {
  // What the "Voice" bus plays, into a file: development builds only, a plain name inside the
  // voice folder of the user data folder, and at most recording::MOST_SECONDS long.
  if (!recording::writable()) co_return json{{"error", "only in development builds"}};
  const std::string bad_name = recording::refuse_name(name);
  if (!bad_name.empty()) co_return json{{"error", bad_name}};
  if (!std::isfinite(seconds) || seconds < 0) co_return json{{"error", "the length must be 0 seconds or more"}};
  seconds = std::min(seconds, recording::MOST_SECONDS);
  Mixer& m = Audio::mixer();
  const int bus = m.bus_index(BUS);
  if (bus < 0) co_return json{{"error", "there is no Voice bus"}};
  auto rec = std::make_shared<VoiceRecording>();
  rec->rate = m.rate();
  // Rounded up, so a length that falls between two frames is not cut short: 0.5 s at 48000 gives
  // 24000 frames.
  rec->most = std::size_t(std::ceil(seconds * rec->rate));
  rec->tap = std::make_shared<AudioTap>(std::size_t(rec->rate));  // one second between drains
  {
    // Keep any co_await out of the stretch from this check to the assignment below, or a second
    // recording could start during the wait and pass the same check. The locks sit in their own
    // blocks so that none is held while the coroutine is suspended.
    std::lock_guard g(shared_->lock);
    if (shared_->rec) co_return json{{"error", "a recording is already running"}};
  }
  // The tap leaves the bus however this ends, also when the node goes while it waits.
  struct On {
    std::shared_ptr<AudioTap> tap;
    ~On() { Audio::mixer().remove_tap(tap); }
  } on{rec->tap};
  if (!m.add_tap(bus, rec->tap)) co_return json{{"error", "the Voice bus takes no more recordings"}};
  {
    std::lock_guard g(shared_->lock);
    shared_->rec = rec;
  }
  if (tree()) co_await tree()->wait(seconds);
  {
    std::lock_guard g(shared_->lock);
    // Clears the slot only if it still holds this recording, so one put there by someone else
    // stays.
    if (shared_->rec == rec) shared_->rec.reset();
  }
  // A worker pass may still hold its copy of rec. The pause gives it time to finish, and the guard
  // below keeps the two drains apart if it has not.
  if (tree()) co_await tree()->wait(0.1);
  std::vector<float> frames;
  double t0 = 0;
  {
    // Whatever the worker has not drained yet (all of it while the worker does not run).
    std::lock_guard g(rec->guard);
    if (recording::drain(*rec->tap, rec->frames, rec->most) > 0 && rec->t0 == 0)
      rec->t0 = wall_seconds() - double(rec->tap->kept()) / rec->rate;
    // Swapped out under the guard, so that the slow file write happens without holding it.
    frames.swap(rec->frames);
    t0 = rec->t0;
  }
  // Filled key by key: initialiser lists of temporaries in coroutine frames trip some compilers.
  json out = json::object();
  out["t0"] = t0;
  out["rate"] = rec->rate;
  out["lost"] = rec->tap->lost();
  out["output"] = Audio::latency();
  out["driver"] = Audio::driver();
  out["frames"] = frames.size() / 2;
  const std::string unwritten = recording::write(HOOK_DIR, name, frames);
  if (!unwritten.empty()) out["error"] = unwritten;
  co_return out;
}

// Takes interleaved stereo and returns the number of frames kept: 7 floats lose the odd last one
// and give 3. Without any frames the pointer becomes null, which selects the real microphone. The
// old samples are never changed in place, so a pass still reading them is not disturbed.
std::size_t Voice::use_source(std::vector<float> frames) {
  if (frames.size() % 2) frames.pop_back();
  if (frames.size() / 2 > HOOK_MOST_FRAMES) frames.resize(HOOK_MOST_FRAMES * 2);
  std::size_t n = frames.size() / 2;
  std::lock_guard g(shared_->lock);
  shared_->file = n ? std::make_shared<const std::vector<float>>(std::move(frames)) : nullptr;
  return n;
}

// Gives an array per speaker: frames received, capacity seen, room left, underruns and whether the
// player still runs. The lock covers the map of lines, which the worker copies.
Voice::json Voice::lines() const {
  json out = json::object();
  std::lock_guard g(shared_->lock);
  for (auto& [id, line] : shared_->lines) {
    std::size_t free = STREAM - std::min(STREAM, line->pb->queued());
    auto node = nodes_.find(id);
    bool playing = node != nodes_.end() && !Audio::mixer().ended(node->second->player());
    out[std::to_string(id)] = {line->got.load(), line->size.load(), free, line->pb->underruns(), playing};
  }
  return out;
}

// Gives an array per speaker: distance from the ear and volume in dB, both to 0.01. The ear is the
// listener node if it is alive, otherwise the camera.
Voice::json Voice::where() const {
  json out = json::object();
  Vec3 ear;
  if (listener_.alive())
    ear = listener_.node->global_transform().origin;
  else if (main_ && main_->cam)
    ear = main_->cam->global_transform().origin;
  for (auto& [id, node] : nodes_)
    out[std::to_string(id)] = {round_to((node->position() - ear).length(), 0.01), round_to(node->db(), 0.01)};
  return out;
}

// Runs one automation command, an array with its name first and the arguments after it. Commands
// that have a result of their own return it; the others, and anything malformed or unknown, answer
// with state().
Task<Voice::json> Voice::step(json s) {
  if (!s.is_array() || s.empty() || !s[0].is_string()) co_return state();
  const std::string what = s[0].get<std::string>();
  // An index past the end yields null, so a missing argument reads as false or 0 through the
  // helpers below instead of failing.
  auto arg = [&](std::size_t i) { return i < s.size() ? s[i] : json(); };
  auto flag = [&](std::size_t i) { return arg(i).is_boolean() && arg(i).get<bool>(); };
  auto whole = [&](std::size_t i) { return arg(i).is_number_integer() ? arg(i).get<int>() : 0; };
  if (what == "on") {
    set_on(flag(1));
  } else if (what == "mute") {
    set_muted(flag(1));
    co_return muted;
  } else if (what == "mode") {
    set_mode(arg(1).is_string() ? arg(1).get<std::string>() : "");
  } else if (what == "talk") {
    talk(flag(1));
  } else if (what == "deaf") {
    mute_player(whole(1), flag(2));
  } else if (what == "volume") {
    // A missing or non-numeric volume is passed on as -1.
    co_return volume_of(whole(1), arg(2).is_number() ? arg(2).get<double>() : -1.0);
  } else if (what == "device") {
    std::string name;  // named first, as for "rec" below
    if (arg(1).is_string()) name = arg(1).get<std::string>();
    co_await set_device(std::move(name));
  } else if (what == "order") {
    if (arg(1).is_object()) {
      std::lock_guard g(shared_->lock);
      // The object goes to the worker unchecked and in turn with the regular orders, so its effect
      // comes on a later pass.
      shared_->orders.push_back(arg(1).dump());
    }
  } else if (what == "file") {
    // A stand-in microphone from a file: development builds only, a plain name inside the voice
    // folder of the user data folder, and at most HOOK_MOST_FRAMES long.
    std::string name = arg(1).is_string() ? arg(1).get<std::string>() : "";
    if (name.empty()) co_return use_source({});
    if (Main::VERSION() != "dev") co_return json{{"error", "only in development builds"}};
    std::filesystem::path p(name);
    if (p.has_parent_path() || name == "." || name == ".." || p.is_absolute())
      co_return json{{"error", "a file name inside the voice folder only"}};
    std::ifstream in(Files::user_dir() / HOOK_DIR / p, std::ios::binary);
    if (!in) co_return json{{"error", "no such file"}};
    std::vector<float> frames;
    float pair[2];
    // Reads raw pairs of floats in the machine's own byte order. A 20-byte file gives two frames,
    // and the incomplete third is left out. Values that are not finite become 0 so that they do
    // not reach the encoder.
    while (frames.size() / 2 < HOOK_MOST_FRAMES && in.read(reinterpret_cast<char*>(pair), sizeof pair))
      frames.insert(frames.end(), {std::isfinite(pair[0]) ? pair[0] : 0.0f, std::isfinite(pair[1]) ? pair[1] : 0.0f});
    co_return use_source(std::move(frames));
  } else if (what == "rec") {
    // Named first: GCC 12 destroys a conditional's string temporary inside a co_await
    // expression twice.
    std::string name;
    if (arg(1).is_string()) name = arg(1).get<std::string>();
    // NaN stands for a missing length, which record refuses with its message about the length.
    const double seconds = arg(2).is_number() ? arg(2).get<double>() : NAN;
    co_return co_await record(std::move(name), seconds);
  } else if (what == "levels") {
    json out = json::object();
    for (auto& [id, level] : shown_) out[std::to_string(id)] = level;
    co_return out;
  } else if (what == "at") {
    co_return file_at_.load();
  } else if (what == "lines") {
    co_return lines();
  } else if (what == "where") {
    co_return where();
  }
  co_return state();
}

}  // namespace kiv
