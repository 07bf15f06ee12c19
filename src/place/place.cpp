/*
 * Server messages become rows in one queue, `list`, which downloads fill in whatever order they
 * finish and the frame step empties strictly from the head. `hear` checks and appends rows, `more`
 * starts downloads, `warm` has the front pieces unpacked on workers, and `frame` hands finished
 * rows to the VM, answers the server, then considers dropping far pieces and trimming. A row's
 * `bytes` and `unpack` carry its progress between these steps; a failed download or unpack leaves
 * `bytes` set but empty, which `frame` notices at the head. `setup` comes first, because it fills
 * the functions the other steps call.
 */
#include "place/place.h"

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "assets.h"
#include "core/ui.h"
#include "main_node.h"
#include "phone.h"
#include "place/game_vm.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "platform/task.h"
#include "scene/bodies.h"
#include "scene/tree_.h"
#include "store.h"
#include "wire.h"

namespace kiv {

namespace {

using json = nlohmann::json;

// A whole number in 1..most, or none.
std::optional<std::int64_t> count_in(const json& v, std::int64_t most) {
  if (!v.is_number_integer() && !v.is_number_unsigned()) return std::nullopt;
  // An unsigned value is compared before the signed read below, since one beyond the signed range
  // would change its value when converted.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(most)) return std::nullopt;
  std::int64_t n = v.get<std::int64_t>();
  if (n < 1 || n > most) return std::nullopt;
  return n;
}

// A missing index gives a shared null, so a short entry fails the type checks in `hear` instead of
// being read past its end.
const json& slot(const json& a, std::size_t i) {
  static const json none;
  return a.is_array() && i < a.size() ? a[i] : none;
}

// Jobs still running off the main thread, for every streamer: leaving waits for them.
std::atomic<int>& jobs() {
  static std::atomic<int> n{0};
  return n;
}

}  // namespace

// Fills only the functions that are still empty, so a caller's own must be set before this runs.
// `clock_ms` and `budget_mb` get no default here; `now_ms` and `thin` fall back when they are
// unset.
void Place::setup(GameVm* host, Main* main) {
  host_ = host;
  main_ = main;
  if (!fetch)
    fetch = [this](const std::string& name, bool keep, std::function<void(std::string)> done) {
      // The coroutine takes its values as parameters, which live in its own frame. Captures would
      // live in the lambda object, which is gone after this statement while the coroutine may
      // still be suspended.
      spawn([](std::string n, bool k, std::function<void(std::string)> cb) -> Task<void> {
        cb(co_await Assets::bytes(n, 0, k));
      }(name, keep, std::move(done)), this);
    };
  if (!cached) cached = [](const std::string& name) { return Store::has(name); };
  if (!worker)
    worker = [](std::function<void()> job, std::function<void()> done) {
      spawn([](std::function<void()> j, std::function<void()> d) -> Task<void> {
        co_await Assets::work(std::move(j));
        d();
      }(std::move(job), std::move(done)));
    };
  if (!hurry) hurry = [] { return Assets::hurry; };
  if (!spent_us) spent_us = [] { return double(Assets::used()); };
  if (!quiet) quiet = [] { return Assets::waiting.empty(); };
  if (!phone) phone = [] { return Phone::here(); };
  if (!where)
    where = [main]() -> std::optional<Vec3> {
      if (!main) return std::nullopt;
      EntPtr me = main->me();
      if (!me) return std::nullopt;
      return me->cur.position();
    };
  begun = now_ms();
}

double Place::now_ms() const {
  if (clock_ms) return clock_ms();
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

bool Place::loading_now() const { return hurry && hurry(); }

bool Place::failed() const { return !host_ || !host_->why.empty(); }

void Place::fail(const char* text) {
  log::warning(std::string("PLACE ") + text);
  if (host_) host_->failed_place(text);
}

// The key becomes the last part of a name under "place/", so separators, a leading dot and ".."
// are refused: "a.b-1" passes, "a..b" and "a/b" do not.
bool Place::plain_key(std::string_view key) {
  if (key.empty() || key.size() > NAME_MOST || key.front() == '.') return false;
  for (char c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  return key.find("..") == std::string_view::npos;
}

std::string Place::unzip(std::string_view packed, std::int64_t raw) {
  if (raw <= 0 || raw > MOST || packed.empty()) return {};
  // The frame must say what it holds, and say the same as the server did, before anything of
  // that size is allocated.
  unsigned long long said = ZSTD_getFrameContentSize(packed.data(), packed.size());
  // A frame that leaves its size out goes on: the buffer is `raw` bytes long and the final count
  // must match, so longer or shorter content still comes back empty.
  if (said != ZSTD_CONTENTSIZE_UNKNOWN && said != std::uint64_t(raw)) return {};
  std::string out(std::size_t(raw), '\0');
  std::size_t got = ZSTD_decompress(out.data(), out.size(), packed.data(), packed.size());
  if (ZSTD_isError(got) || got != std::size_t(raw)) return {};
  return out;
}

std::string Place::unzip_state(std::string_view file) {
  if (file.size() <= 4) return {};
  std::uint32_t raw = 0;
  // Runs from the last of the four bytes to the first: 00 10 00 00 gives 0x1000, so 4096 unpacked
  // bytes are expected.
  for (int i = 3; i >= 0; --i) raw = (raw << 8) | static_cast<unsigned char>(file[std::size_t(i)]);
  return unzip(file.substr(4), std::int64_t(raw));
}

// For example, 16384 MB with enough free gives about 171, and 4096 MB gives 43, raised to 64. A
// result of 0 means no allowance for far pieces, not an unlimited one.
double Place::room_of(double physical_mb, double free_mb, bool on_phone) {
  if (on_phone || physical_mb <= 0 || free_mb < physical_mb * 0.1) return 0;
  return std::clamp(physical_mb / 96, 64.0, 192.0);
}

double Place::room() {
  if (const char* v = std::getenv("KIV_SEEN_MB"); v && *v) {
    char* end = nullptr;
    double mb = std::strtod(v, &end);
    // The setting counts only when its whole text is a finite number: "128x" falls through to the
    // machine's figures, and a negative value becomes 0.
    if (end && *end == 0 && std::isfinite(mb)) return std::max(mb, 0.0);
  }
  long pages = sysconf(_SC_PHYS_PAGES), free_pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  double mb = pages > 0 && size > 0 ? double(pages) * double(size) / 1048576.0 : 0;
  double free_mb = free_pages > 0 && size > 0 ? double(free_pages) * double(size) / 1048576.0 : 0;
  return room_of(mb, free_mb, Phone::here());
}

void Place::hear(const json& message) {
  if (failed()) return;
  const std::string kind = message.is_object() ? message.value("t", "") : "";
  if (kind == "now") {
    const json& n = message.contains("n") ? message["n"] : json();
    auto number = n.is_number_integer() && n.get<std::int64_t>() >= 0 ? std::optional(n.get<std::int64_t>())
                                                                         : std::nullopt;
    if (!number) {
      log::warning("PLACE a snapshot message without a number was skipped");
      return;
    }
    auto row = std::make_shared<Row>();
    row->kind = Row::NOW;
    row->n = *number;
    row->key = std::to_string(*number);
    list.push_back(std::move(row));
    more();
    return;
  }
  if (kind != "place") return;
  if (first_) {
    first_ = false;
    const json& v = message.contains("v") ? message["v"] : json();
    version = v.is_string() ? v.get<std::string>() : v.is_number() ? v.dump() : "";
    if (Bodies::it) Bodies::it->land();
    if (Tree_* tree = main_ ? main_->dm : nullptr) tree->mapped = true;
  }
  const json& p = message.contains("p") ? message["p"] : json();
  int skipped = 0;
  if (p.is_array()) {
    for (const json& e : p) {
      const json& name = slot(e, 0);
      const json& key = slot(e, 1);
      auto size = count_in(slot(e, 2), MOST);
      auto raw = count_in(slot(e, 3), MOST);
      bool ok = name.is_string() && !name.get_ref<const std::string&>().empty() &&
                name.get_ref<const std::string&>().size() <= NAME_MOST && key.is_string() &&
                plain_key(key.get_ref<const std::string&>()) && size && raw;
      std::optional<std::array<double, 4>> bounds;
      // Bounds may be absent; such a piece loads without gating and never enters `held`, so it
      // cannot be thinned. Bounds that are present must be four finite numbers, or the whole entry
      // is skipped.
      const json& b = slot(e, 4);
      if (ok && !b.is_null()) {
        ok = b.is_array() && b.size() == 4;
        std::array<double, 4> r{};
        for (std::size_t i = 0; ok && i < 4; ++i) {
          ok = b[i].is_number() && std::isfinite(b[i].get<double>());
          if (ok) r[i] = b[i].get<double>();
        }
        if (ok) bounds = r;
      }
      if (!ok) {
        ++skipped;
        continue;
      }
      auto row = std::make_shared<Row>();
      row->name = name.get<std::string>();
      row->key = key.get<std::string>();
      row->size = *size;
      row->raw = *raw;
      row->bounds = bounds;
      list.push_back(std::move(row));
      ++asked;
    }
  }
  const json& out = message.contains("out") ? message["out"] : json();
  if (out.is_array())
    for (const json& name : out) {
      if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
        ++skipped;
        continue;
      }
      auto row = std::make_shared<Row>();
      row->kind = Row::OUT;
      row->name = name.get<std::string>();
      row->bytes = std::string();  // nothing to download
      row->fetching = true;
      list.push_back(std::move(row));
    }
  if (skipped) log::warning("PLACE skipped " + std::to_string(skipped) + " malformed map piece entries");
  more();
}

// Starts downloads in queue order. `fetching` is set once and not cleared, so no row is fetched
// twice.
void Place::more() {
  if (failed()) return;
  for (const RowPtr& row : list) {
    if (loading >= AT_ONCE) break;
    if (row->bytes || row->fetching) continue;
    load_(row);
  }
}

void Place::load_(const RowPtr& row) {
  row->fetching = true;
  ++loading;
  std::string name;
  bool keep = true;
  if (row->kind == Row::NOW) {
    // The same flag picks the file here and the VM call in `frame`, so both must agree on the form
    // of the snapshot.
    name = std::string(Wire::on ? "nowb/" : "now/") + row->key;
    keep = false;
  } else {
    name = "place/" + row->key;
    if (cached && !cached(name)) fresh += row->size;
  }
  LifetimeRef alive = lifetime();
  fetch(name, keep, [this, alive, row](std::string got) {
    // The node can be gone when the answer arrives, so nothing of `this` may be touched before
    // this check.
    if (alive.expired()) return;
    bytes += std::int64_t(got.size());
    --loading;
    if (row->kind == Row::NOW) {
      row->bytes = unzip_state(got);
    } else if (std::int64_t(got.size()) != row->size) {
      // A wrong length, including the empty answer of a failed fetch, leaves `unpack` at -1 and
      // the row in its place; `frame` stops the place when it gets there.
      row->bytes = std::string();
    } else if (loading_now()) {
      row->bytes = unzip(got, row->raw);
      row->unpack = 0;
    } else {
      row->bytes = std::move(got);
      row->unpack = 1;
      warm();
    }
    more();
  });
}

// Looks at the first four downloaded pieces, whether packed, in work or ready, and keeps at most
// two in work. This bounds the unpacked data that waits for `frame`: behind four ready pieces a
// fifth stays packed until one has loaded.
void Place::warm() {
  if (failed() || loading_now()) return;
  int seen = 0, busy = 0;
  std::vector<RowPtr> start;
  for (const RowPtr& row : list) {
    if (row->kind != Row::PIECE || row->unpack < 0) continue;
    if (++seen > 4) break;
    if (row->unpack == 2) ++busy;
  }
  seen = 0;
  for (const RowPtr& row : list) {
    if (row->kind != Row::PIECE || row->unpack < 0) continue;
    if (++seen > 4 || busy >= 2) break;
    if (row->unpack == 1) {
      ++busy;
      start.push_back(row);
    }
  }
  for (const RowPtr& row : start) unpack_on_worker(row);
}

void Place::unpack_on_worker(const RowPtr& row) {
  row->unpack = 2;
  // The job sees only its own copies; the row changes on the main thread.
  auto in = std::make_shared<std::string>(std::move(*row->bytes));
  auto out = std::make_shared<std::string>();
  row->bytes = std::string();  // stays "downloaded" while the job runs
  const std::int64_t raw = row->raw;
  LifetimeRef alive = lifetime();
  ++jobs();
  worker([in, out, raw] {
           *out = unzip(*in, raw);
           // Counted down on the worker, not in the follow-up: `settle` blocks the main thread,
           // where the follow-up would have to run, and would wait out its whole bound.
           --jobs();
         },
         [this, alive, row, out] {
           if (alive.expired()) return;
           row->bytes = std::move(*out);
           row->unpack = 0;
           warm();
         });
}

// Tells whether an unload or a piece with bounds should wait for a later frame: because this frame
// already loaded something, or because the host lags, the content layer used 2 ms or many "apply"
// operations are queued. Only the busy waits are counted; after WAITS of them the row goes ahead,
// so steady load cannot hold up the queue for ever.
bool Place::gated_wait(bool loaded_any) {
  if (loaded_any) return true;
  if (backed_up >= WAITS) return false;
  std::size_t ops = 0;
  for (const json& item : host_->news)
    if (item.is_array() && item.size() > 1 && item[0] == "apply" && item[1].is_array()) ops += item[1].size();
  const bool busy_now = host_->lag() || (spent_us && spent_us() >= 2000) || ops >= std::size_t(GameVm::LONG);
  if (!busy_now) return false;
  ++backed_up;
  return true;
}

void Place::frame(double dt) {
  if (failed()) return;
  if (Bodies::it && !Bodies::it->landed) return;  // the map's physics still loads
  warm();
  const bool in_load = loading_now();
  // In play the step gets 4 ms; while loading, 60 ms once the host is on and no limit before that.
  // The time is checked between rows, so one large row can run past it.
  const double budget_us = in_load ? (host_->on ? 60000 : std::numeric_limits<double>::infinity()) : 4000;
  const double start = now_ms();
  told = json::array();

  while (!list.empty() && list.front()->bytes && (now_ms() - start) * 1000 < budget_us) {
    RowPtr row = list.front();
    // Later rows may be ready, but loading them first would break the server's order.
    if (row->kind == Row::PIECE && row->unpack == 2) break;  // its worker is still on it
    const bool gated = row->kind == Row::OUT || (row->kind == Row::PIECE && row->bounds);
    if (!in_load && gated && gated_wait(!told.empty())) break;
    backed_up = 0;

    if (row->kind == Row::OUT) {
      // An unload can take several frames: until the answer is true, the row stays at the head and
      // nothing behind it loads.
      json answer = host_->run("unpiece", json::array({row->name, 2.5}));
      if (answer == json(true)) {
        list.pop_front();
        held.erase(row->name);
        ++left;
        if (main_) main_->sweeping.unloaded();
      }
      break;  // one unload step a frame
    }
    list.pop_front();
    KivVm* vm = host_->vm.get();
    if (!vm) return;

    if (row->kind == Row::NOW) {
      // A snapshot that did not arrive or unpack is answered with number 0 and the queue goes on,
      // whereas a bad piece stops the place.
      if (row->bytes->empty()) {
        host_->say({{"t", "got"}, {"now", 0}});
        continue;
      }
      const double t = now_ms();
      const auto* data = reinterpret_cast<const std::uint8_t*>(row->bytes->data());
      if (Wire::on)
        vm->run_bin("apply", {data, row->bytes->size()}, 0);
      else
        vm->run_json("apply", *row->bytes);
      if (!host_->check()) {
        fail(NO_STATE);
        return;
      }
      host_->say({{"t", "got"}, {"now", row->n}});
      took["state"] = now_ms() - t;
      continue;
    }

    const double t = now_ms();
    // A piece that reaches the head still packed is unpacked here instead of waiting for a worker.
    if (row->unpack > 0) {
      *row->bytes = unzip(*row->bytes, row->raw);
      row->unpack = 0;
    }
    if (row->bytes->empty() || std::int64_t(row->bytes->size()) != row->raw) {
      fail(NO_PIECE);
      return;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(row->bytes->data());
    if (Bodies::it && !Bodies::it->place({data, row->bytes->size()})) {
      fail(NO_PHYSICS);
      return;
    }
    // The piece is lent to the VM as a file under its name for the run below, then replaced by an
    // empty one. `host_->vm` is checked again there because the run could have changed it.
    vm->file(row->name, {data, row->bytes->size()});
    json made = host_->run("piece", json::array({row->name}));
    if (host_->vm) host_->vm->file(row->name, {});
    if (made.is_null()) {
      fail(BAD_PIECE);
      return;
    }
    if (auto n = json_in::integer(made)) parts += *n;
    told.push_back(row->name);
    if (row->bounds) held[row->name] = {row->raw, *row->bounds};
    took["most"] = std::max(took["most"].get<double>(), now_ms() - t);
  }
  if (!told.empty()) host_->say({{"t", "got"}, {"p", told}});

  const double now = now_ms();
  if (now >= next_thin_) {
    next_thin_ = now + (thinning ? 200 : 1000);
    thin();
  }
  trim_step(dt);
}

void Place::thin() {
  if (!list.empty() || held.empty()) return;
  std::optional<Vec3> at = where ? where() : std::nullopt;
  if (!at) return;
  const double reach = 1.25 * ((phone && phone()) ? 320.0 : 1024.0);
  std::vector<std::pair<double, std::string>> far;
  double estimate = 0;
  for (auto& [name, h] : held) {
    // The gap to the rectangle along one axis, 0 inside it: with x from 100 to 200, a player at 50
    // gets 50 and one at 230 gets 30.
    double dx = std::max({h.bounds[0] - at->x, 0.0, at->x - h.bounds[2]});
    double dz = std::max({h.bounds[1] - at->z, 0.0, at->z - h.bounds[3]});
    double d = std::hypot(dx, dz);
    if (d <= reach) continue;
    far.push_back({d, name});
    estimate += double(h.raw) * EACH / 1048576.0;
  }
  const double budget = budget_mb ? budget_mb() : room();
  // Dropping starts above the budget and stops at 80% of it, so it does not flip around one value.
  // With 64 MB, three far pieces of 1 MiB count as 75 MB and start it; naming the farthest leaves
  // 50, below 51.2, so one name is enough.
  if (estimate <= (thinning ? 0.8 * budget : budget)) {
    thinning = false;
    return;
  }
  thinning = true;
  std::sort(far.begin(), far.end(), [](auto& a, auto& b) { return a.first > b.first; });
  json names = json::array();
  for (auto& [d, name] : far) {
    if (names.size() >= std::size_t(OUT_BATCH) || estimate <= 0.8 * budget) break;
    estimate -= double(held[name].raw) * EACH / 1048576.0;
    names.push_back(name);
  }
  // The named pieces stay in `held` until an unload row for them has finished in `frame`.
  if (!names.empty()) host_->say({{"t", "got"}, {"far", names}});
}

// Considers a trim only with an empty queue, outside loading and with the host on, and only after
// more than 4 seconds without pending content requests. A VM that cannot trim turns this off for
// good.
void Place::trim_step(double dt) {
  if (trim_off_ || trimming_ || loading_now() || !list.empty() || !host_->on || trims > 1) return;
  KivVm* vm = host_->vm.get();
  if (!vm) return;
  if (!vm->can(KivVm::TRIM)) {
    trim_off_ = true;
    return;
  }
  quiet_s_ = (quiet && !quiet()) ? 0 : quiet_s_ + dt;
  if (quiet_s_ <= 4) return;
  quiet_s_ = -40;  // a second trim needs 44 more quiet seconds
  ++trims;
  trimming_ = true;
  LifetimeRef alive = lifetime();
  ++jobs();
  worker([vm] {
           vm->trim();
           --jobs();
         },
         [this, alive] {
           if (alive.expired()) return;
           trimming_ = false;
           if (trims >= 2) trim_off_ = true;
         });
}

void Place::settle() {
  // Unpacks only touch their own bytes, but a trim works on the VM: nothing may close it meanwhile.
  // A job the pool drops while the program stops never runs: wait a bounded time.
  for (int i = 0; jobs() > 0 && i < 5000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (jobs() > 0) log::warning("PLACE left with worker jobs still queued");
}

void Place::exit_tree() { settle(); }

json Place::state() const {
  return {{"version", version}, {"waiting", list.size()}, {"instances", parts},  {"bytes", bytes},
          {"over the line", fresh}, {"ms", took},      {"cells", held.size()}, {"left", left},
          {"room", room()},        {"wire", Wire::first}};
}

}  // namespace kiv
