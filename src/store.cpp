/*
 * Serves named content from a disk cache keyed by content id and downloads what the cache lacks.
 * Requests for one name share a job, which is answered from bytes still waiting to be written,
 * else by a disk reader thread, else by the download queue; a damaged file turns its job into a
 * download. Worker results are posted to the main loop, where the maps of files, names and jobs
 * change. The per-frame `upkeep` records finished writes, resumes waiting callers within a time
 * budget and requeues delayed jobs. `stop` joins the workers before it writes the index.
 */
#include "store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "assets.h"
#include "files_request.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"

namespace kiv {

namespace fs = std::filesystem;

// Set by `start` before `boot` runs and cleared by `stop`; the static calls reach the running
// store through it.
Store* Store::it = nullptr;
FileList Store::list;
std::string Store::version;
// Names given up on, with the reason. It is a record for `health`: a new request is not refused
// because of it, and a newly adopted list empties it.
std::map<std::string, std::string> Store::missing;
StoreStats Store::stats;
std::int64_t Store::limit = Store::DEFAULT_LIMIT;

namespace {

constexpr double kNotReadyMs = 300;
constexpr std::int64_t kCheckLeast = 64 << 10;  // a file counts at least this against the check
constexpr double kIndexEveryMs = 30000;
// Time per frame for resuming callers, in microseconds: 20 ms while loading, 4 ms otherwise.
constexpr std::int64_t kHandBackLoadingUs = 20000;
constexpr std::int64_t kHandBackUs = 4000;

// A job's wait as listed: 0.5, 1, 2 …
std::string seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One path segment of an older cache layout: the name with every "/" made "_".
std::string flat(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '/', '_');
  return s;
}

// Writers of one path share its temporary file's name, so within this process they take turns.
std::mutex writing_mutex;  // guards writing
std::condition_variable written;
std::set<std::string> writing;

// Holds a name for as long as the object lives. A second writer of that name sleeps until the
// destructor gives it back; writers of other names go on.
class WriteTurn {
 public:
  explicit WriteTurn(std::string name) : name_(std::move(name)) {
    std::unique_lock lock(writing_mutex);
    written.wait(lock, [&] { return !writing.contains(name_); });
    writing.insert(name_);
  }
  ~WriteTurn() {
    {
      std::lock_guard lock(writing_mutex);
      writing.erase(name_);
    }
    // Waiters may want different names, so all are woken: waking just one could pick a writer
    // whose name is still taken.
    written.notify_all();
  }
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;

 private:
  std::string name_;
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Class operations

std::int64_t Store::limit_of(const char* mb) {
  if (!mb || !*mb) return DEFAULT_LIMIT;
  // strtod sets errno on a range error but does not reset it on success, so an old value would
  // look like a failure.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(mb, &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  if (end == mb || !end || *end != '\0' || errno == ERANGE || !std::isfinite(v) || v < 0) {
    log::warning(std::string("STORE KIV_STORE_MB is not a number (\"") + mb +
                 "\"): keeping the default limit");
    return DEFAULT_LIMIT;
  }
  // "1.5" gives 1572864 bytes. Values from 9.0e18 up are capped, since casting a double outside
  // the int64 range is undefined.
  double bytes = v * 1048576.0;
  if (bytes >= 9.0e18) return std::int64_t{9000000000000000000};
  return static_cast<std::int64_t>(bytes);
}

// Returns the running store, or resets the shared state and makes a new one. `it` is set before
// the node joins the tree, so calls later in the same frame find this store and do not make a
// second.
Store* Store::start(SceneTree* tree) {
  if (it) return it;
  if (!tree) return nullptr;
  list.clear();
  version.clear();
  missing.clear();
  stats.reset();
  limit = limit_of(std::getenv("KIV_STORE_MB"));
  Assets::leaving = false;

  auto node = std::make_unique<Store>(Files::user_dir());
  Store* s = node.get();
  it = s;
  s->frame_ = tree->process_frame.connect([s](double) { s->upkeep(); }, s->lifetime());
  s->boot();
  // Placed under the root at the end of the frame: the caller may be walking the tree now.
  auto holder = std::make_shared<std::unique_ptr<Node>>(std::move(node));
  // The callback shares the node through the holder. If it never runs, releasing the holder
  // destroys the store, and the destructor stops its threads.
  tree->call_deferred([tree, holder] {
    if (*holder) tree->root()->add_child(std::move(*holder));
  });
  return s;
}

Task<bool> Store::open(std::string host, std::string v) {
  Store* s = start(Assets::tree ? Assets::tree : SceneTree::current());
  if (!s) co_return false;
  s->set_base(host);
  if (v == version) co_return true;
  // An empty version drops the list while the store and its cached files stay in use.
  if (v.empty()) {
    list.clear();
    version.clear();
    co_return true;
  }
  if (!FileList::is_id(v)) {
    log::warning("STORE the file list's version is not a content id");
    co_return false;
  }
  // The version is the list's own content id, so the list is cached like other content and can
  // come from disk the next time.
  JobPtr job = s->ask("list", v, -1, 0, true, nullptr);
  co_await job->wait();
  // The store may have stopped during the wait, so `it` is tested and used from here on, not `s`.
  if (!it) co_return false;
  auto fresh = FileList::parse(job->bytes);
  if (!fresh) {
    log::warning("STORE the file list " + v + " is not a JSON object");
    co_return false;
  }
  it->adopt(std::move(*fresh), v);
  co_return true;
}

void Store::adopt(FileList fresh, const std::string& v) {
  list = std::move(fresh);
  version = v;
  missing.clear();
  move_in();
  // Marks the cached parts of this entry as used in this session, which keeps them off the idle
  // files that `trim` may throw out. It must therefore come before `trim`.
  if (const auto* more = list.find("data/world.more"); more && more->multi()) {
    for (const auto& p : more->parts)
      if (auto f = files.find(p.id); f != files.end() && f->second.used != begun) {
        f->second.used = begun;
        dirty = true;
      }
  }
  trim();
}

Task<std::string> Store::bytes(std::string name, int level, bool keep, AskPtr ticket) {
  const FileList::Entry* e = list.find(name);
  // Copied, because the list can be replaced during the waits below and `e` would then dangle.
  FileList::Entry plan = e && e->multi() ? *e : FileList::Entry{};
  auto jobs = want(name, level, keep, ticket);
  if (jobs.empty()) co_return std::string();
  // The jobs were all asked for in `want`, so waiting for them in turn does not hold back the
  // later ones.
  for (auto& j : jobs) co_await j->wait();
  if (!plan.multi() || plan.parts.size() != jobs.size()) co_return jobs.front()->bytes;
  std::string out;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i]->bytes.empty()) co_return std::string();
    auto offset = static_cast<std::size_t>(plan.parts[i].offset);
    // Parts go to their offsets and gaps become zeros: 100 bytes at offset 0 followed by a part at
    // 128 leave 28 zero bytes between. A part without bytes makes the whole result empty.
    if (out.size() < offset) out.resize(offset, '\0');
    out += jobs[i]->bytes;
  }
  if (out.size() < static_cast<std::size_t>(plan.size)) out.resize(static_cast<std::size_t>(plan.size), '\0');
  co_return out;
}

std::vector<JobPtr> Store::want(const std::string& name, int level, bool keep, const AskPtr& ticket) {
  Store* s = start(Assets::tree ? Assets::tree : SceneTree::current());
  if (!s || name.empty()) return {};
  level = std::clamp(level, 0, LEVELS - 1);
  std::vector<JobPtr> out;
  const FileList::Entry* e = list.find(name);
  if (e && e->multi()) {
    // Parts are kept whatever `keep` says. The jobs must stay in the order of e->parts, since
    // `bytes` pairs them with the offsets by index.
    for (const auto& p : e->parts)
      out.push_back(s->ask(name + "#" + p.id, p.id, p.size, level, true, ticket));
    return out;
  }
  std::string hash;
  std::int64_t size = -1;
  if (e) {
    hash = e->id;
    size = e->size;
  } else if (auto n = s->names.find(name); n != s->names.end()) {
    // For a name outside the list, the id learned from an earlier download lets the cached copy be
    // found.
    hash = n->second;
  }
  out.push_back(s->ask(name, hash, size, level, keep, ticket));
  return out;
}

std::vector<std::string> Store::hashes(const std::string& name) {
  if (const auto* e = list.find(name)) {
    if (!e->multi()) return {e->id};
    std::vector<std::string> ids;
    for (const auto& p : e->parts) ids.push_back(p.id);
    return ids;
  }
  if (it)
    if (auto n = it->names.find(name); n != it->names.end()) return {n->second};
  // The empty id stands for content that is not known yet: `has` answers false for it and `doubt`
  // passes over it.
  return {""};
}

// Counts ids that are indexed or still waiting to be written. The files are not opened, so damage
// on disk does not show here.
bool Store::has(const std::string& name) {
  if (!it) return false;
  for (const auto& id : hashes(name))
    if (id.empty() || (!it->files.contains(id) && !it->pending.contains(id))) return false;
  return true;
}

void Store::offer(const std::string& id, std::string bytes) {
  Store* s = start(Assets::tree ? Assets::tree : SceneTree::current());
  // A file the index names is taken all the same: it was fetched because the folder's copy was
  // missing or damaged, and the fresh one is written over it.
  if (!s || id == EMPTY || !FileList::is_id(id) || s->pending.contains(id)) return;
  ++stats.net;
  auto kept = std::make_shared<const std::string>(std::move(bytes));
  // Stays in `pending` until `written` sees the write finished, so a request in between is
  // answered from memory.
  s->pending[id] = kept;
  s->writer_.put({id, kept, static_cast<std::int64_t>(kept->size()), false});
}

// Writes to a temporary file beside the target and renames it into place, so a reader finds the
// old file or the complete new one. On failure the temporary file is removed and the target stays
// as it was.
bool Store::write(const fs::path& path, std::string_view bytes) {
  fs::path temp = path;
  temp += "." + std::to_string(::getpid());
  WriteTurn turn(temp.string());
  // No flush to the platter: a cache file that a crash tore is caught by its size or its content
  // id and fetched again, and 2,000 flushes would cost more than the download itself.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    log::warning("STORE could not write " + path.string() + ": " + std::strerror(errno));
    return false;
  }
  bool ok = true;
  for (std::string_view left = bytes; ok && !left.empty();) {
    // One call may take fewer bytes than offered; the rest goes round again, and an interrupted
    // call is repeated.
    ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) left.remove_prefix(static_cast<std::size_t>(n));
  }
  // Saved before close, which can overwrite errno.
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  if (ok) err = errno;
  ::unlink(temp.c_str());
  log::warning("STORE could not write " + path.string() + ": " + std::strerror(err));
  return false;
}

std::string Store::hash_of(std::string_view bytes) { return FileList::id_of(bytes); }

nlohmann::json Store::health() {
  nlohmann::json h = stats.to_json();
  h["missing"] = missing;
  nlohmann::json waiting = nlohmann::json::array();
  std::int64_t count = 0, size = 0;
  if (it) {
    for (const auto& [name, job] : it->active) {
      if (waiting.size() >= 5) break;
      waiting.push_back(name);
    }
    count = static_cast<std::int64_t>(it->files.size());
    // A negative size means the size is not known and adds nothing to the sum.
    for (const auto& [id, f] : it->files) size += std::max<std::int64_t>(f.size, 0);
  }
  h["waiting"] = std::move(waiting);
  h["files"] = count;
  h["mb"] = size >> 20;
  return h;
}

// ---------------------------------------------------------------------------------------------
// The node

Store::Store(fs::path root)
    : Node("Store"),
      root_(std::move(root)),
      dir_(root_ / DIR),
      index_path_(root_ / INDEX),
      lines_(DownloadLines::Hooks{&net, &stats, [this] { return base(); }, [this] { return loading_.load(); },
                                  [this, life = lifetime()](std::vector<DownloadLines::Outcome> out) {
                                    // Posted to the main loop because on_lines changes maps that
                                    // have no lock. The lifetime is tested before `this` is used,
                                    // as the store may be destroyed before the post runs.
                                    Loop::post([this, life, out = std::move(out)]() mutable {
                                      if (!life.expired() && !stopped_) on_lines(std::move(out));
                                    });
                                  },
                                  [this, life = lifetime()](std::string reason) {
                                    Loop::post([this, life, reason = std::move(reason)] {
                                      if (!life.expired() && !stopped_) give_up_all(reason);
                                    });
                                  }}),
      writer_(dir_, &Store::write) {
  keep_on_reload = true;
}

Store::~Store() { stop(); }

void Store::exit_tree() { stop(); }

void Store::boot() {
  // One time stamp serves the whole session: `used` and `verified` are set to it, and `trim` takes
  // a file bearing it as in use.
  begun = unix_now();
  last_second_ = last_write_ = ms();
  loading_ = Assets::hurry;
  Files::make_dirs(dir_);
  std::set<std::string> present;
  for (const auto& p : Files::list(dir_)) {
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    if (ec || fs::is_directory(st)) continue;
    std::string name = p.filename().string();
    // Temporary files of an interrupted write and anything else that is not a content id go.
    if (fs::is_regular_file(st) && FileList::is_id(name) && name != EMPTY)
      present.insert(name);
    else
      Files::remove(p);
  }
  // The index is read against the ids really found in the folder, before a worker starts.
  StoreIndex idx = StoreIndex::load(index_path_, present, begun);
  files = std::move(idx.files);
  names = std::move(idx.names);
  lines_.start();
  writer_.start();
  for (int i = 0; i < READERS; ++i) readers_.emplace_back([this] { read_loop(); });
}

// The order matters: downloads end, the readers are joined, the writer empties its queue,
// `written` records those files, and `reap` waits for pooled index writes so that none can land
// after the last one here. Both exit_tree and the destructor call this; the second call returns at
// once.
void Store::stop() {
  if (stopped_) return;
  stopped_ = true;
  stopping_ = true;
  Assets::leaving = true;
  frame_.disconnect();
  lines_.stop();
  // One wake for each reader: a reader asleep in disk.wait would not see stopping_, and its join
  // would hang.
  disk.wake(static_cast<std::ptrdiff_t>(readers_.size()));
  for (auto& r : readers_)
    if (r.joinable()) r.join();
  // What was accepted but not yet written is written now, so it is in the index too.
  writer_.stop();
  written();
  reap(true);
  if (dirty) {
    StoreIndex idx{files, names, FORM};
    idx.write(index_path_);
    dirty = false;
  }
  if (it == this) it = nullptr;
}

void Store::set_base(std::string base) {
  std::lock_guard lock(base_mutex_);
  base_ = std::move(base);
}

std::string Store::base() const {
  std::lock_guard lock(base_mutex_);
  return base_;
}

double Store::ms() { return static_cast<double>(Clock::ticks_usec()) / 1000.0; }

nlohmann::json Store::progress() const { return lines_.progress(DownloadLines::now_ms()); }

// ---------------------------------------------------------------------------------------------
// Asking, handing back

JobPtr Store::ask(const std::string& name, const std::string& hash, std::int64_t size, int level, bool keep,
                  const AskPtr& ticket) {
  // A name already being served joins its running job. A ticket with a smaller far() replaces the
  // job's own, and both queues are sorted again since the job may be in either. A lower level is
  // more urgent; if neither queue holds the job, the level is set directly.
  if (auto a = active.find(name); a != active.end()) {
    const JobPtr& j = a->second;
    if (ticket) {
      auto old = j->ask();
      if (!old || ticket->far() < old->far()) {
        j->set_ask(ticket);
        net.resort(j->level);
        disk.resort(j->level);
      }
    }
    if (level < j->level) {
      if (!net.raise(j, level) && !disk.raise(j, level)) j->level = level;
    }
    return j;
  }
  auto j = std::make_shared<Job>();
  j->name = name;
  j->hash = hash;
  j->size = size;
  j->level = level;
  j->keep = keep;
  j->set_ask(ticket);
  if (hash == EMPTY) {
    j->finish();  // no bytes: nothing to fetch, nothing to keep
    return j;
  }
  // Registered before a path that can deliver at once, because `finish` removes the job from this
  // map.
  active[name] = j;
  if (!hash.empty())
    if (auto p = pending.find(hash); p != pending.end()) {
      // Arrived (and verified) a moment ago and not written yet: served as from the cache.
      ++stats.disk;
      j->bytes = *p->second;
      j->made = hash;
      deliver(j);
      return j;
    }
  if (!hash.empty())
    if (auto f = files.find(hash); f != files.end()) {
      if (f->second.size >= 0) j->size = f->second.size;
      // The content is hashed on reading when the size is unknown, or at level 0 when the last
      // check is older than CHECK_EVERY. Other reads compare just the length.
      j->verify = f->second.size < 0 || (level == 0 && f->second.verified < begun - CHECK_EVERY);
      disk.add(j);
      return j;
    }
  net.add(j);
  return j;
}

// Level 0 jobs, and jobs that nobody awaits, finish here and now. The others queue for hand_back,
// which spreads the resumed callers over several frames.
void Store::deliver(const JobPtr& job) {
  if (job->level == 0 || !job->awaited())
    finish(job);
  else
    ready_.push_back(job);
}

void Store::finish(const JobPtr& job) {
  // Removed before the job finishes, so a resumed caller asking for the same name gets a new job
  // and not this ended one. The pointer is compared because the name may belong to another job by
  // now.
  if (auto a = active.find(job->name); a != active.end() && a->second == job) active.erase(a);
  job->finish();
}

void Store::hand_back() {
  const std::int64_t budget = Assets::hurry ? kHandBackLoadingUs : kHandBackUs;
  const auto start = Clock::ticks_usec();
  // The time is tested between jobs, so one long resumption can overrun the budget.
  while (!ready_.empty() && static_cast<std::int64_t>(Clock::ticks_usec() - start) < budget) {
    JobPtr job = std::move(ready_.front());
    ready_.pop_front();
    finish(job);  // the awaiting callers resume here, on this budget
  }
}

// ---------------------------------------------------------------------------------------------
// Upkeep

void Store::upkeep() {
  if (stopped_) return;
  loading_ = Assets::hurry;
  // Finished writes are recorded before callers resume, so their next requests already see the
  // files as cached.
  written();
  hand_back();
  double now = ms();
  if (!later.empty()) {
    std::vector<JobPtr> due;
    std::erase_if(later, [&](const JobPtr& j) {
      if (j->at > now) return false;
      due.push_back(j);
      return true;
    });
    for (auto& j : due) net.add(j);
  }
  if (now - last_second_ >= 1000) {
    last_second_ = now;
    second();
  }
}

void Store::second() {
  reap(false);
  if (dirty && ms() - last_write_ > kIndexEveryMs) write_index();
  // Old files are checked in quiet seconds, when a list is loaded and no named job is active.
  if (active.empty() && !version.empty()) background_check();
}

void Store::write_index() {
  auto copy = std::make_shared<StoreIndex>(StoreIndex{files, names, FORM});
  std::uint64_t seq = ++index_seq_;
  // Cleared when the copy is taken: a change made while the pool is writing sets it again and gets
  // a write of its own.
  dirty = false;
  last_write_ = ms();
  // Writes run in turn and a stale copy never replaces a newer one.
  tasks_.push_back(Pool::shared().add([this, copy, seq, path = index_path_] {
    std::lock_guard lock(index_write_mutex_);
    if (seq <= index_written_) return;
    copy->write(path);
    index_written_ = seq;
  }));
}

// Forgets pool tasks that are done. With `all` it also blocks on those still running.
void Store::reap(bool all) {
  std::erase_if(tasks_, [&](Pool::TaskId id) {
    if (!all && !Pool::shared().is_done(id)) return false;
    Pool::shared().wait(id);
    return true;
  });
}

// ---------------------------------------------------------------------------------------------
// Disk readers

void Store::read_loop() {
  while (!stopping_) {
    disk.wait();
    if (stopping_) break;
    auto jobs = disk.take(0, 1);
    if (jobs.empty()) continue;
    JobPtr job = std::move(jobs.front());
    auto data = Files::read(dir_ / job->hash);
    std::int64_t length = data ? static_cast<std::int64_t>(data->size()) : -1;
    bool good = data && (job->size < 0 || length == job->size);
    // The length is compared first and costs nothing more; the full hash is made when the job asks
    // for it. A background check needs just the verdict, so its bytes are dropped here.
    if (good && (job->verify || job->check)) good = hash_of(*data) == job->hash;
    std::string bytes = good && !job->check ? std::move(*data) : std::string();
    Loop::post([this, life = lifetime(), job, bytes = std::move(bytes), good, length]() mutable {
      if (!life.expired() && !stopped_) on_read(job, std::move(bytes), good, length);
    });
  }
}

void Store::on_read(const JobPtr& job, std::string bytes, bool good, std::int64_t length) {
  auto f = files.find(job->hash);
  if (!good) {
    ++stats.damaged;
    job->why = "damaged on disk";
    // The index entry and the file go before the new request; otherwise `ask` would find the id
    // and read the damaged copy again.
    drop(job->hash);
    if (job->check) {
      repair(job->hash);
    } else {
      job->verify = false;
      // The same job moves on to the download queue, so its callers keep waiting and do not see
      // the damage.
      net.add(job);
    }
    return;
  }
  if (f != files.end()) {
    f->second.size = length;
    if (job->verify || job->check) f->second.verified = begun;
    if (!job->check) f->second.used = begun;
    dirty = true;
  }
  if (job->check) {
    ++stats.checked;
    return;
  }
  ++stats.disk;
  job->bytes = std::move(bytes);
  job->made = job->hash;
  deliver(job);
}

// ---------------------------------------------------------------------------------------------
// Download outcomes

void Store::on_lines(std::vector<DownloadLines::Outcome> outcomes) {
  for (auto& o : outcomes) {
    const JobPtr& job = o.job;
    switch (o.what) {
      case DownloadLines::Outcome::arrived:
        ++stats.net;
        if (job->keep && o.kept) keep(job, o);
        job->made = o.made;
        job->bytes = std::move(o.bytes);
        deliver(job);
        break;
      case DownloadLines::Outcome::not_ready:
        // Not counted as a try: the job comes back after 300 ms with its `tries` unchanged.
        job->at = ms() + kNotReadyMs;
        later.push_back(job);
        break;
      case DownloadLines::Outcome::refused:
        refuse(job, o.reason, o.own, o.gone, o.cut);
        break;
    }
  }
}

void Store::keep(const JobPtr& job, const DownloadLines::Outcome& o) {
  const auto size = static_cast<std::int64_t>(o.kept->size());
  if (auto f = files.find(o.made); f != files.end() && f->second.size == size) {
    // Already cached (under another name, or by an earlier job): nothing to write.
    f->second.used = begun;
    if (job->hash.empty()) names[job->name] = o.made;
    dirty = true;
    return;
  }
  // Without an id from the list or an earlier download, the name is tied to the id that arrived,
  // so a later `want` can find the cached copy.
  if (job->hash.empty()) {
    names[job->name] = o.made;
    dirty = true;
  }
  pending[o.made] = o.kept;
  writer_.put({o.made, o.kept, size, job->repair});
}

void Store::written() {
  for (auto& w : writer_.take_done()) {
    pending.erase(w.id);
    // A file the writer could not write stays uncached; its job has its bytes all the same.
    if (!w.ok) continue;
    // A file just written counts as used and verified in this session, so neither `trim` nor the
    // background check picks it.
    files[w.id] = StoreIndex::Entry{w.size, begun, begun};
    dirty = true;
    if (w.repair) ++stats.repaired;
  }
}

void Store::refuse(const JobPtr& job, const std::string& reason, bool own, bool gone, bool cut) {
  if (!own && cut) {
    // Cut off, not refused: back soon, resuming from what is held, without spending a try.
    job->at = ms() + kNotReadyMs;
    later.push_back(job);
    return;
  }
  job->why = reason;
  // Lifts the count past the limit, so content that is gone is given up now and not tried again.
  if (gone) job->tries = 99;
  if (job->tries >= MOST_TRIES) {
    log::print("DOWNLOAD " + job->name + ": " + reason);
    give_up(job, reason);
    return;
  }
  // Read before `tries` is raised, so the first refusal waits WAITS[0]. The table needs an entry
  // for each count below MOST_TRIES.
  double wait = DownloadLines::WAITS[static_cast<std::size_t>(job->tries)];
  ++job->tries;
  ++stats.again;
  log::print("DOWNLOAD " + job->name + ": " + reason + ", again in " + seconds(wait) + " s");
  job->at = ms() + wait * 1000;
  later.push_back(job);
}

// Giving up still delivers the job: its callers resume with empty bytes, and the reason stays in
// `missing`.
void Store::give_up(const JobPtr& job, const std::string& reason) {
  if (!job->name.empty()) missing[job->name] = reason;
  job->why = reason;
  job->bytes.clear();
  job->part.clear();
  deliver(job);
}

void Store::give_up_all(const std::string& reason) {
  auto jobs = net.drain();
  jobs.insert(jobs.end(), later.begin(), later.end());
  // Both lists are emptied before a caller resumes, so requests made from there are not swept up
  // with the old ones.
  later.clear();
  for (auto& j : jobs) give_up(j, reason);
}

// ---------------------------------------------------------------------------------------------
// Damage, checks, trimming

void Store::drop(const std::string& id) {
  if (files.erase(id)) dirty = true;
  Files::remove(dir_ / id);
}

// Reads and hashes the name's cached files right here, on the calling thread. A file that cannot
// be read or does not match its id is dropped, so the next request downloads it. True means at
// least one was dropped.
bool Store::doubt(const std::string& name) {
  bool any = false;
  for (const auto& id : hashes(name)) {
    if (id.empty() || !files.contains(id)) continue;
    auto data = Files::read(dir_ / id);
    if (data && hash_of(*data) == id) continue;
    ++stats.damaged;
    drop(id);
    any = true;
  }
  return any;
}

// Looks for a list entry that names the id and downloads the content again at level 3. One match
// is enough, since the id fixes the content; an id the present list does not name stays dropped.
void Store::repair(const std::string& id) {
  for (const auto& [name, e] : list.entries) {
    bool named = e.id == id;
    for (const auto& p : e.parts) named = named || p.id == id;
    if (!named) continue;
    JobPtr j = ask(name + "#" + id, id, -1, 3, true, nullptr);
    j->repair = true;
    return;
  }
}

void Store::background_check() {
  // The candidates are gathered once per session, with the longest unchecked first; later calls
  // work through what is left.
  if (!checks_collected_) {
    checks_collected_ = true;
    std::vector<std::pair<std::int64_t, std::string>> old;
    for (const auto& [id, f] : files)
      if (f.verified < begun - CHECK_EVERY) old.emplace_back(f.verified, id);
    std::stable_sort(old.begin(), old.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [at, id] : old) checks_.push_back(std::move(id));
  }
  std::int64_t queued = 0;
  while (!checks_.empty() && queued < CHECK_BYTES) {
    std::string id = std::move(checks_.front());
    checks_.pop_front();
    auto f = files.find(id);
    if (f == files.end() || f->second.verified >= begun - CHECK_EVERY) continue;  // dropped or seen
    auto j = std::make_shared<Job>();
    j->hash = id;
    j->size = f->second.size;
    j->level = 3;
    j->check = true;
    j->keep = false;
    disk.add(j);
    // A 1 KiB file counts as 65536 bytes, which bounds how many small files one round can queue.
    queued += std::max(f->second.size, kCheckLeast);
  }
}

void Store::trim() {
  std::int64_t total = 0;
  for (const auto& [id, f] : files) total += std::max<std::int64_t>(f.size, 0);
  if (total <= limit) return;
  std::vector<std::pair<std::int64_t, std::string>> idle;
  for (const auto& [id, f] : files)
    if (f.used != begun) idle.emplace_back(f.used, id);
  std::stable_sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Trimming goes below the limit so that it need not run again after the next few files: with a
  // limit of 1000 MB and 1100 MB held, the least recently used go until less than 900 MB is left.
  // Files used in this session are spared, even if the total then stays higher.
  const long double target = static_cast<long double>(limit) * 0.9L;
  for (const auto& [used, id] : idle) {
    if (static_cast<long double>(total) < target) break;
    total -= std::max<std::int64_t>(files[id].size, 0);
    drop(id);
    ++stats.thrown;
  }
}

// ---------------------------------------------------------------------------------------------
// Moving in older folders

void Store::move_in() {
  fs::path assets = root_ / "assets", place = root_ / "place";
  if (!Files::exists(assets) && !Files::exists(place)) return;
  // Old path (relative, one folder and one segment) → [store name, content id].
  auto mapped = std::make_shared<std::map<std::string, std::pair<std::string, std::string>>>();
  for (const auto& [name, e] : list.entries) {
    if (e.multi()) continue;
    std::string old;
    if (name.starts_with("place/"))
      old = "place/" + flat(std::string_view(name).substr(6));
    else if (name.starts_with("asset/"))
      old = "assets/" + flat(std::string_view(name).substr(6));
    else
      old = "assets/" + flat(name);
    // Two names can flatten alike: "a/b" and "a_b" both give "assets/a_b". emplace keeps the
    // first.
    mapped->emplace(std::move(old), std::make_pair(name, e.id));
  }
  struct Taken {
    std::string name, id;
    std::int64_t size;
  };
  auto taken = std::make_shared<std::vector<Taken>>();
  // Only files that really are in the two folders are looked at, so no list name can reach a
  // path outside them.
  auto work = [mapped, taken, assets, place, dir = dir_] {
    for (const auto* folder : {&assets, &place}) {
      const std::string prefix = folder == &assets ? "assets/" : "place/";
      for (const auto& p : Files::list(*folder)) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(p, ec))) continue;
        std::string file = p.filename().string();
        auto m = mapped->find(prefix + file);
        std::string name, want;
        if (m != mapped->end()) {
          name = m->second.first;
          want = m->second.second;
        } else if (folder == &assets && all_digits(file)) {
          name = "asset/" + file;
        } else {
          continue;
        }
        auto data = Files::read(p);
        if (!data || data->empty()) continue;
        std::string id = FileList::id_of(*data);
        // Content that differs from the listed id is not taken over.
        if (!want.empty() && id != want) continue;
        if (Files::rename(p, dir / id)) taken->push_back({name, id, static_cast<std::int64_t>(data->size())});
      }
      std::error_code ec;
      // Whatever was not moved is deleted with its folder. With both folders gone, later calls end
      // at the existence test at the top.
      fs::remove_all(*folder, ec);
    }
  };
  auto life = lifetime();
  // The pool thread works on captured copies and files alone; the index maps are changed in the
  // posted part, back on the main loop.
  tasks_.push_back(Pool::shared().add([this, life, work, taken] {
    work();
    Loop::post([this, life, taken] {
      if (life.expired() || stopped_) return;
      for (const auto& t : *taken) {
        files[t.id] = StoreIndex::Entry{t.size, begun, begun};
        // A name in the list already has its id there, so only the others need remembering.
        if (!list.find(t.name)) names[t.name] = t.id;
      }
      stats.moved = static_cast<std::int64_t>(taken->size());
      log::print("STORE moved in " + std::to_string(taken->size()) + " files");
      dirty = true;
      write_index();
    });
  }));
}

}  // namespace kiv
