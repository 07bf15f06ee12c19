// The map-piece streamer on a host with the stand-in VM: order and acknowledgements, malformed
// entries, failures that stop the place, gated rows behind a busy host, unloads, worker
// unpacking, thinning by distance and the memory budget.
#include "place/place.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main_node.h"
#include "place/game_vm.h"
#include "scene/tree_.h"
#include "support/stand_in_vm.h"
#include "wire.h"

namespace kiv {
namespace {

using json = nlohmann::json;

std::string pack(const std::string& raw) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 1));
  return out;
}
std::string snapshot(const std::string& raw) {
  std::string head(4, '\0');
  for (int i = 0; i < 4; ++i) head[std::size_t(i)] = char((raw.size() >> (8 * i)) & 0xff);
  return head + pack(raw);
}

class PlaceStream : public ::testing::Test {
 public:
  void SetUp() override {
    ::unsetenv("KIV_SEEN_MB");
    Wire::on = false;
    main.dm = &tree;
    h = GameVm::open(&main, "core");
    h->to_server = [this](const json& m) { sent.push_back(m); };
    h->begin();
    vm = StandInVm::last();
    ASSERT_NE(vm, nullptr);
    p = h->baked = h->add<Place>();
    p->fetch = [this](const std::string& name, bool keep, std::function<void(std::string)> done) {
      kept[name] = keep;
      if (held_back.count(name)) {
        pending[name] = std::move(done);
        return;
      }
      auto it = files.find(name);
      done(it == files.end() ? std::string() : it->second);
    };
    p->cached = [](const std::string&) { return false; };
    p->worker = [this](std::function<void()> job, std::function<void()> done) {
      jobs.push_back({std::move(job), std::move(done)});
    };
    p->clock_ms = [this] { return now; };
    p->hurry = [this] { return loading; };
    p->spent_us = [] { return 0.0; };
    p->quiet = [] { return true; };
    p->where = [this]() -> std::optional<Vec3> { return at; };
    p->budget_mb = [this] { return budget; };
    p->phone = [] { return false; };
    p->setup(h, &main);
  }

  // A piece file of `n` bytes under key `k`, and its entry for a "place" message.
  json piece(const std::string& name, const std::string& k, std::size_t n, json bounds = nullptr) {
    std::string raw(n, char('a' + n % 26));
    files["place/" + k] = pack(raw);
    json e = json::array({name, k, files["place/" + k].size(), n});
    if (!bounds.is_null()) e.push_back(bounds);
    return e;
  }
  // The VM's answers to a call, in order (json's own braces would read a list of numbers as
  // one array).
  void answer(const char* name, std::vector<json> values) {
    vm->answers[name] = std::deque<json>(values.begin(), values.end());
  }
  void run_jobs() {
    auto all = std::move(jobs);
    jobs.clear();
    for (auto& [job, done] : all) {
      job();
      done();
    }
  }
  std::vector<json> got() {
    std::vector<json> g;
    for (auto& m : sent)
      if (m["t"] == "got") g.push_back(m);
    sent.clear();
    return g;
  }

  InstalledStandIn installed{KivVm::TIDY | KivVm::TRIM};
  Tree_ tree;
  Main main{{}};
  GameVm* h = nullptr;
  StandInVm* vm = nullptr;
  Place* p = nullptr;
  std::map<std::string, std::string> files;
  std::map<std::string, bool> kept;
  std::set<std::string> held_back;
  std::map<std::string, std::function<void(std::string)>> pending;
  std::vector<std::pair<std::function<void()>, std::function<void()>>> jobs;
  std::vector<json> sent;
  double now = 1000;
  bool loading = true;
  double budget = 192;
  std::optional<Vec3> at = Vec3{0, 0, 0};
};

TEST_F(PlaceStream, RowsLoadInOrderWithOneAcknowledgementAFrame) {
  answer("piece", {5, 7});
  held_back.insert("place/ka");
  files["now/3"] = snapshot("{\"state\":1}");
  h->hear({{"t", "place"}, {"v", "v9"}, {"p", {piece("A", "ka", 100), piece("B", "kb", 200)}}});
  h->hear({{"t", "now"}, {"n", 3}});
  EXPECT_TRUE(tree.mapped);
  EXPECT_EQ(p->version, "v9");
  EXPECT_EQ(p->asked, 2);
  EXPECT_EQ(kept["place/kb"], true);
  EXPECT_EQ(kept["now/3"], false);  // snapshots are not kept

  // B and the snapshot are here, A is not: nothing loads.
  h->frame(1.0 / 60);
  EXPECT_TRUE(got().empty());
  EXPECT_EQ(p->list.size(), 3u);

  pending["place/ka"](files["place/ka"]);
  h->frame(1.0 / 60);
  auto g = got();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0], json({{"t", "got"}, {"now", 3}}));
  EXPECT_EQ(g[1], json({{"t", "got"}, {"p", {"A", "B"}}}));
  EXPECT_EQ(p->parts, 12);
  // Each piece was lent to the VM under its name for its "piece" call, then taken back.
  EXPECT_TRUE(vm->lent.empty());
  EXPECT_EQ(vm->of("run_json").at(0), json::array({"apply", "{\"state\":1}"}));
  EXPECT_TRUE(p->list.empty());
}

TEST_F(PlaceStream, MalformedEntriesAreSkippedAndAnEmptySnapshotIsAcknowledgedAsNone) {
  answer("piece", {1, 1});
  json good1 = piece("A", "ka", 10), good2 = piece("B", "kb", 20);
  json bad = json::array({
      json::array({"X", "../etc/passwd", 10, 10}),                 // not a plain file name
      json::array({"X", "kx", -5, 10}),                            // negative size
      json::array({"X", "kx", 10, std::int64_t{1} << 40}),         // absurd raw size
      json::array({nullptr, "kx", 10, 10}),                        // no name
      json::array({"X", "kx", 10, 10, json::array({0, 0, "a", 1})}),  // broken bounds
      "not a row",
  });
  json list = json::array({good1});
  for (auto& b : bad) list.push_back(b);
  list.push_back(good2);
  h->hear({{"t", "now"}, {"n", 8}});  // no such file
  h->hear({{"t", "place"}, {"p", list}});
  h->hear({{"t", "now"}, {"n", "eight"}});
  EXPECT_EQ(p->asked, 2);
  h->frame(1.0 / 60);
  auto g = got();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0], json({{"t", "got"}, {"now", 0}}));
  EXPECT_EQ(g[1]["p"], json::array({"A", "B"}));
  EXPECT_TRUE(h->why.empty());
}

TEST_F(PlaceStream, BrokenPiecesStopThePlace) {
  const struct {
    const char* what;
    std::function<void(PlaceStream&)> spoil;
    const char* text;
  } cases[] = {
      {"short file", [](PlaceStream& s) { s.files["place/ka"].pop_back(); }, Place::NO_PIECE},
      {"wrong raw size", [](PlaceStream& s) { s.files["place/ka"] = pack(std::string(99, 'z')); }, Place::NO_PIECE},
      {"VM cannot read it", [](PlaceStream& s) { s.answer("piece", {nullptr}); }, Place::BAD_PIECE},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    answer("piece", {1});
    json e = piece("A", "ka", 100);
    c.spoil(*this);
    if (std::string(c.what) == "wrong raw size") e[2] = files["place/ka"].size();
    h->hear({{"t", "place"}, {"p", {e}}});
    h->frame(1.0 / 60);
    EXPECT_EQ(h->why, c.text);
    // Nothing more happens after a failure.
    h->hear({{"t", "place"}, {"p", {piece("B", "kb", 10)}}});
    h->frame(1.0 / 60);
    EXPECT_TRUE(got().empty());
  }
}

TEST_F(PlaceStream, GatedRowsWaitForABusyHostAndUnloadsRetry) {
  loading = false;
  answer("piece", {1, 1, 1, 1});
  h->late(json::array({json::array({"new", 50, "Part", 1, json::object()})}));
  ASSERT_TRUE(h->lag());
  h->hear({{"t", "place"}, {"p", {piece("A", "ka", 10), piece("B", "kb", 10, {0, 0, 5, 5})}}});
  run_jobs();
  // A piece without bounds does not wait; the droppable one waits 4 frames, then loads.
  h->frame(1.0 / 60);
  EXPECT_EQ(got().at(0)["p"], json::array({"A"}));
  for (int i = 0; i < 4; ++i) {
    h->frame(1.0 / 60);
    EXPECT_TRUE(got().empty()) << i;
  }
  h->frame(1.0 / 60);
  EXPECT_EQ(got().at(0)["p"], json::array({"B"}));
  EXPECT_EQ(p->held.count("B"), 1u);

  // An unload the VM refuses is retried each frame and holds the rows behind it.
  answer("unpiece", {false, false, true});
  h->hear({{"t", "place"}, {"p", {piece("C", "kc", 10)}}, {"out", {"B"}}});
  h->hear({{"t", "place"}, {"p", {piece("D", "kd", 10)}}});
  run_jobs();
  // (Let the backlog's waits pass.)
  int frames = 0;
  while (p->left == 0 && frames < 20) {
    h->frame(1.0 / 60);
    ++frames;
  }
  EXPECT_EQ(vm->of("unpiece").size(), 3u);
  EXPECT_EQ(p->left, 1);
  EXPECT_EQ(p->held.count("B"), 0u);
  for (auto& m : got()) EXPECT_NE(m["p"], json::array({"D"})) << "D loaded before the unload";
  h->frame(1.0 / 60);
  EXPECT_EQ(got().at(0)["p"], json::array({"D"}));
}

TEST_F(PlaceStream, PlayUnpacksOnWorkersTwoAtATime) {
  loading = false;
  answer("piece", {1, 1, 1, 1});
  h->hear({{"t", "place"},
           {"p", {piece("A", "ka", 10), piece("B", "kb", 11), piece("C", "kc", 12), piece("D", "kd", 13)}}});
  EXPECT_EQ(jobs.size(), 2u);
  EXPECT_EQ(p->list[0]->unpack, 2);
  EXPECT_EQ(p->list[2]->unpack, 1);
  // The head still on its worker: nothing loads.
  h->frame(1.0 / 60);
  EXPECT_TRUE(got().empty());
  run_jobs();  // A and B done; C and D start
  EXPECT_EQ(jobs.size(), 2u);
  h->frame(1.0 / 60);
  EXPECT_EQ(got().at(0)["p"], json::array({"A", "B"}));
  // A piece still packed at the head when loading begins again is unpacked on the main thread.
  jobs.clear();
  p->list[0]->unpack = 1;
  p->list[0]->bytes = files["place/kc"];
  loading = true;
  h->frame(1.0 / 60);
  EXPECT_EQ(got().at(0)["p"], json::array({"C"}));
}

TEST_F(PlaceStream, ThinningAsksTheFarthestPiecesAway) {
  // 25 far pieces estimated at 8 MB each, 200 MB in all, over a budget of 192 MB: the farthest
  // go, 4 a request, until the estimate is at most 80 % of the budget (153.6 MB).
  const std::int64_t raw = 335545;  // 8 MB in the VM
  for (int i = 0; i < 25; ++i) p->held["P" + std::to_string(i)] = {raw, {2000.0 + i * 100, 0, 2010.0 + i * 100, 10}};
  p->thin();
  auto g = got();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0]["far"], json::array({"P24", "P23", "P22", "P21"}));
  EXPECT_TRUE(p->thinning);
  // Without an answer from the server the same pieces are asked again.
  p->thin();
  EXPECT_EQ(got().at(0)["far"][0], "P24");
  // The server dropped them: 168 MB left, two more go, and then thinning stops.
  for (int i = 21; i < 25; ++i) p->held.erase("P" + std::to_string(i));
  p->thin();
  EXPECT_EQ(got().at(0)["far"], json::array({"P20", "P19"}));
  p->held.erase("P20");
  p->held.erase("P19");
  p->thin();
  EXPECT_TRUE(got().empty());
  EXPECT_FALSE(p->thinning);

  // Thinning runs every second, every 0.2 s while on.
  p->thinning = true;
  loading = false;
  budget = 0;
  h->frame(0.1);
  EXPECT_EQ(got().size(), 1u);
  now += 150;
  h->frame(0.1);
  EXPECT_TRUE(got().empty());
  now += 100;
  h->frame(0.1);
  EXPECT_EQ(got().size(), 1u);
  budget = 192;

  // Near pieces never go; with a budget of 0 every far one goes, 4 a request, every 0.2 s.
  p->held.clear();
  for (int i = 0; i < 6; ++i) p->held["F" + std::to_string(i)] = {1000, {5000.0 + i, 0, 5001.0 + i, 1}};
  p->held["near"] = {1000, {-5, -5, 5, 5}};
  budget = 0;
  p->thinning = false;
  p->thin();
  g = got();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0]["far"].size(), 4u);
  for (auto& n : g[0]["far"]) EXPECT_NE(n, "near");
}

TEST_F(PlaceStream, MemoryBudgetAndSizeChecks) {
  const struct {
    double physical, free;
    bool phone;
    double mb;
  } rooms[] = {{12288, 6000, false, 128}, {4096, 2000, false, 64},  {32768, 20000, false, 192},
               {16384, 8000, true, 0},    {16384, 1000, false, 0},  {0, 0, false, 0}};
  for (auto& r : rooms) EXPECT_DOUBLE_EQ(Place::room_of(r.physical, r.free, r.phone), r.mb) << r.physical;
  ::setenv("KIV_SEEN_MB", "0", 1);
  EXPECT_EQ(Place::room(), 0);
  ::unsetenv("KIV_SEEN_MB");

  EXPECT_EQ(Place::unzip(pack("hello"), 5), "hello");
  EXPECT_EQ(Place::unzip(pack("hello"), 4), "");
  EXPECT_EQ(Place::unzip("junk", 4), "");
  EXPECT_EQ(Place::unzip(pack("hello"), Place::MOST + 1), "");
  EXPECT_EQ(Place::unzip_state(snapshot("abc")), "abc");
  EXPECT_EQ(Place::unzip_state("\x01\x02"), "");
  // A snapshot claiming 4 GiB is refused before anything of that size is allocated.
  EXPECT_EQ(Place::unzip_state(std::string("\xff\xff\xff\xff", 4) + pack("abc")), "");
  for (const char* k : {"abc", "a-b_c.1"}) EXPECT_TRUE(Place::plain_key(k)) << k;
  for (const char* k : {"", "../x", "a/b", ".hidden", "a..b", "a b"}) EXPECT_FALSE(Place::plain_key(k)) << k;
}

TEST_F(PlaceStream, HostOpsForTheMapActOnlyWithAStreamedPlace) {
  tree.apply(json::array({json::array({"new", 1, "Workspace", nullptr, json::object()}),
                          json::array({"new", 60, "Part", 1, json::object()})}));
  json del = {{"gui", json::array({json::array({"del", 60})})}};
  Place* streamer = p;
  h->baked = nullptr;
  h->give(del);
  EXPECT_NE(tree.get(60), nullptr);
  h->baked = streamer;
  h->give(del);
  EXPECT_EQ(tree.get(60), nullptr);
  // A "place" message to a remote host stops the place instead of streaming.
  GameVm* far = GameVm::open(&main, "remote");
  far->hear({{"t", "place"}, {"p", json::array()}});
  EXPECT_EQ(far->baked, nullptr);
  EXPECT_FALSE(far->why.empty());
}

}  // namespace
}  // namespace kiv
