#include "download_line.h"

#include <algorithm>
#include <optional>

#include "files_request.h"
#include "lane.h"
#include "platform/http.h"
#include "platform/log.h"
#include "store_stats.h"

namespace kiv {
namespace {

constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb924";
// A request that brought more than this many bytes tells the line's speed.
constexpr std::uint64_t kMeasureFrom = 50000;

}  // namespace

struct DownloadLine::Attempt {
  HttpResponse res;
  std::vector<FilesRequest::Taken> taken;  // one per record taken in, in entry order
  std::vector<FilesRequest::Held> held;    // per job: the held bytes as this answer leaves them
  std::optional<FilesRequest::Record> cut;
  bool garbled = false;  // a record that cannot be followed
  bool beyond = false;   // bytes came after the last record asked for
  std::uint64_t received = 0;
  int accepted = 0;  // records accepted; "not ready yet" counts
  Cut why = Cut::none;
};

DownloadLine::DownloadLine(int id, DownloadLines& lines) : id_(id), lines_(lines) {}

DownloadLine::~DownloadLine() {
  abort();
  join();
}

void DownloadLine::start() {
  if (thread_.joinable()) return;
  Http::init();
  thread_ = std::thread([this] { run(); });
}

void DownloadLine::abort() { http_.abort(); }

void DownloadLine::join() {
  if (thread_.joinable()) thread_.join();
}

void DownloadLine::watch(std::int64_t now) {
  std::lock_guard lock(watch_mutex_);
  if (!in_flight_) return;
  std::int64_t last = last_at_.load();
  if (last == 0 ? now - sent_at_ > DownloadLines::ANSWER_MS : now - last > DownloadLines::QUIET_MS) {
    cut_ = last == 0 ? Cut::no_answer : Cut::quiet;
    abort_->store(true);
  }
}

void DownloadLine::run() {
  Lane& net = *lines_.hooks().net;
  while (!lines_.stopping()) {
    net.wait();
    while (!lines_.stopping() && net.queued() > 0) {
      std::int64_t now = DownloadLines::now_ms();
      if (!lines_.may_try(id_, now)) {
        lines_.nap(100);
        continue;
      }
      auto budget = std::clamp(static_cast<std::int64_t>(speed_.load() * 0.5), LEAST_BATCH, MOST_BATCH);
      auto batch = net.take(budget, FilesRequest::MOST);
      if (batch.empty()) break;
      send(std::move(batch), now);
    }
    lines_.idle(id_);
  }
}

DownloadLine::Attempt DownloadLine::attempt(const HttpRequest& base_req, const std::vector<JobPtr>& batch) {
  Attempt a;
  a.held.reserve(batch.size());
  for (const auto& j : batch) a.held.push_back({j->part, j->total});
  FilesRequest::Reader reader;
  const bool loading = lines_.hooks().loading && lines_.hooks().loading();

  HttpRequest req = base_req;
  req.abort = abort_;
  // Records are taken in as they complete; nothing is applied to the jobs until the answer is
  // known to be a 200 (or cut short), so a refused request leaves every job as it was.
  req.on_body = [&](std::string_view chunk) {
    std::int64_t now = DownloadLines::now_ms();
    last_at_ = std::max<std::int64_t>(now, 1);
    // The answer holds one record per entry and nothing more: a byte past the last record
    // ends the request instead of being gathered.
    if (a.taken.size() == batch.size()) {
      a.beyond = a.beyond || !chunk.empty();
      return !a.beyond;
    }
    reader.feed(chunk);
    while (a.taken.size() < batch.size() && !reader.stopped()) {
      std::size_t i = a.taken.size();
      // The file's size bounds what its record may make the line gather or inflate.
      auto r = reader.next(batch[i]->size);
      if (!r) break;
      auto t = FilesRequest::take_in(std::move(*r), a.held[i], batch[i]->hash);
      if (t.what == FilesRequest::Taken::accepted || t.what == FilesRequest::Taken::not_ready) ++a.accepted;
      a.taken.push_back(std::move(t));
    }
    a.beyond = a.taken.size() == batch.size() && reader.left() > 0;
    std::size_t i = a.taken.size();
    if (loading && i < batch.size()) {
      auto h = reader.current();
      auto held = static_cast<std::int64_t>(a.held[i].bytes.size());
      std::int64_t got = h ? static_cast<std::int64_t>(h->from + reader.current_payload()) : held;
      lines_.row(id_, batch[i]->name, got, h ? static_cast<std::int64_t>(h->total) : -1, held, now);
    }
    // After an oversized record or one that cannot be followed nothing more is worth
    // receiving: the files behind it are cut off and come again in the next request.
    return !lines_.stopping() && !reader.stopped() && !reader.garbled() && !a.beyond;
  };
  {
    std::lock_guard lock(watch_mutex_);
    in_flight_ = true;
    sent_at_ = DownloadLines::now_ms();
    last_at_ = 0;
    abort_->store(false);
    cut_ = Cut::none;
  }
  a.res = http_.perform(req);
  {
    std::lock_guard lock(watch_mutex_);
    in_flight_ = false;
  }
  a.why = cut_.load();
  a.garbled = a.garbled || reader.garbled();
  if (!a.garbled) a.cut = reader.cut();
  a.received = reader.received();
  if (loading) lines_.clear_row(id_);
  return a;
}

void DownloadLine::send(std::vector<JobPtr> batch, std::int64_t taken_at) {
  const auto& hooks = lines_.hooks();
  std::vector<FilesRequest::Entry> entries;
  entries.reserve(batch.size());
  for (const auto& j : batch)
    entries.push_back({j->hash.empty() ? j->name : j->hash, static_cast<std::int64_t>(j->part.size())});
  HttpRequest req;
  req.method = HttpMethod::post;
  req.url = FilesRequest::url(hooks.base ? hooks.base() : std::string());
  req.headers = {{"Content-Type", "application/json"}};
  req.body = FilesRequest::body(entries);
  req.timeout_ms = 0;  // the watchdog times the answer instead: a large file may take long
  req.connect_timeout_ms = 10000;
  req.accept_gzip = false;
  // The answer is taken apart as it streams in, and each record is bounded by the reader.
  req.max_bytes = 0;

  auto count = [&](const Attempt& a) {
    ++hooks.stats->requests;
    hooks.stats->bytes += static_cast<std::int64_t>(a.received);
    hooks.stats->lines += a.res.connects;
  };
  Attempt a = attempt(req, batch);
  count(a);
  bool failed = a.res.failure != HttpFailure::none;
  // A kept connection the server had closed meanwhile costs one repeat on a fresh one. Only a
  // connection that broke before any byte came counts as stale: a body cut off midway resumes
  // from what it brought, and an answer that never began is the server's, not the connection's.
  if (failed && a.res.connects == 0 && a.received == 0 && a.res.failure == HttpFailure::broken &&
      a.why == Cut::none && !lines_.stopping()) {
    http_.drop_connection();
    a = attempt(req, batch);
    count(a);
    failed = a.res.failure != HttpFailure::none;
  }
  if (lines_.stopping()) return;  // the store is going; nobody waits for these jobs any more
  if (failed) http_.drop_connection();
  if (a.beyond)
    log::warning_limited("download-beyond", "DOWNLOAD an answer went on past the records asked for (" +
                                                std::to_string(batch.size()) +
                                                "); the request was ended as damaged");

  std::int64_t now = DownloadLines::now_ms();
  if (a.received > kMeasureFrom || failed) {
    double rate = static_cast<double>(a.received) * 1000.0 /
                  static_cast<double>(std::max<std::int64_t>(now - taken_at, 1));
    speed_ = (speed_.load() + rate) / 2;
  }

  std::vector<DownloadLines::Outcome> out(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) out[i].job = batch[i];

  if (!failed && a.res.status != 200) {
    // The whole request is refused; each job retries on its own count.
    for (auto& o : out) {
      o.reason = "answer " + std::to_string(a.res.status);
      o.own = true;
    }
    lines_.success();
    hooks.done(std::move(out));
    return;
  }

  std::string reason = "the line broke";
  if (failed && a.received == 0) {
    if (a.res.failure == HttpFailure::connect || a.res.failure == HttpFailure::bad_url)
      reason = "no connection";
    else if (a.why == Cut::no_answer || a.res.failure == HttpFailure::timeout)
      reason = "no answer";
  }

  bool resumed = false, own = false;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    auto& o = out[i];
    auto& job = *batch[i];
    if (i < a.taken.size()) {
      auto& t = a.taken[i];
      switch (t.what) {
        case FilesRequest::Taken::accepted:
          o.what = DownloadLines::Outcome::arrived;
          o.made = t.id;
          // The store writes it behind the caller's back; the copy is made here, off the main
          // thread.
          if (job.keep && t.id != kEmpty) o.kept = std::make_shared<const std::string>(t.bytes);
          o.bytes = std::move(t.bytes);
          break;
        case FilesRequest::Taken::not_ready:
          o.what = DownloadLines::Outcome::not_ready;
          break;
        default:
          o.reason = std::move(t.reason);
          o.own = true;
          o.gone = t.what == FilesRequest::Taken::gone;
          break;
      }
    } else if (a.garbled) {
      // Nothing after garbage can be read; counting the tries keeps a broken server from
      // being asked forever.
      o.reason = "damaged on the way";
      o.own = true;
    } else {
      if (i == a.taken.size() && a.cut) {
        FilesRequest::hold(*a.cut, a.held[i]);
        resumed = resumed || !a.held[i].bytes.empty();
      }
      o.reason = reason;
      // A whole answer that lacks records is the server's fault, not the line's.
      o.own = !failed;
      o.cut = a.received > 0;
    }
    own = own || o.own;
  }

  if (failed && a.accepted == 0 && !resumed && !own) {
    // The server is unreachable: the batch goes back untouched and the lane backs off.
    hooks.net->back(batch);
    if (lines_.failure(reason, now) && hooks.give_up) hooks.give_up(reason);
    return;
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    batch[i]->part = std::move(a.held[i].bytes);
    batch[i]->total = batch[i]->part.empty() ? -1 : a.held[i].total;
  }
  lines_.success();
  hooks.done(std::move(out));
}

}  // namespace kiv
