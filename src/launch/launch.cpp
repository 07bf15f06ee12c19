/*
 * Keeps the launcher's list of joinable projects current and picks from it what to offer. turn()
 * repeats ask(), which learns the hub from the configured address and loads its projects through
 * set_projects(), or has alone() build a one-project list when no hub is named. The shared state
 * is `list`: delay(), pictures(), now() and best() read it, and the pointers from all() point into
 * it. setup() must come first, since it makes the controls and restores the cached list. Name
 * lookups, connects and decoding run on the worker pool, and their results land in `delays` and
 * `shots`.
 */
#include "launch/launch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>

#include "assets.h"
#include "build_info.h"
#include "core/ui.h"
#include "core/words.h"
#include "launch/account.h"
#include "launch/backdrop.h"
#include "main_node.h"
#include "platform/clock.h"
#include "platform/config_file.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/image.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "platform/pool.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/text_field.h"

namespace kiv {

using nlohmann::json;

LauncherNote Launch::note = LauncherNote::object();
bool Launch::stay = false;
std::string Launch::version;
std::string Launch::loading_job;
std::string Launch::releases{build::releases()};

namespace {

std::filesystem::path kept_path() { return Files::user_dir() / "projects.json"; }
std::filesystem::path pictures_dir() { return Files::user_dir() / "pictures"; }

// A missing count reads as 0, which for "max" means no limit in best().
long long integer(const json& o, const char* key) { return json_in::integer(o, key).value_or(0); }

}  // namespace

// Null, booleans, arrays and objects give "", so callers can pass `value(key, json())` without
// testing for the key first. Numbers become text, so an id sent as 7 matches the saved choice "7".
std::string Launch::text_of(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number()) return value.dump();
  return "";
}

Launch::Launch() : Control("Launch") {
  cover();
  mouse_filter = MouseFilter::stop;
}

Launch::~Launch() { alive = false; }

void Launch::exit_tree() {
  // Set first, so that a request which resumes after the launcher left the tree stops at its
  // `alive` check.
  alive = false;
  // The next scene's launcher decides again; nothing else is left without its 3D view.
  if (RenderServer* rs = Assets::render ? Assets::render : Engine::render())
    rs->viewport_set_active(rs->main_viewport(), true);
  Control::exit_tree();
}

// The environment mark is a Unix time in seconds. With a mark of 1000, the times 1000 to 1044
// count as a rejoin; 1045 is too late, and 999 is refused because the mark would lie in the
// future. Text that does not start with a number counts as no mark.
bool Launch::rejoining() const {
  if (Account::again) return true;
  const char* mark = std::getenv("KIV_REJOINED");
  if (!mark) return false;
  char* end = nullptr;
  long long t = std::strtoll(mark, &end, 10);
  if (end == mark) return false;
  long long nowt = static_cast<long long>(std::time(nullptr));
  return nowt - t < REJOIN_WINDOW && nowt >= t;
}

// The address field wins over the start option, which steps in while the field is empty or not
// built yet. ask() compares this value before and after its requests, and the cached list is
// stored under it.
std::string Launch::cleaned() const {
  std::string typed = address_ ? address_->text() : "";
  if (typed.empty() && main_) typed = main_->opt["server"];
  return Account::clean(typed);
}

// The order matters: the controls must exist before their texts are set, and the address must be
// filled in before cleaned() decides whether the cached list belongs to it. The loading layer is
// hidden before flat() looks at which layer shows.
void Launch::setup(Main* main) {
  main_ = main;
  view = add<Backdrop>();
  view->cover();
  front = add<Control>("Front");
  front->cover();
  front->mouse_filter = MouseFilter::pass;
  front->meta["stay"] = true;
  load_ = add<Control>("Loading");
  load_->cover();
  load_->mouse_filter = MouseFilter::pass;
  load_->meta["stay"] = true;
  build_front();
  build_load();
  load_->set_visible(false);

  // 1. The saved choice.
  ConfigFile settings;
  // The id may name a project that is no longer listed; now() then falls back to another one, so
  // nothing is checked here.
  if (settings.load(Files::user_dir() / "settings.cfg")) id = settings.get("player", "project", "");
  // 2. The fields.
  if (main_) {
    address_->set_text(main_->opt["server"]);
    name_->set_text(main_->opt["name"]);
  }
  // 3 and 4. The cached list, for the same address or during a rejoin.
  if (auto text = Files::read(kept_path())) {
    // An unreadable cache becomes a null value, fails the object test below and leaves the list
    // empty until the probe answers.
    json kept = json_in::parse(*text).value_or(json());
    if (kept.is_object() && (rejoining() || text_of(kept.value("server", json())) == cleaned())) {
      auto p = kept.find("publishers");
      if (p != kept.end() && p->is_array()) set_projects(*p);
    }
  }
  // 5. The project of the note's place.
  if (long long place = note.is_object() ? integer(note, "place") : 0; place != 0)
    if (json* p = find_place(place)) id = text_of(p->value("id", json()));
  // 6. Refresh, then probe.
  flat();
  fill();
  // Started last, because the first probe reads the fields and the list restored above.
  spawn(turn(), this);
}

// ---------------------------------------------------------------------------------------------
// Probe

Task<void> Launch::turn() {
  // The pause begins after ask() has finished, so a slow answer postpones the next probe instead
  // of overlapping it. While the front page is hidden the loop keeps waiting but sends nothing.
  while (alive && tree()) {
    if (visible() && front_shows()) co_await ask();
    // The launcher may have left the tree during the request, and tree() is needed for the wait
    // below.
    if (!alive || !tree()) co_return;
    co_await tree()->wait(state == "dead" ? DEAD_EVERY : EVERY);
  }
}

// The code is 0 when the request itself failed, so callers can tell that apart from an HTTP
// status. A `limit` of 6.0 seconds becomes 6000 ms, for the connect as well as the whole request.
Task<Launch::Got> Launch::get_(std::string url, double limit, std::size_t most) {
  HttpRequest req;
  req.url = std::move(url);
  req.timeout_ms = static_cast<int>(limit * 1000);
  req.connect_timeout_ms = req.timeout_ms;
  // A redirect comes back as its own 3xx status, which parsed() turns into an empty object, so the
  // request stays with the address it was built for.
  req.follow_redirects = false;
  // A body past the cap ends the request: an answer that large is no answer.
  auto gathered = std::make_shared<std::string>();
  // The buffer is shared with the callback, so it lives as long as the request holds that
  // callback. A body of exactly `most` bytes still passes.
  req.on_body = [gathered, most](std::string_view part) {
    if (gathered->size() + part.size() > most) return false;
    gathered->append(part);
    return true;
  };
  HttpResponse res = co_await Http::request(std::move(req));
  co_return Got{res.failure == HttpFailure::none ? res.status : 0, std::move(*gathered)};
}

// A wrong status, broken JSON and a body that is not an object all end as {}, so callers need one
// empty() test for failure. A valid but empty object counts as a failure too.
json Launch::parsed(const Got& answer) {
  if (answer.code != 200) return json::object();
  json j = json_in::parse(answer.bytes).value_or(json());
  return j.is_object() ? j : json::object();
}

// Works in two stages: while `hub` is empty the configured address is asked for its status, and
// once a hub is known its project list is requested directly. `asking` keeps two probes from
// overlapping, so each path out after it is set must clear it again.
Task<void> Launch::ask() {
  if (asking || !main_) co_return;
  asking = true;
  ++probes;
  std::string at_ = cleaned();
  // The user can edit the address while a request is under way; an answer for the former address
  // must not overwrite the state of the new one.
  auto changed = [&] { return !alive || cleaned() != at_; };
  bool stop = false;
  if (hub.empty()) {
    Got got = co_await get_(at_ + "/status");
    if (changed() || !front_shows()) {
      asking = false;
      co_return;
    }
    json status = parsed(got);
    if (status.empty()) {
      gone();
      stop = true;
    } else if (!status.contains("hub")) {
      alone(status);
      stop = true;
    } else {
      // The address has just answered, so it becomes the server option, which cleaned() falls back
      // to when the field is empty.
      main_->opt["server"] = at_;
      if (main_->account) {
        main_->account->find_hub(status);
        hub = main_->account->hub;
      }
      if (hub.empty()) {
        gone();
        stop = true;
      }
    }
  }
  if (!stop) {
    // The hub may be replaced during the await, so the answer counts only if the same hub is still
    // set.
    std::string asked_hub = hub;
    Got got = co_await get_(hub + "/v1/projects");
    if (!changed() && hub == asked_hub && !hub.empty()) {
      // A 404 means this hub offers no project list; its own status is then shown as a single
      // server.
      if (got.code == 404) {
        Got st = co_await get_(hub + "/status");
        if (!changed()) alone(parsed(st));
      } else {
        json list_ = parsed(got);
        if (list_.empty() || !list_.contains("publishers")) {
          // Forgetting the hub makes the next probe start again from the configured address, which
          // may name another hub by then.
          hub.clear();
          gone();
        } else {
          state = "hub";
          version = text_of(list_.value("version", json()));
          auto s = list_.find("starts");
          starts = s != list_.end() && s->is_boolean() && s->get<bool>();
          // Must come before the three calls below: they save, measure and fetch from the filtered
          // and reordered `list`.
          set_projects(list_.value("publishers", json::array()));
          keep_list();
          delay();
          pictures();
        }
      }
    }
  }
  asking = false;
  if (alive) fill();
}

// Runs only after a hub's list was accepted, so a failed probe or a direct server does not replace
// the cache.
void Launch::keep_list() {
  json kept = {{"server", cleaned()}, {"publishers", list}};
  (void)Files::write_atomic(kept_path(), kept.dump());  // a failed write is ignored
}

// Filters the hub's answer so that later code can rely on its shape: publishers are objects, each
// has a "projects" array, and its entries are objects. Anything but an array empties the list.
void Launch::set_projects(json publishers) {
  list = json::array();
  if (!publishers.is_array()) return;
  for (auto& p : publishers) {
    if (!p.is_object()) continue;
    if (!p.contains("projects") || !p["projects"].is_array()) p["projects"] = json::array();
    json projects = json::array();
    for (auto& q : p["projects"])
      if (q.is_object()) projects.push_back(q);
    p["projects"] = std::move(projects);
    list.push_back(std::move(p));
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto& projects = list[i]["projects"];
    for (std::size_t j = 0; j < projects.size(); ++j) {
      if (text_of(projects[j].value("id", json())) != PRIMARY) continue;
      // Moves the primary project to the front of its publisher and that publisher to the front of
      // the list: A[x], B[y, kiv] becomes B[kiv, y], A[x]. The copies are needed because erase()
      // invalidates references into the arrays.
      json primary = projects[j];
      projects.erase(projects.begin() + static_cast<std::ptrdiff_t>(j));
      projects.insert(projects.begin(), std::move(primary));
      json publisher = list[i];
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      list.insert(list.begin(), std::move(publisher));
      // `projects` no longer refers to a valid place after the list was changed, so the loops must
      // end here. Only the first match is moved.
      return;
    }
  }
}

// The projects stay listed with their names and pictures, but without servers, so best() finds
// nothing to join.
void Launch::gone() {
  state = "dead";
  for (json* p : all()) {
    (*p)["players"] = 0;
    (*p)["servers"] = json::array();
  }
}

// Splits at "_", at spaces and where a capital follows a small letter, then writes each word with
// a leading capital: "oldTown_2" gives "Old Town 2". Only ASCII letters change case.
std::string Launch::capitalised(std::string_view map) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    // Skipping empty words means that doubled or leading separators add no extra spaces.
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (std::size_t i = 0; i < map.size(); ++i) {
    char c = map[i];
    if (c == '_' || c == ' ') {
      flush();
      continue;
    }
    bool upper = c >= 'A' && c <= 'Z';
    bool prev_lower = i > 0 && map[i - 1] >= 'a' && map[i - 1] <= 'z';
    if (upper && prev_lower) flush();
    word += c;
  }
  flush();
  std::string out;
  for (auto& w : words) {
    for (std::size_t i = 0; i < w.size(); ++i) {
      char c = w[i];
      if (i == 0 && c >= 'a' && c <= 'z') c = char(c - 32);
      if (i > 0 && c >= 'A' && c <= 'Z') c = char(c + 32);
      w[i] = c;
    }
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Wraps one server's status in the same shape a hub sends, so the code that reads `list` needs no
// special case. The server's "max" of 0 stands for no limit, and its "at" is the full address,
// which reach() returns unchanged.
void Launch::alone(const json& status) {
  if (!status.is_object() || status.empty()) {
    gone();
    return;
  }
  state = "direct";
  version = text_of(status.value("version", json()));
  std::string map = text_of(status.value("map", json()));
  long long players = integer(status, "players");
  json project = {
      {"id", "direct"},
      {"name", map.empty() ? "Kiv" : capitalised(map)},
      {"line", nullptr},
      {"state", "open"},
      {"pictures", json::array()},
      {"players", players},
      {"max", nullptr},
      {"places", json::array()},
      {"servers",
       json::array({{{"job", ""}, {"place", 0}, {"players", players}, {"max", 0}, {"at", cleaned()}}})}};
  list = json::array({{{"id", ""}, {"name", ""}, {"projects", json::array({project})}}});
  delay();
}

// The pointers go into `list` and are stale once set_projects() or alone() replaces it, so don't
// keep them across an await.
std::vector<json*> Launch::all() {
  std::vector<json*> out;
  for (auto& p : list)
    if (p.is_object() && p.contains("projects") && p["projects"].is_array())
      for (auto& q : p["projects"]) out.push_back(&q);
  return out;
}

json* Launch::find(std::string_view want) {
  for (json* p : all())
    if (text_of(p->value("id", json())) == want) return p;
  return nullptr;
}

json* Launch::find_place(long long place) {
  for (json* p : all()) {
    auto it = p->find("places");
    if (it == p->end() || !it->is_array()) continue;
    for (auto& x : *it)
      if (json_in::integer(x) == place) return p;
  }
  return nullptr;
}

// Tries the saved choice, then the first open project, then the first project whatever its state;
// null means the list is empty. The order set by set_projects() therefore decides the default.
json* Launch::now() {
  if (json* p = find(id)) return p;
  auto every = all();
  for (json* p : every)
    if (text_of(p->value("state", json())) == "open") return p;
  return every.empty() ? nullptr : every.front();
}

// Takes the first server with room, in list order, unless the job named in the failure note also
// has room. With players 10 and max 10 a server is skipped, even if it is the noted one.
const json* Launch::best(const json* project) const {
  if (!project) return nullptr;
  auto it = project->find("servers");
  if (it == project->end() || !it->is_array()) return nullptr;
  std::string want = note.is_object() ? text_of(note.value("job", json())) : "";
  const json* first = nullptr;
  for (auto& s : *it) {
    if (!s.is_object()) continue;
    long long max = integer(s, "max"), players = integer(s, "players");
    if (max != 0 && players >= max) continue;
    if (!want.empty() && text_of(s.value("job", json())) == want) return &s;
    if (!first) first = &s;
  }
  return first;
}

// An empty version means no server has reported one yet, so no mismatch is claimed. A set channel
// option turns the comparison off.
bool Launch::old() const {
  return !version.empty() && version != Main::VERSION() && (!main_ || main_->opt["channel"].empty());
}

std::string Launch::reach(std::string_view at_) const {
  if (!at_.starts_with(':')) return std::string(at_);
  std::string base = hub.empty() ? cleaned() : hub;
  auto scheme = base.find("://");
  std::size_t host_from = scheme == std::string::npos ? 0 : scheme + 3;
  std::size_t host_end = base.find('/', host_from);
  std::string host =
      base.substr(host_from, host_end == std::string::npos ? std::string::npos : host_end - host_from);
  auto bracket = host.rfind(']');
  auto colon = host.rfind(':');
  // In a bracketed IPv6 host such as "[::1]" the last colon is before the bracket and is part of
  // the address, not the start of a port.
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) host.resize(colon);
  return base.substr(0, host_from) + host + std::string(at_);
}

// ---------------------------------------------------------------------------------------------
// Delays

double Launch::connect_ms(const std::string& address) {
  // Blocks for the name lookup and for up to about 1.5 seconds per try, so it belongs on a worker
  // thread.
  auto scheme = address.find("://");
  if (scheme == std::string::npos) return -1;
  std::string host = address.substr(scheme + 3);
  if (auto slash = host.find('/'); slash != std::string::npos) host.resize(slash);
  int port = address.starts_with("https") ? 443 : 80;
  auto bracket = host.rfind(']');
  auto colon = host.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    std::string digits = host.substr(colon + 1);
    // At most five digits keeps the conversion below from overflowing; the range check further
    // down then rejects values such as 70000.
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
      return -1;
    port = std::atoi(digits.c_str());
    host.resize(colon);
  }
  // getaddrinfo() expects an IPv6 address without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || port <= 0 || port > 65535) return -1;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return -1;
  double best_ms = -1;
  // The clock starts after the lookup, so name resolution is not part of the delay. Tries of 31 ms
  // and 24 ms give 24.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    auto t0 = std::chrono::steady_clock::now();
    int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
    // A non-blocking connect normally reports EINPROGRESS; another error means that the attempt
    // failed at once.
    if (rc != 0 && errno != EINPROGRESS) {
      ::close(fd);
      break;
    }
    bool ok = rc == 0;
    while (!ok) {
      auto spent = std::chrono::steady_clock::now() - t0;
      if (spent > std::chrono::milliseconds(1500)) break;
      pollfd p{fd, POLLOUT, 0};
      // Polls every 300 microseconds while connecting.
      timespec ts{0, 300000};
      ::ppoll(&p, 1, &ts, nullptr);
      if (p.revents & (POLLOUT | POLLERR | POLLHUP)) {
        // A refused connect also wakes the poll, so the socket's own error decides whether the
        // connection was made.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) ok = true;
        break;
      }
    }
    double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ::close(fd);
    if (!ok) {
      if (best_ms < 0 && attempt == 0) continue;
      continue;
    }
    if (best_ms < 0 || took < best_ms) best_ms = took;
  }
  ::freeaddrinfo(found);
  return best_ms;
}

namespace {

// The jobs are made outside the coroutines that await them: a lambda built inside a coroutine
// frame and handed on to another thread was seen to free its captures twice with this compiler.
Pending<double> connect_job(const std::string& address) {
  return Pool::shared().run([address] { return Launch::connect_ms(address); });
}

// The strings are taken by value because this coroutine outlives the call in delay(). `at` is the
// server's address as listed and serves as the key, while `address` is the complete one to connect
// to.
Task<void> measure(Launch* launch, std::string at, std::string address) {
  double ms = co_await connect_job(address);
  launch->measured(at, ms);
}

}  // namespace

void Launch::delay() {
  std::set<std::string> seen_at;
  std::string source = hub.empty() ? cleaned() : hub;
  for (json* p : all()) {
    auto it = p->find("servers");
    if (it == p->end() || !it->is_array()) continue;
    for (auto& s : *it) {
      std::string at_ = text_of(s.value("at", json()));
      if (at_.empty() || seen_at.count(at_)) continue;
      // Counts distinct addresses whose measurement was started; repeated or refused ones do not
      // use up the limit.
      if (static_cast<int>(seen_at.size()) >= MAX_PROBED) return;
      std::string full = reach(at_);
      // The same rule as every hub request: no plain address reached from an https hub.
      if (!full.starts_with("http") || !Account::endpoint(source, full)) continue;
      seen_at.insert(at_);
      spawn(measure(this, at_, full), this);
    }
  }
}

void Launch::measured(const std::string& at_, double ms) {
  if (!alive) return;
  // A result of -1 is stored too, so an unreachable server replaces its earlier delay.
  delays[at_] = ms;
  rows();
}

// ---------------------------------------------------------------------------------------------
// Pictures

namespace {

// The job holds shares of both the input and the result, so they stay valid for the worker
// whatever happens to the caller.
Pending<void> decode_job(std::shared_ptr<std::optional<Image>> image,
                         std::shared_ptr<const std::string> held) {
  return Pool::shared().run([image, held] {
    *image = ImageCodec::decode(std::span(reinterpret_cast<const uint8_t*>(held->data()), held->size()), 4);
  });
}

}  // namespace

// The path is appended directly to the hub's address, so without the leading "/" it could change
// the host name. "/p/a.png" passes; "/p/a b.png" fails because of the space.
bool Launch::picture_path(std::string_view path) {
  if (path.empty() || path.size() > 512 || path[0] != '/') return false;
  if (path.find("//") != std::string_view::npos || path.find('@') != std::string_view::npos ||
      path.find('\\') != std::string_view::npos)
    return false;
  return std::all_of(path.begin(), path.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Gives a picture path a flat file name of 32 hex digits, free of slashes. It hashes the path, not
// the content.
std::string Launch::md5_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Fetches the first usable picture of each project, and the full set for the chosen one. The other
// paths are still put in `keep`, so their cached files survive the clean-up.
void Launch::pictures() {
  std::set<std::string> keep;
  const json* chosen = now();
  for (json* p : all()) {
    auto it = p->find("pictures");
    if (it == p->end() || !it->is_array()) continue;
    bool first = true;
    for (auto& x : *it) {
      std::string path = text_of(x);
      if (!picture_path(path)) continue;
      keep.insert(md5_hex(path));
      if (first || p == chosen) spawn(picture(path), this);
      first = false;
    }
  }
  // A list without pictures leaves the cache untouched instead of emptying it.
  if (keep.empty() || !Files::exists(pictures_dir())) return;
  for (auto& f : Files::list(pictures_dir()))
    if (!keep.count(f.filename().string())) Files::remove(f);
}

Task<void> Launch::picture(std::string path) {
  // `coming` blocks a second load of a path while one is running, and `shots` holds those already
  // decoded. pictures() can therefore ask again after each probe.
  if (!picture_path(path) || coming[path] || shots.count(path)) co_return;
  coming[path] = true;
  Files::make_dirs(pictures_dir());
  auto file = pictures_dir() / md5_hex(path);
  std::string bytes;
  // The cache goes by path, so a cached file is used without asking the hub whether the picture
  // changed. An oversized file is ignored and the picture is fetched again.
  if (auto cached = Files::read(file); cached && cached->size() <= PICTURE_BYTES) bytes = std::move(*cached);
  if (bytes.empty() && !hub.empty()) {
    Got got = co_await get_(hub + path, PICTURE_LIMIT, PICTURE_BYTES);
    if (!alive) co_return;
    if (got.code == 200) {
      bytes = std::move(got.bytes);
      (void)Files::write_atomic(file, bytes);
    }
  }
  if (bytes.empty()) {
    // The path must be released on failure, or later probes would take it for a load still
    // running.
    coming.erase(path);
    co_return;
  }
  // Decoded on the worker pool; the bytes and the result are shared with the job.
  auto image = std::make_shared<std::optional<Image>>();
  auto held = std::make_shared<const std::string>(std::move(bytes));
  co_await decode_job(image, held);
  coming.erase(path);
  if (!*image || (*image)->width <= 0) {
    Files::remove(file);  // the next call downloads it again
    log::warning("LAUNCH a picture did not decode: " + path);
    co_return;
  }
  Texture t;
  t.size = {float((*image)->width), float((*image)->height)};
  // The pixels are moved out here, so the size has to be read before this line.
  t.image = std::make_shared<const Image>(std::move(**image));
  shots[path] = std::move(t);
  show_();
}

void Launch::show_() {
  if (!view) return;
  // During loading the picture belongs to the project being joined, even if the choice on the
  // front page differs.
  const json* p = loading_shows() && loading ? &*loading : now();
  std::vector<const Texture*> ready;
  if (p) {
    auto it = p->find("pictures");
    if (it != p->end() && it->is_array())
      for (auto& x : *it)
        if (auto s = shots.find(text_of(x)); s != shots.end()) ready.push_back(&s->second);
  }
  // The turn counter wraps over the pictures decoded so far: turn 7 with 3 ready shows index 1.
  // With none ready an empty texture is put up.
  Texture t = ready.empty() ? Texture{} : *ready[static_cast<std::size_t>(turns) % ready.size()];
  view->put(t, loading_shows());
}

void Launch::flat() {
  // The 3D view is switched off while only the front page is seen. The main viewport was drawn
  // when the launcher first looked, so only this switch turns it off.
  if (!flat_seen_) {
    flat_seen_ = true;
    flat_was_ = false;
  }
  RenderServer* rs = Assets::render ? Assets::render : Engine::render();
  if (!rs) return;
  // The loading layer needs the 3D view running behind it, so the front page alone turns it off;
  // call this again when either one is shown or hidden.
  bool off = flat_was_ || (visible() && !loading_shows());
  rs->viewport_set_active(rs->main_viewport(), !off);
}

// Both tests are false until setup() has made the layers, so they can be called early.
bool Launch::front_shows() const { return front && front->visible(); }
bool Launch::loading_shows() const { return load_ && load_->visible(); }

}  // namespace kiv
