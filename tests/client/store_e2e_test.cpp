// The content store against kiv-testserver over loopback: batched requests, every record kind,
// cuts and resumes, retries, back-off, and a second run served from disk.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/http.h"
#include "store.h"
#include "store_fixture.h"
#include "support/test_server.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class StoreE2e : public test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    content = user.string() + "-content";
    fs::remove_all(content);
    fs::create_directories(content);
  }
  void TearDown() override {
    StoreFixture::TearDown();
    server.reset();
    fs::remove_all(content);
  }

  // A server for the content folder, filled with `count` generated files first when asked.
  void serve(int count = 0, std::int64_t bytes = 0) {
    std::vector<std::string> args{"--content", content.string()};
    if (count > 0)
      args.insert(args.end(), {"--gen", std::to_string(count), "--gen-bytes", std::to_string(bytes)});
    server = std::make_unique<TestServer>(args);
    ASSERT_TRUE(server->started());
  }
  std::string control(const std::string& command) {
    HttpRequest r;
    r.url = server->url() + "/test/files/" + command;
    r.timeout_ms = 5000;
    auto res = Http::perform(r);
    EXPECT_EQ(res.status, 200) << command;
    return res.body;
  }
  int server_requests() { return json::parse(control("count"))["requests"].get<int>(); }
  // The list's version as the server's status names it.
  std::string status_version() {
    HttpRequest r;
    r.url = server->url() + "/status";
    auto j = json::parse(Http::perform(r).body, nullptr, false);
    return j.is_object() ? j.value("files", "") : "";
  }
  std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  }
  void put_content(const std::string& name, const std::string& bytes) {
    fs::create_directories((content / name).parent_path());
    std::ofstream(content / name, std::ios::binary) << bytes;
  }

  // Asks for every name at once, as the client does while loading, so they travel in batches.
  std::map<std::string, std::string> get_all(
      const std::vector<std::string>& names,
      const std::function<bool(const std::function<bool()>&)>& wait = {}) {
    auto out = std::make_shared<std::map<std::string, std::string>>();
    for (const auto& n : names)
      spawn([](std::string n, std::shared_ptr<std::map<std::string, std::string>> out) -> Task<void> {
        (*out)[n] = co_await Store::bytes(n);
      }(n, out));
    auto done = [&] { return out->size() == names.size(); };
    EXPECT_TRUE(wait ? wait(done) : frames_until(done, 30s));
    return *out;
  }
  // Runs frames, moving the fake clock on by `step` ms each, until done.
  bool clock_until(const std::function<bool()>& done, double step, std::chrono::milliseconds timeout = 30s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      advance(step);
      Loop::wait(2ms);
      tree->frame(0.005);
    }
    return true;
  }
  std::vector<std::string> list_names() {
    std::vector<std::string> out;
    for (const auto& [name, e] : Store::list.entries) out.push_back(name);
    return out;
  }

  fs::path content;
  std::unique_ptr<TestServer> server;
};

TEST_F(StoreE2e, FetchesEveryFileOnceThenServesThemFromDisk) {
  serve(300, 1'200'000);
  std::string version = status_version();
  ASSERT_TRUE(FileList::is_id(version));
  start();
  ASSERT_TRUE(open(server->url(), version));
  ASSERT_EQ(Store::list.size(), 300u);
  auto names = list_names();
  auto got = get_all(names);
  for (const auto& n : names) ASSERT_EQ(got[n], file_of(content / n)) << n;
  EXPECT_EQ(Store::stats.net, 301);  // the files and the list
  EXPECT_EQ(Store::stats.disk, 0);
  EXPECT_LT(Store::stats.requests, 40);  // small files travel by the dozen
  EXPECT_GE(Store::stats.lines, 1);
  EXPECT_LE(Store::stats.lines, Store::LINES);
  EXPECT_TRUE(Store::missing.empty());
  // The files are written behind the callers' backs and enter the index once written.
  for (const auto& n : names) EXPECT_TRUE(Store::has(n)) << n;
  ASSERT_TRUE(frames_until([&] { return store->pending.empty(); }));
  EXPECT_EQ(store->files.size(), 301u);
  for (const auto& n : names) EXPECT_TRUE(Store::has(n)) << n;
  EXPECT_TRUE(logged("DOWNLOAD").empty());
  int asked = server_requests();

  // A second run, from the index and the cache folder alone.
  restart();
  ASSERT_TRUE(open(server->url(), version));
  got = get_all(names);
  for (const auto& n : names) ASSERT_EQ(got[n], file_of(content / n)) << n;
  EXPECT_EQ(Store::stats.requests, 0);
  EXPECT_EQ(Store::stats.disk, 301);
  EXPECT_EQ(server_requests(), asked);
}

TEST_F(StoreE2e, FilesAreWrittenBehindAndAllOfThemBeforeTheStoreStops) {
  serve(200, 400'000);
  std::string version = status_version();
  start();
  ASSERT_TRUE(open(server->url(), version));
  auto names = list_names();
  auto got = get_all(names);
  int asked = server_requests();
  // Asked again at once, written or not: no second download.
  for (const auto& n : names) ASSERT_EQ(get(n), file_of(content / n)) << n;
  EXPECT_EQ(server_requests(), asked);

  // Stopping right away still leaves every file in the folder and the index, and no
  // temporary file behind.
  restart();
  for (const auto& e : fs::directory_iterator(user / "store"))
    EXPECT_TRUE(FileList::is_id(e.path().filename().string())) << e.path();
  ASSERT_TRUE(open(server->url(), version));
  got = get_all(names);
  for (const auto& n : names) ASSERT_EQ(got[n], file_of(content / n)) << n;
  EXPECT_EQ(Store::stats.requests, 0);
  EXPECT_EQ(Store::stats.disk, 201);
}

TEST_F(StoreE2e, AFileThatCannotBeWrittenStaysUncachedAndItsCallerHasItAllTheSame) {
  serve(2, 4000);
  start();
  ASSERT_TRUE(open(server->url(), status_version()));
  const std::string id = Store::hashes("asset/1")[0];
  fs::create_directories(user / "store" / id / "in-the-way");  // the rename cannot land
  EXPECT_EQ(get("asset/1"), file_of(content / "asset/1"));
  ASSERT_TRUE(frames_until([&] { return store->pending.empty(); }));
  EXPECT_FALSE(store->files.contains(id));
  EXPECT_FALSE(Store::has("asset/1"));
  EXPECT_FALSE(fs::exists(user / "store" / (id + "." + std::to_string(::getpid()))));
  ASSERT_EQ(logged("STORE could not write").size(), 1u);
}

TEST_F(StoreE2e, EveryKindOfRecord) {
  serve(8, 40'000);  // even-numbered files compress well and come as Zstandard frames
  fake_clock();
  start();
  ASSERT_TRUE(open(server->url(), status_version()));
  auto id = [](const std::string& name) { return Store::hashes(name)[0]; };
  control("gone?key=" + id("asset/1") + "&why=off+limits");
  control("later?key=" + id("asset/2") + "&why=busy&times=2");
  control("wait?key=" + id("asset/3") + "&times=3");
  control("flip?key=" + id("asset/4") + "&times=1");
  auto names = list_names();
  auto got = get_all(names, [&](const std::function<bool()>& done) { return clock_until(done, 50); });

  EXPECT_EQ(got["asset/1"], "");
  EXPECT_EQ(Store::missing, (std::map<std::string, std::string>{{"asset/1", "off limits"}}));
  for (const auto& n : names)
    if (n != "asset/1") {
      EXPECT_EQ(got[n], file_of(content / n)) << n;
    }
  // Which batch a file travels in decides the order of these lines, not their set.
  auto lines = logged("DOWNLOAD");
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "DOWNLOAD asset/1: off limits",
                       "DOWNLOAD asset/2: busy, again in 0.5 s",
                       "DOWNLOAD asset/2: busy, again in 1 s",
                       "DOWNLOAD asset/4: damaged on the way, again in 0.5 s",
                   }));
  EXPECT_EQ(Store::stats.again, 3);
  EXPECT_EQ(Store::stats.net, 8);  // seven files and the list
}

TEST_F(StoreE2e, ACutBodyResumesFromTheHeldBytes) {
  const std::string big = random_bytes(3'000'000, 1);
  put_content("big.bin", big);
  serve();
  start();
  ASSERT_TRUE(open(server->url(), status_version()));
  control("cut?at=1200000&ms=400");
  auto got = std::make_shared<std::optional<std::string>>();
  spawn([](std::shared_ptr<std::optional<std::string>> got) -> Task<void> {
    *got = co_await Store::bytes("big.bin");
  }(got));
  // While the line waits for more, the loading log shows the transfer.
  bool seen = frames_until(
      [&] {
        auto rows = store->progress();
        return !rows.empty() && rows[0][0] == "big.bin" && rows[0][1].get<std::int64_t>() > 1'000'000;
      },
      5s);
  EXPECT_TRUE(seen);
  if (seen) {
    EXPECT_EQ(store->progress()[0][2], 3'000'000);
  }
  ASSERT_TRUE(frames_until([&] { return got->has_value(); }));
  EXPECT_EQ(**got, big);
  EXPECT_EQ(Store::stats.requests, 3);  // the list, the cut answer, the rest
  // The second answer carried only what was missing: about one copy of the file in all.
  EXPECT_LT(Store::stats.bytes, static_cast<std::int64_t>(big.size()) + 100'000);
  EXPECT_TRUE(logged("DOWNLOAD").empty());  // a cut costs no try
}

TEST_F(StoreE2e, AResumedRecordOfAnotherLengthStartsTheFileAfresh) {
  put_content("big.bin", random_bytes(2'000'000, 2));
  serve();
  fake_clock();
  start();
  ASSERT_TRUE(open(server->url(), ""));  // no list: asked for by name
  control("cut?at=800000");
  auto got = std::make_shared<std::optional<std::string>>();
  spawn([](std::shared_ptr<std::optional<std::string>> got) -> Task<void> {
    *got = co_await Store::bytes("big.bin");
  }(got));
  ASSERT_TRUE(frames_until([&] { return !store->later.empty(); }));  // cut, waiting to resume
  EXPECT_GT(store->later[0]->part.size(), 700'000u);
  const std::string changed = random_bytes(2'100'000, 3);
  put_content("big.bin", changed);
  control("rescan");
  ASSERT_TRUE(clock_until([&] { return got->has_value(); }, 100));
  EXPECT_EQ(**got, changed);
  EXPECT_EQ(logged("DOWNLOAD"),
            (std::vector<std::string>{"DOWNLOAD big.bin: damaged on the way, again in 0.5 s"}));
  EXPECT_EQ(store->names["big.bin"], Store::hash_of(changed));  // remembered for the name
  EXPECT_TRUE(Store::has("big.bin"));
}

TEST_F(StoreE2e, AFailingServerIsRetriedEightTimesThenGivenUp) {
  serve(2, 2000);
  fake_clock();
  start();
  ASSERT_TRUE(open(server->url(), status_version()));
  control("fail?status=503&times=-1");
  auto got = std::make_shared<std::optional<std::string>>();
  spawn([](std::shared_ptr<std::optional<std::string>> got) -> Task<void> {
    *got = co_await Store::bytes("asset/1");
  }(got));
  for (const char* wait : {"0.5", "1", "2", "4", "8", "15", "30", "60"}) {
    ASSERT_TRUE(wait_logged(std::string("DOWNLOAD asset/1: answer 503, again in ") + wait + " s")) << wait;
    advance(std::stod(wait) * 1000);
  }
  ASSERT_TRUE(frames_until([&] { return got->has_value(); }));
  EXPECT_EQ(**got, "");
  EXPECT_EQ(Store::missing["asset/1"], "answer 503");
  EXPECT_EQ(logged("DOWNLOAD").back(), "DOWNLOAD asset/1: answer 503");
  EXPECT_EQ(logged("DOWNLOAD").size(), 9u);  // a status is an answer: the lane never backs off
  EXPECT_EQ(Store::stats.again, 8);

  // The next request for the name tries afresh.
  control("reset");
  EXPECT_EQ(get("asset/1"), file_of(content / "asset/1"));
}

TEST_F(StoreE2e, AnUnreachableServerBacksOffThenGivesUpWhatIsQueued) {
  serve();
  std::string dead = server->url();
  server.reset();  // its port now refuses connections
  fake_clock();
  start();
  ASSERT_TRUE(open(dead, ""));
  std::vector<std::optional<std::string>> got(3);
  for (int i = 0; i < 3; ++i)
    spawn([](std::string name, std::optional<std::string>* out) -> Task<void> {
      *out = co_await Store::bytes(name);
    }("asset/" + std::to_string(i), &got[i]));
  const std::vector<double> waits = {0.5, 1, 2, 4, 8, 15, 30, 60, 60};
  for (std::size_t k = 0; k < waits.size(); ++k) {
    ASSERT_TRUE(frames_until([&] { return logged("DOWNLOAD").size() > k; })) << k;
    char line[64];
    std::snprintf(line, sizeof line, "DOWNLOAD no connection, again in %.1f s", waits[k]);
    EXPECT_EQ(logged("DOWNLOAD")[k], line);
    if (k + 1 < waits.size()) advance(waits[k] * 1000);
  }
  ASSERT_TRUE(frames_until([&] { return got[0] && got[1] && got[2]; }));
  for (auto& g : got) EXPECT_EQ(*g, "");
  EXPECT_EQ(Store::missing.size(), 3u);
  EXPECT_EQ(Store::missing["asset/2"], "no connection");

  // From then on one probe a minute gives up again on whatever waits.
  std::optional<std::string> late;
  spawn(
      [](std::optional<std::string>* out) -> Task<void> { *out = co_await Store::bytes("asset/9"); }(&late));
  advance(59'000);
  frames_until([] { return false; }, 300ms);
  EXPECT_FALSE(late);
  EXPECT_EQ(logged("DOWNLOAD").size(), 9u);
  advance(1'000);
  ASSERT_TRUE(frames_until([&] { return late.has_value(); }));
  EXPECT_EQ(Store::missing["asset/9"], "no connection");
  EXPECT_EQ(logged("DOWNLOAD").size(), 10u);
}

TEST_F(StoreE2e, AnAnswerThatNeverBeginsTimesOut) {
  serve(2, 2000);
  fake_clock();
  start();
  ASSERT_TRUE(open(server->url(), status_version()));
  control("stall?ms=60000");
  auto got = std::make_shared<std::optional<std::string>>();
  spawn([](std::shared_ptr<std::optional<std::string>> got) -> Task<void> {
    *got = co_await Store::bytes("asset/2");
  }(got));
  ASSERT_TRUE(server->wait_line("files 1"));  // the list's request
  ASSERT_TRUE(server->wait_line("files 1"));  // asset/2's, now stalled
  advance(29'000);
  frames_until([] { return false; }, 300ms);
  EXPECT_TRUE(logged("DOWNLOAD").empty());
  advance(2'000);
  ASSERT_TRUE(wait_logged("DOWNLOAD no answer, again in 0.5 s"));
  ASSERT_TRUE(clock_until([&] { return got->has_value(); }, 100));
  EXPECT_EQ(**got, file_of(content / "asset/2"));
}

// The most memory this process has held so far, in bytes.
std::int64_t peak_rss() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<std::int64_t>(u.ru_maxrss) * 1024;
}

// A server's size claims are checked against the list before anything is gathered: a raw
// record that claims 1 GiB, and a 30-odd KB Zstandard frame that claims and inflates to 1 GiB,
// each come twice for a file of 3000 bytes, and then the file itself.
TEST_F(StoreE2e, ARecordClaimingMoreThanItsFileIsRefusedBeforeItIsGathered) {
  serve(2, 6000);
  fake_clock();
  start();
  ASSERT_TRUE(open(server->url(), status_version()));
  const std::string one = Store::hashes("asset/1")[0], two = Store::hashes("asset/2")[0];
  control("claim?key=" + one + "&total=1073741824&pad=8388608&times=2");
  control("bomb?key=" + two + "&raw=1073741824&times=2");
  const std::int64_t before = Store::stats.bytes, peak = peak_rss();
  std::map<std::string, std::string> got;
  for (const char* name : {"asset/1", "asset/2"}) {
    spawn([](std::string n, std::map<std::string, std::string>* out) -> Task<void> {
      (*out)[n] = co_await Store::bytes(n);
    }(name, &got));
    ASSERT_TRUE(clock_until([&] { return got.contains(name); }, 50)) << name;
    EXPECT_EQ(got[name], file_of(content / name)) << name;
  }
  auto lines = logged("DOWNLOAD");
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "DOWNLOAD asset/1: damaged on the way, again in 0.5 s",
                       "DOWNLOAD asset/1: damaged on the way, again in 1 s",
                       "DOWNLOAD asset/2: damaged on the way, again in 0.5 s",
                       "DOWNLOAD asset/2: damaged on the way, again in 1 s",
                   }));
  // The lying answers were left unread after their headers (each sent 8 MiB), and nothing
  // near a gibibyte was allocated or inflated.
  EXPECT_LT(Store::stats.bytes - before, std::int64_t{2} << 20);
  EXPECT_LT(peak_rss() - peak, std::int64_t{256} << 20);
}

// An answer holds the records asked for and nothing more: one that goes on with 256 MiB of zero
// bytes (each zero header reads as one more empty record) is ended right after its records, and
// the files it brought whole are kept.
TEST_F(StoreE2e, AnAnswerThatGoesOnPastItsRecordsIsEndedThere) {
  serve(3, 6000);
  start();
  ASSERT_TRUE(open(server->url(), status_version()));
  control("tail?bytes=268435456&times=1");
  const std::int64_t before = Store::stats.bytes;
  auto names = list_names();
  auto got = get_all(names);
  for (const auto& n : names) EXPECT_EQ(got[n], file_of(content / n)) << n;
  ASSERT_TRUE(server->wait_line("tail ", 10s));
  std::string ended;
  for (const auto& l : server->lines())
    if (l.starts_with("tail ")) ended = l;
  ASSERT_TRUE(ended.starts_with("tail ended after ")) << ended;
  EXPECT_LT(std::stoll(ended.substr(17)), std::int64_t{32} << 20) << ended;
  EXPECT_LT(Store::stats.bytes - before, std::int64_t{32} << 20);
  EXPECT_EQ(logged("DOWNLOAD an answer went on past").size(), 1u);
  EXPECT_TRUE(Store::missing.empty());
}

// Refusal reasons are capped: one of 10,000 bytes is kept and logged at 256, one of 1 MiB is
// not even gathered.
TEST_F(StoreE2e, ALongRefusalReasonIsCut) {
  serve(2, 6000);
  fake_clock();
  start();
  ASSERT_TRUE(open(server->url(), status_version()));
  control("reason?key=" + Store::hashes("asset/1")[0] + "&bytes=10000&times=1");
  control("reason?key=" + Store::hashes("asset/2")[0] + "&bytes=1048576&times=1");
  auto got = get_all(list_names(), [&](const std::function<bool()>& done) { return clock_until(done, 50); });
  EXPECT_EQ(got["asset/1"], file_of(content / "asset/1"));
  EXPECT_EQ(got["asset/2"], file_of(content / "asset/2"));
  auto lines = logged("DOWNLOAD");
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "DOWNLOAD asset/1: " + std::string(256, 'r') + "..., again in 0.5 s",
                       "DOWNLOAD asset/2: damaged on the way, again in 0.5 s",
                   }));
}

TEST_F(StoreE2e, TheBackgroundCheckRepairsADamagedFile) {
  serve(6, 30'000);
  std::string version = status_version();
  fake_clock();
  start();
  ASSERT_TRUE(open(server->url(), version));
  auto names = list_names();
  get_all(names);
  stop();

  // Eight days later: nothing verified in a week, and one cached file has rotted.
  auto idx = json::parse(file_of(user / "store.json"));
  for (auto& [id, e] : idx["files"].items()) e[2] = e[2].get<std::int64_t>() - 8 * 86400;
  std::ofstream(user / "store.json") << idx.dump();
  std::string rotten = Store::hash_of(file_of(content / "asset/3"));
  std::string bytes = file_of(user / "store" / rotten);
  bytes[bytes.size() / 2] ^= 0x40;
  std::ofstream(user / "store" / rotten, std::ios::binary) << bytes;

  start();
  ASSERT_TRUE(open(server->url(), version));
  ASSERT_TRUE(clock_until([&] { return Store::stats.checked + Store::stats.damaged >= 6; }, 250));
  ASSERT_TRUE(clock_until([&] { return Store::stats.repaired == 1; }, 250));
  EXPECT_EQ(Store::stats.damaged, 1);
  EXPECT_EQ(Store::stats.checked, 5);  // the other files; the list was verified when adopted
  EXPECT_EQ(file_of(user / "store" / rotten), file_of(content / "asset/3"));
  EXPECT_EQ(store->files[rotten].verified, store->begun);
}

TEST_F(StoreE2e, AdoptingAListThatCannotBeHadOrReadFails) {
  serve(2, 2000);
  std::string version = status_version();
  start();
  ASSERT_TRUE(open(server->url(), version));
  // A version the server does not hold, one that is no content id, a content file that is no
  // JSON object: each fails, and the former list stays.
  EXPECT_FALSE(open(server->url(), std::string(32, '0')));
  EXPECT_FALSE(open(server->url(), "sample-1"));
  EXPECT_FALSE(open(server->url(), Store::hash_of(file_of(content / "asset/1"))));
  EXPECT_EQ(Store::version, version);
  EXPECT_EQ(Store::list.size(), 2u);
  EXPECT_EQ(Store::missing.count("list"), 1u);
}

}  // namespace
}  // namespace kiv
