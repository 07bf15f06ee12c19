#include "assets.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "animation.h"
#include "asset_mesh.h"
#include "mesh_decoder.h"
#include "pixel_budget.h"
#include "platform/clock.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/node.h"
#include "platform/pool.h"
#include "platform/scene_tree.h"
#include "platform/sound_decoder.h"
#include "store.h"
#include "texture_asset.h"
#include "textures.h"

namespace kiv {

SceneTree* Assets::tree = nullptr;
std::atomic<bool> Assets::shut{false};
bool Assets::hurry = true;
std::string Assets::host;
int Assets::ok = 0;
int Assets::failed = 0;
std::atomic<bool> Assets::leaving{false};
int Assets::session = 0;
std::map<std::string, Assets::Held> Assets::loaded;
std::map<std::string, AskPtr> Assets::waiting;
std::set<std::string> Assets::lost;
std::set<std::string> Assets::flat;
std::set<std::string> Assets::idle;
Vec3 Assets::eye;
Vec3 Assets::ahead_;
std::function<void(bool)> Assets::timer;
int Assets::processors = 0;
RenderServer* Assets::render = nullptr;

namespace {

constexpr std::int64_t kLoadingRoomUs = 40000;
constexpr std::int64_t kLeastRoomUs = 2000;
constexpr std::int64_t kMostRoomUs = 4000;

// A queued worker job: its ticket (the callable in `f`) and the node it is bound to, if any.
struct WorkJob {
  AskPtr ticket;
  LifetimeRef bound;
  bool tied = false;
  std::string name;
};

// Worker-shared scheduling state.
std::mutex jobs_mutex;  // guards queue, busy, over, hands and spent_by_name
std::deque<WorkJob> queue;
std::vector<WorkJob> busy;
std::vector<AskPtr> over;
int hands = 0;
// The crew size as the main thread last saw it; workers read it (the phase flag is main-thread).
std::atomic<int> crew_now{2};
std::map<std::string, std::pair<std::int64_t, std::int64_t>> spent_by_name;

std::mutex purse_mutex;  // guards credit_left and sent_bytes
std::int64_t credit_left = 24 * Assets::MIB;
std::int64_t sent_bytes = 0;

// Main-thread scheduling state.
std::vector<AskPtr> turns;
std::int64_t used_us = 0;
std::int64_t long_us = 0;
std::uint64_t last_pump = 0;
bool pumped_once = false;
std::deque<Pool::TaskId> tasks;
Connection pump_link;
std::function<void()> trim_after;
int trim_reloads = -1;

// Awaits one emission of a signal and resumes inside that emission, on the main thread, so the
// pump can hand out turns one at a time. When the signal dies unemitted the waiting task ends.
class Wake {
 public:
  explicit Wake(Signal<>& s) : s_(s) {}
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    std::weak_ptr<detail::TaskRoot> root;
    if (h.promise().root) root = h.promise().root->weak_from_this();
    auto guard = std::make_shared<Resume>(h, std::move(root));
    s_.once([guard] { guard->fire(); });
  }
  void await_resume() const noexcept {}

 private:
  struct Resume {
    Resume(std::coroutine_handle<> handle, std::weak_ptr<detail::TaskRoot> r)
        : h(handle), root(std::move(r)) {}
    Resume(const Resume&) = delete;
    Resume& operator=(const Resume&) = delete;
    ~Resume() {
      if (fired) return;
      Loop::post([r = root] {
        if (auto live = r.lock()) live->cancel();
      });
    }
    void fire() {
      fired = true;
      if (auto live = root.lock()) live->resume(h);
    }
    std::coroutine_handle<> h;
    std::weak_ptr<detail::TaskRoot> root;
    bool fired = false;
  };
  Signal<>& s_;
};

// Removes a load from `waiting` when its task ends early (its node was freed), and wakes those
// who wait on it so they read the empty cache instead of hanging.
struct Loading {
  std::string key;
  AskPtr ticket;
  bool finished = false;
  ~Loading() {
    if (finished) return;
    auto it = Assets::waiting.find(key);
    if (it != Assets::waiting.end() && it->second == ticket) Assets::waiting.erase(it);
    Loop::post([t = ticket] { t->done.emit(); });
  }
};

int machine_processors() {
  if (Assets::processors > 0) return Assets::processors;
  // Asked once: the C library counts processors by reading a system file each time, and the
  // crew is looked at for every job.
  static const int counted = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return counted;
}

// Jobs in the queue, read without the lock by worker loops that wait for one.
std::atomic<std::size_t> queued{0};

// How long a worker loop that found the queue empty looks for a new job before it ends: streaming
// queues its short jobs one by one over a frame, and a loop that ended at once would be started
// (and its thread woken) again for nearly every one of them.
constexpr std::chrono::microseconds kLinger{100};

// Whether a job comes within kLinger; the loop looks without the lock and wakes nobody.
bool job_soon() {
  const auto until = std::chrono::steady_clock::now() + kLinger;
  while (queued.load(std::memory_order_relaxed) == 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

// One worker loop: picks the nearest job until the queue is empty (and stays so for a moment) or
// the crew shrank. A job's end is handed back under the same lock that picks the next, so a crew
// of short jobs takes the lock the main thread queues under once a job, not twice.
void hand() {
  WorkJob ran;  // the job just run, not yet handed back
  std::int64_t took = 0;
  bool looked = false;  // the queue was found empty and watched once since the last job
  for (;;) {
    WorkJob job;
    {
      std::unique_lock lock(jobs_mutex);
      if (ran.ticket) {
        std::erase_if(busy, [&](const WorkJob& b) { return b.ticket == ran.ticket; });
        over.push_back(ran.ticket);
        auto& s = spent_by_name[ran.name];
        s.first += 1;
        s.second += took;
        ran = WorkJob{};
      }
      if (hands > crew_now.load() || (queue.empty() && looked)) {
        --hands;
        return;
      }
      if (queue.empty()) {
        lock.unlock();
        looked = true;
        job_soon();
        continue;
      }
      looked = false;
      auto pick = queue.begin();
      for (auto it = queue.begin(); it != queue.end(); ++it)
        if (it->ticket->far() < pick->ticket->far()) pick = it;
      job = std::move(*pick);
      queue.erase(pick);
      queued.store(queue.size(), std::memory_order_relaxed);
      if (!job.ticket->f || (job.tied && (job.bound.expired() || Assets::shut))) {
        // Dropped unannounced; the ticket (and with it its waiter) ends on the main thread.
        Loop::post([t = std::move(job.ticket)] {});
        continue;
      }
      busy.push_back(job);
    }
    const std::uint64_t start = Clock::ticks_usec();
    job.ticket->f();
    took = static_cast<std::int64_t>(Clock::ticks_usec() - start);
    ran = std::move(job);
  }
}

// A mesh decode on a worker: the bytes in, the render world's mesh out (none on failure).
struct MeshJob {
  std::string bytes;
  bool forest = false;
  double world_tall = 0;
  RenderServer* rs = nullptr;
  MeshId id = MeshId::none;
};

std::function<void()> mesh_job(std::shared_ptr<MeshJob> job) {
  return [job] {
    auto arrays = MeshDecoder::decode(job->bytes, job->forest, job->world_tall);
    if (!arrays) return;
    Assets::pay(static_cast<std::int64_t>(job->bytes.size()));
    job->id = job->rs->mesh_create(std::move(*arrays));
  };
}

// A sound decoded on a worker; mp3: a built-in sound, which is never anything else.
Task<std::shared_ptr<Sound>> make_sound(std::string source, bool loop, bool mp3, AskPtr ticket) {
  struct Job {
    std::string bytes;
    std::optional<Sound> out;
  };
  auto job = std::make_shared<Job>();
  job->bytes = co_await Assets::raw(source, ticket);
  if (job->bytes.empty()) co_return nullptr;
  // Named before the await: GCC 12 can lose a lambda temporary's captures inside co_await.
  std::function<void()> fn = [job, loop, mp3] {
    if (!mp3) {
      job->out = SoundDecoder::decode(job->bytes, loop);
    } else if ((job->out = SoundDecoder::mp3(job->bytes))) {
      job->out->loop = loop;
      job->out->loop_end = job->out->frames();
    }
    job->bytes = {};
  };
  co_await Assets::work(std::move(fn), ticket, nullptr, "sound");
  if (!job->out) co_return nullptr;
  co_return std::make_shared<Sound>(std::move(*job->out));
}

Task<std::shared_ptr<TextureAsset>> make_photo(std::string id, AskPtr ticket) {
  std::string bytes = co_await Assets::bytes("photo/" + id, 2, true, ticket);
  if (bytes.empty()) co_return nullptr;
  co_return co_await Assets::picture(std::move(bytes), false, ticket);
}

Task<std::shared_ptr<Animation>> make_animation(std::string id, AskPtr ticket) {
  struct Job {
    std::string text;
    std::optional<Animation> out;
  };
  auto job = std::make_shared<Job>();
  job->text = co_await Assets::file("/anim/" + id);
  if (job->text.empty()) co_return nullptr;
  std::function<void()> fn = [job] { job->out = Animation::decode(job->text); };
  co_await Assets::work(std::move(fn), ticket, nullptr, "animation");
  if (!job->out) co_return nullptr;
  co_return std::make_shared<Animation>(std::move(*job->out));
}

Task<std::shared_ptr<AssetMesh>> make_mesh(std::string name, bool forest, double world_tall, AskPtr ticket) {
  auto job = std::make_shared<MeshJob>();
  job->bytes = co_await Assets::raw(name, ticket);
  job->forest = forest;
  job->world_tall = world_tall;
  job->rs = Assets::render ? Assets::render : Engine::render();
  if (job->bytes.size() < 8 || !job->rs) co_return nullptr;
  co_await Assets::work(mesh_job(job), ticket, nullptr, "mesh");
  if (job->id == MeshId::none) co_return nullptr;
  co_return std::make_shared<AssetMesh>(job->rs, job->id);
}

}  // namespace

// ---- The cache ----

Task<Assets::Held> Assets::load(std::string key, std::function<Task<Held>(AskPtr)> make, double d) {
  if (auto it = loaded.find(key); it != loaded.end()) co_return it->second;
  if (auto w = waiting.find(key); w != waiting.end()) {
    AskPtr shared = w->second;
    if (d < shared->d.load()) shared->d = d;
    co_await Wake(shared->done);
    auto it = loaded.find(key);
    co_return it == loaded.end() ? Held{} : it->second;
  }
  auto ticket = std::make_shared<Ask>(d);
  waiting[key] = ticket;
  Loading guard{key, ticket};
  Held v = co_await make(ticket);
  if (v.blank && Store::it && Store::it->doubt(source_of(key))) {
    log::print("DOWNLOAD damaged file on disk, again: " + key.substr(1));
    v = co_await make(ticket);
  }
  if (!v.blank) {
    loaded[key] = v;
    lost.erase(key);
  } else {
    lost.insert(key);
    v = Held{};
  }
  guard.finished = true;
  if (auto it = waiting.find(key); it != waiting.end() && it->second == ticket) waiting.erase(it);
  ticket->done.emit();
  co_return v;
}

void Assets::ahead(std::vector<AheadItem>& items) {
  for (AheadItem& item : items) {
    const auto m = item.shape.find('m');
    if (m == std::string::npos) continue;
    item.ticket = std::make_shared<Ask>(item.d);
    const std::string name = "asset/" + item.shape.substr(m + 1);
    if (!Store::has(name)) Store::want(name, 2, true, item.ticket);
  }
}

int Assets::left(double d) {
  int n = 0;
  for (const auto& [key, t] : waiting)
    if (t->far() <= d) ++n;
  return n;
}

double Assets::from(Vec3 point) {
  const Vec3 v = point - eye;
  const double l = v.length();
  if (l > 24 && v.dot(ahead_) < -0.2 * l) return 2 * l;
  return l;
}

// ---- Scheduling ----

int Assets::crew(int processors, bool loading) {
  return loading ? std::max(processors - 3, 2) : std::max(processors / 6, 1);
}

void Assets::playing() {
  if (!hurry) return;
  hurry = false;
  log::print("ASSETS left the loading budgets: " + std::to_string(crew()) + " workers, " +
             std::to_string(room() / 1000) + " ms a frame");
}

int Assets::crew() { return crew(machine_processors(), hurry); }

std::int64_t Assets::allowance() { return (hurry ? 24 : 6) * MIB; }

std::int64_t Assets::room() {
  if (hurry) return kLoadingRoomUs;
  return std::clamp(long_us * 8 / 100, kLeastRoomUs, kMostRoomUs);
}

void Assets::connect_pump() {
  if (pump_link.connected()) return;
  SceneTree* t = tree ? tree : SceneTree::current();
  if (!t) return;
  pump_link = t->process_frame.connect([](double) { pump(); });
}

Task<void> Assets::work(std::function<void()> fn, AskPtr ticket, const Node* bound, std::string name) {
  connect_pump();
  auto job = std::make_shared<Ask>(HERE);
  job->f = std::move(fn);
  job->of = std::move(ticket);
  bool more = false;
  {
    std::lock_guard lock(jobs_mutex);
    WorkJob j{job, bound ? bound->lifetime() : LifetimeRef{}, bound != nullptr, std::move(name)};
    queue.push_back(std::move(j));
    queued.store(queue.size(), std::memory_order_relaxed);
    crew_now = crew();
    if (hands < crew_now) {
      ++hands;
      more = true;
    }
  }
  if (more) {
    Pool::TaskId id = Pool::shared().add(hand, true);  // "J1"
    if (id)
      tasks.push_back(id);
    else {
      std::lock_guard lock(jobs_mutex);
      --hands;
    }
  }
  // Only the queue holds the job: a dropped job takes its waiter with it.
  Signal<>& done = job->done;
  Wake wake(done);
  job.reset();
  co_await wake;
}

Task<std::uint64_t> Assets::turn(AskPtr ticket) {
  connect_pump();
  if (!turns.empty() || used_us >= room()) {
    auto t = std::make_shared<Ask>(HERE);
    t->of = std::move(ticket);
    turns.push_back(t);
    co_await Wake(t->next);
  }
  co_return Clock::ticks_usec();
}

void Assets::took(std::uint64_t start) {
  const std::uint64_t now = Clock::ticks_usec();
  if (now > start) used_us += static_cast<std::int64_t>(now - start);
}

void Assets::pay(std::int64_t n) {
  for (;;) {
    if (leaving) return;
    {
      std::lock_guard lock(purse_mutex);
      if (credit_left > 0) {
        credit_left -= n;
        sent_bytes += n;
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Assets::charge(std::int64_t n) {
  std::lock_guard lock(purse_mutex);
  credit_left -= n;
  sent_bytes += n;
}

std::int64_t Assets::credit() {
  std::lock_guard lock(purse_mutex);
  return credit_left;
}

std::int64_t Assets::sent() {
  std::lock_guard lock(purse_mutex);
  return sent_bytes;
}

std::int64_t Assets::used() { return used_us; }

std::map<std::string, std::pair<std::int64_t, std::int64_t>> Assets::spent() {
  std::lock_guard lock(jobs_mutex);
  return spent_by_name;
}

void Assets::pump() {
  if (timer) timer(true);
  const std::uint64_t now = Clock::ticks_usec();
  long_us = pumped_once && now > last_pump ? static_cast<std::int64_t>(now - last_pump) : 0;
  last_pump = now;
  pumped_once = true;
  used_us = 0;
  crew_now = crew();
  {
    std::lock_guard lock(purse_mutex);
    credit_left = std::min(credit_left + allowance(), allowance());
    sent_bytes = 0;
  }
  while (!tasks.empty() && Pool::shared().is_done(tasks.front())) {
    Pool::shared().wait(tasks.front());
    tasks.pop_front();
  }
  if (trim_after && tree && tree->reloads() != trim_reloads) {
    Pool::TaskId id = Pool::shared().add(std::exchange(trim_after, {}));
    if (id) tasks.push_back(id);
  }
  std::vector<AskPtr> finished;
  {
    std::lock_guard lock(jobs_mutex);
    finished.swap(over);
  }
  for (auto& job : finished) job->done.emit();
  finished.clear();

  // Idle time packs the textures that loading showed unpacked, one at a time.
  if (!Textures::later.empty() && !Textures::packing && !hurry && waiting.empty()) {
    bool hands_idle = false;
    {
      std::lock_guard lock(jobs_mutex);
      hands_idle = hands == 0;
    }
    if (hands_idle) Textures::pack_next();
  }

  while (!turns.empty() && used_us < room()) {
    auto pick = turns.begin();
    for (auto it = turns.begin(); it != turns.end(); ++it)
      if ((*it)->far() < (*pick)->far()) pick = it;
    AskPtr t = *pick;
    turns.erase(pick);
    const std::int64_t before = used_us;
    t->next.emit();
    if (used_us == before) used_us += 1;
  }
  // A frame that nothing shows (headless) need not wait for a refresh while main-thread turns or
  // worker jobs wait: the next one comes at once and hands out its own budget, so work spread
  // over frames is not paced by the frame rate.
  bool jobs_wait = false;
  {
    std::lock_guard lock(jobs_mutex);
    jobs_wait = !queue.empty() || !busy.empty() || !over.empty();
  }
  if (!turns.empty() || jobs_wait) Engine::quick_frame();
  if (timer) timer(false);
}

// ---- Quiet stop and a new game ----

Task<void> Assets::still() {
  shut = true;
  for (;;) {
    bool bound_running = false;
    {
      std::lock_guard lock(jobs_mutex);
      for (const WorkJob& j : busy) bound_running = bound_running || j.tied;
    }
    if (!bound_running) co_return;
    SceneTree* t = tree ? tree : SceneTree::current();
    if (!t) co_return;
    co_await t->process_frame.next();
  }
}

void Assets::leave(std::function<void()> trim) {
  ++session;
  PixelBudget::renew();
  Textures::later.clear();
  loaded.clear();
  flat.clear();
  idle.clear();
  hurry = true;
  if (trim) {
    trim_after = std::move(trim);
    SceneTree* t = tree ? tree : SceneTree::current();
    trim_reloads = t ? t->reloads() : -1;
    connect_pump();
  }
}

// ---- Fetch entry points ----

Task<std::string> Assets::bytes(std::string name, int level, bool keep, AskPtr ticket) {
  if (Store* s = Store::start(tree ? tree : SceneTree::current())) {
    if (s->base().empty() || Store::version.empty()) s->set_base(host);
  }
  std::string got = co_await Store::bytes(std::move(name), level, keep, std::move(ticket));
  if (got.empty())
    ++failed;
  else
    ++ok;
  co_return got;
}

Task<std::string> Assets::raw(std::string name, AskPtr ticket) {
  const bool keep = !name.starts_with("thumb/");
  co_return co_await bytes("asset/" + name, 1, keep, std::move(ticket));
}

std::pair<std::string, int> Assets::file_name(std::string_view path) {
  std::string name(path.starts_with('/') ? path.substr(1) : path);
  const bool first = path.starts_with("/data/") || path.starts_with("/hulls") || path == "/cars.json";
  return {name, first ? 0 : 1};
}

Task<std::string> Assets::file(std::string path) {
  auto [name, level] = file_name(path);
  co_return co_await bytes(std::move(name), level, true);
}

Task<bool> Assets::open(std::string version) {
  if (!co_await Store::open(host, version)) co_return false;
  for (const char* name : {"data/world.json", "data/world.bin", "cars.json", "hulls.bin"})
    if (version.empty() || Store::list.find(name)) Store::want(name, 0, true);
  co_return true;
}

std::string Assets::project_id(std::string_view link) {
  constexpr std::string_view kScheme = "kivassetid://";
  if (!link.starts_with(kScheme)) return "";
  std::string_view digits = link.substr(kScheme.size());
  if (digits.empty() || digits.size() > 20 || digits[0] == '0') return "";
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return "";
  return "p" + std::string(digits);
}

Task<std::shared_ptr<AssetMesh>> Assets::mesh(std::string name, bool forest, double d, double world_tall) {
  std::string key = "m" + name;
  return once<AssetMesh>(
      std::move(key),
      [name = std::move(name), forest, world_tall](AskPtr t) {
        return make_mesh(name, forest, world_tall, t);
      },
      d);
}

Task<std::shared_ptr<Sound>> Assets::audio(std::string name, bool loop) {
  std::string key = "a" + name + (loop ? "loop" : "");
  return once<Sound>(std::move(key),
                     [name = std::move(name), loop](AskPtr t) { return make_sound(name, loop, false, t); });
}

Task<std::shared_ptr<Sound>> Assets::sound(std::string name, bool loop) {
  std::string key = "s" + name;
  return once<Sound>(std::move(key), [name = std::move(name), loop](AskPtr t) {
    return make_sound("rbx/sounds/" + name + ".mp3", loop, true, t);
  });
}

Task<std::shared_ptr<Animation>> Assets::animation(std::string id) {
  std::string key = "k" + id;
  return once<Animation>(std::move(key), [id = std::move(id)](AskPtr t) { return make_animation(id, t); });
}

Task<std::shared_ptr<TextureAsset>> Assets::photo(std::string id) {
  std::string key = "p" + id;
  return once<TextureAsset>(std::move(key), [id = std::move(id)](AskPtr t) { return make_photo(id, t); });
}

Task<std::shared_ptr<TextureAsset>> Assets::texture(std::string name, bool holes, double d) {
  return Textures::texture(std::move(name), holes, d);
}

Task<std::shared_ptr<TextureAsset>> Assets::texture_over(std::string name, Color colour, double d) {
  return Textures::texture_over(std::move(name), colour, d);
}

Task<std::shared_ptr<TextureAsset>> Assets::material(std::string name, double d) {
  return Textures::material(std::move(name), d);
}

Task<std::shared_ptr<TextureAsset>> Assets::picture(std::string bytes, bool holes, AskPtr ticket) {
  return Textures::picture(std::move(bytes), holes, std::move(ticket));
}

bool Assets::can_pack() { return Textures::can_pack(); }

std::string Assets::source_of(std::string_view key) {
  std::string_view rest = key.empty() ? key : key.substr(1);
  constexpr std::string_view kMaterial = "material_";
  if (rest.starts_with(kMaterial)) return "material/" + std::string(rest.substr(kMaterial.size()));
  // Sounds, animations and photos are not read from "asset/" + the rest of their key: name the
  // file they really came from, or a damaged copy of it would never be fetched again.
  switch (key.empty() ? '\0' : key[0]) {
    case 's':
      return "asset/rbx/sounds/" + std::string(rest) + ".mp3";
    case 'k':
      return "anim/" + std::string(rest);
    case 'p':
      return "photo/" + std::string(rest);
    case 'a':
      if (rest.ends_with("loop")) rest.remove_suffix(4);
      break;
    default:
      break;
  }
  return "asset/" + std::string(rest);
}

}  // namespace kiv
