// The content store's disk side, without a server: whatever is cached is served from disk.
#include "store.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "store_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Nothing listens on port 1: a file that is not cached cannot come from anywhere.
const std::string kNowhere = "http://127.0.0.1:1";

class StoreTest : public test::StoreFixture {
 protected:
  // Caches a list of single entries (name → bytes, each cached too) and answers its version.
  std::string cache_list(const std::map<std::string, std::string>& files, json extra = json::object()) {
    json list = std::move(extra);
    for (const auto& [name, bytes] : files) list[name] = json::array({cache(bytes), bytes.size()});
    return cache(list.dump());
  }
  void put_index(const json& files, const json& names = json::object(), int form = 2) {
    put("store.json", json{{"files", files}, {"names", names}, {"form", form}}.dump());
  }
};

TEST_F(StoreTest, SizeLimitFromTheEnvironment) {
  const std::int64_t MiB = 1 << 20;
  struct Case {
    const char* value;
    std::int64_t limit;
  };
  const std::vector<Case> cases = {
      {nullptr, Store::DEFAULT_LIMIT},
      {"", Store::DEFAULT_LIMIT},
      {"100", 100 * MiB},
      {"0", 0},
      {"1.5", MiB * 3 / 2},
      // Not numbers: a typo keeps the default rather than trimming the whole cache away.
      {"abc", Store::DEFAULT_LIMIT},
      {"12abc", Store::DEFAULT_LIMIT},
      {"-3", Store::DEFAULT_LIMIT},
      {"nan", Store::DEFAULT_LIMIT},
      {"1e400", Store::DEFAULT_LIMIT},
  };
  for (const auto& c : cases) EXPECT_EQ(Store::limit_of(c.value), c.limit) << (c.value ? c.value : "unset");
  EXPECT_EQ(Store::DEFAULT_LIMIT, std::int64_t{1} << 31);
}

TEST_F(StoreTest, StartClearsLeftoversOutOfTheCacheFolder) {
  std::string kept = cache("a file that belongs here");
  put("store/" + kept + ".4242", "half of an interrupted write");
  put("store/" + std::string(31, 'a'), "a name one short");
  put("store/" + std::string(Store::EMPTY), "");
  put("store/" + std::string(32, 'G'), "32 characters but no content id");
  const std::string gone = std::string(32, 'b');
  put_index({{kept, {24, 1000, 900}}, {gone, {5, 1000, 900}}});
  start();
  std::vector<fs::path> left;
  for (auto& p : Files::list(user / "store")) left.push_back(p.filename());
  EXPECT_EQ(left, (std::vector<fs::path>{kept}));
  ASSERT_TRUE(store->files.contains(kept));
  EXPECT_EQ(store->files[kept], (StoreIndex::Entry{24, 1000, 900}));
  EXPECT_FALSE(store->files.contains(gone));   // its file is no longer there
  EXPECT_EQ(Store::start(tree.get()), store);  // one store per process
  EXPECT_EQ(store->name(), "Store");
  EXPECT_EQ(store->parent(), tree->root());
  EXPECT_TRUE(store->keep_on_reload);
}

TEST_F(StoreTest, ServesTheListAndItsFilesFromDiskWithoutAsking) {
  std::string version = cache_list({{"data/world.json", "{\"map\": 1}"}, {"asset/5", "five"}});
  start();
  ASSERT_TRUE(open(kNowhere, version));
  EXPECT_EQ(Store::version, version);
  EXPECT_EQ(get("data/world.json", 0), "{\"map\": 1}");
  EXPECT_EQ(get("asset/5"), "five");
  EXPECT_TRUE(Store::has("asset/5"));
  EXPECT_FALSE(Store::has("asset/6"));
  EXPECT_EQ(Store::hashes("asset/5"), (std::vector<std::string>{Store::hash_of("five")}));
  EXPECT_EQ(Store::hashes("asset/6"), (std::vector<std::string>{""}));
  EXPECT_EQ(Store::stats.disk, 3);  // the list, the map head, the asset
  EXPECT_EQ(Store::stats.requests, 0);
  EXPECT_EQ(store->base(), kNowhere);
  // Every read took the file's size and marked it used in this run.
  EXPECT_EQ(store->files[Store::hash_of("five")].size, 4);
  EXPECT_EQ(store->files[Store::hash_of("five")].used, store->begun);

  // The same version again is adopted at once; nothing is trimmed then.
  store->files[std::string(32, 'c')] = {5, 1, 1};
  Store::limit = 0;
  ASSERT_TRUE(open(kNowhere, version));
  EXPECT_TRUE(store->files.contains(std::string(32, 'c')));
  EXPECT_EQ(Store::stats.thrown, 0);

  // An empty version drops the list: names are then asked for as they are.
  ASSERT_TRUE(open(kNowhere, ""));
  EXPECT_TRUE(Store::list.empty());
  EXPECT_EQ(Store::hashes("asset/5"), (std::vector<std::string>{""}));
}

TEST_F(StoreTest, AMultiPartEntryJoinsItsPartsAtTheirOffsets) {
  std::string a(50, 'A'), b(100, 'B');
  std::string ia = cache(a), ib = cache(b);
  json list = {{"data/world.more", {std::string(32, 'd'), 300, {{0, 50, ia}, {100, 100, ib}}}}};
  std::string version = cache(list.dump());
  put_index({{ia, {50, 1, 1}}, {ib, {100, 1, 1}}});
  ::setenv("KIV_STORE_MB", "0", 1);  // trims whatever was not used in this run
  start();
  ASSERT_TRUE(open(kNowhere, version));
  // The parts of data/world.more count as used in this run, so trimming keeps them.
  EXPECT_TRUE(store->files.contains(ia));
  EXPECT_TRUE(store->files.contains(ib));
  EXPECT_EQ(Store::stats.thrown, 0);
  std::string joined = get("data/world.more");
  EXPECT_EQ(joined, a + std::string(50, '\0') + b + std::string(100, '\0'));
  EXPECT_EQ(Store::hashes("data/world.more"), (std::vector<std::string>{ia, ib}));
  EXPECT_TRUE(Store::has("data/world.more"));
}

TEST_F(StoreTest, TrimmingDropsLeastRecentlyUsedFilesUntilBelowNinetyPercent) {
  const std::int64_t MiB = 1 << 20;
  struct Case {
    const char* what;
    const char* mb;  // KIV_STORE_MB
    std::int64_t each;
    int files;
    int left;  // the newest files that stay
  };
  const std::vector<Case> cases = {
      {"2.5 GiB under the default limit", nullptr, 512 * MiB, 5, 3},
      {"100 MiB", "100", 40 * MiB, 4, 2},
      {"under the limit nothing goes", "200", 40 * MiB, 4, 4},
      {"a limit that is no number keeps the default", "lots", 40 * MiB, 4, 4},
      {"a limit of 0 drops everything not used in this run", "0", 1000, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(user / "store");
    fs::create_directories(user / "store");
    if (c.mb)
      ::setenv("KIV_STORE_MB", c.mb, 1);
    else
      ::unsetenv("KIV_STORE_MB");
    // The index records the sizes; trimming goes by them, so small files stand in for big ones.
    json files = json::object();
    std::vector<std::string> ids;
    for (int i = 0; i < c.files; ++i) {
      ids.push_back(cache("file " + std::to_string(i)));
      files[ids.back()] = {c.each, 1000 + i, 1000};
    }
    std::string used_now = cache("used in this run");
    files[used_now] = {16, 1, 1};  // the oldest stamp of all, but read below
    std::string version = cache(json{{"x", {used_now, 16}}}.dump());
    put_index(files, {{"asset/now", used_now}});
    start();
    ASSERT_EQ(get("asset/now"), "used in this run");
    ASSERT_TRUE(open(kNowhere, version));
    for (int i = 0; i < c.files; ++i) {
      bool stays = i >= c.files - c.left;
      EXPECT_EQ(store->files.contains(ids[i]), stays) << i;
      EXPECT_EQ(fs::exists(user / "store" / ids[i]), stays) << i;
    }
    EXPECT_TRUE(store->files.contains(used_now));
    EXPECT_EQ(Store::stats.thrown, c.files - c.left);
    stop();
  }
}

TEST_F(StoreTest, TheIndexSurvivesARestart) {
  std::string id = cache("fetched by name once");
  put_index(json::object(), {{"asset/9", id}});
  // A crash while writing the index left its temporary file beside the intact index.
  put("store.json.99999", "{\"files\": {\"" + id + "\": [");
  start();
  ASSERT_EQ(get("asset/9"), "fetched by name once");
  EXPECT_EQ(store->files[id].size, 20);  // the read recorded the size
  auto begun = store->begun;
  stop();

  auto written = json::parse(file_of(user / "store.json"), nullptr, false);
  ASSERT_TRUE(written.is_object());
  EXPECT_EQ(written["form"], 2);
  EXPECT_EQ(written["names"]["asset/9"], id);
  EXPECT_EQ(written["files"][id], json::array({20, begun, begun}));  // unknown size: verified

  start();
  EXPECT_EQ(store->names["asset/9"], id);
  EXPECT_EQ(store->files[id], (StoreIndex::Entry{20, begun, begun}));
  EXPECT_EQ(get("asset/9"), "fetched by name once");
}

TEST_F(StoreTest, DamagedCachedFilesAreCaughtAndDropped) {
  std::string head = "{\"the map head\": true}", other = "some asset bytes", sized = "size on record";
  std::string version = cache_list({{"data/world.json", head}, {"asset/1", other}, {"asset/2", sized}});
  auto flip = [&](const std::string& bytes) {
    std::string bad = bytes;
    bad[3] ^= 1;
    std::ofstream(user / "store" / Store::hash_of(bytes), std::ios::binary) << bad;
  };
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The map head was verified 8 days ago; asset/2's size is on record, asset/1's is not.
  put_index({{Store::hash_of(head), {head.size(), now - 8 * 86400, now - 8 * 86400}},
             {Store::hash_of(sized), {sized.size(), now, now - 8 * 86400}},
             {Store::hash_of(version), {-1, now, 0}}});
  flip(head);
  flip(other);
  flip(sized);
  start();
  ASSERT_TRUE(open(kNowhere, version));
  // A level 0 file not verified for more than 7 days, and a file of unknown size, are hashed
  // when read: the flipped byte shows, the file is dropped and goes to be fetched again.
  for (const auto* name : {"data/world.json", "asset/1"}) {
    auto jobs = Store::want(name, std::string(name).starts_with("data/") ? 0 : 1);
    ASSERT_TRUE(frames_until([&] { return !store->files.contains(Store::hashes(name)[0]); })) << name;
    EXPECT_FALSE(fs::exists(user / "store" / Store::hashes(name)[0])) << name;
    EXPECT_TRUE(store->active.contains(name)) << name;  // on its way to be fetched again
  }
  EXPECT_EQ(Store::stats.damaged, 2);

  // A file of recorded size is served as it is; a failing decode then doubts it.
  EXPECT_EQ(get("asset/2"), std::string("siz") + static_cast<char>('e' ^ 1) + " on record");
  EXPECT_TRUE(store->doubt("asset/2"));
  EXPECT_FALSE(store->doubt("asset/2"));
  EXPECT_FALSE(Store::has("asset/2"));
  EXPECT_EQ(Store::stats.damaged, 3);
}

TEST_F(StoreTest, ASecondRequestForANameSharesItsJob) {
  start();
  ASSERT_TRUE(open(kNowhere, ""));
  auto far = std::make_shared<Ask>(200.0), near = std::make_shared<Ask>(10.0),
       farther = std::make_shared<Ask>(300.0);
  auto first = Store::want("asset/77", 2, true, far);
  auto again = Store::want("asset/77", 0, true, near);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], again[0]);
  EXPECT_EQ(first[0]->level, 0);  // the more urgent level wins
  EXPECT_EQ(first[0]->ask(), near);
  Store::want("asset/77", 1, true, farther);
  EXPECT_EQ(first[0]->ask(), near);  // a farther ticket does not replace a nearer one
  EXPECT_EQ(first[0]->level, 0);
  EXPECT_EQ(store->active.size(), 1u);
  auto h = Store::health();
  EXPECT_EQ(h["waiting"], json::array({"asset/77"}));
  for (const char* key : {"missing", "files", "mb", "lines", "requests", "bytes", "net", "disk", "again",
                          "damaged", "repaired", "checked", "thrown", "moved"})
    EXPECT_TRUE(h.contains(key)) << key;
}

TEST_F(StoreTest, MovesFilesOfTheOlderLayoutIn) {
  std::string fifty = "asset fifty-five", piece = "a map piece", wrong = "not what the list says";
  json list = {{"asset/55", {Store::hash_of(fifty), fifty.size()}},
               {"place/a/b", {Store::hash_of(piece), piece.size()}},
               {"data/world.json", {Store::hash_of("the real head"), 13}}};
  std::string version = cache(list.dump());
  put("assets/55", fifty);
  put("assets/data_world.json", wrong);
  put("assets/123", "numbered, not in the list");
  put("assets/notes.txt", "neither");
  put("assets/0", "");
  put("place/a_b", piece);
  start();
  ASSERT_TRUE(open(kNowhere, version));
  ASSERT_TRUE(wait_logged("STORE moved in 3 files"));
  EXPECT_EQ(Store::stats.moved, 3);
  EXPECT_FALSE(fs::exists(user / "assets"));
  EXPECT_FALSE(fs::exists(user / "place"));
  EXPECT_EQ(get("asset/55"), fifty);
  EXPECT_EQ(get("place/a/b"), piece);
  EXPECT_EQ(store->names["asset/123"], Store::hash_of("numbered, not in the list"));
  EXPECT_EQ(get("asset/123"), "numbered, not in the list");
  EXPECT_FALSE(Store::has("data/world.json"));
  EXPECT_EQ(store->files[Store::hash_of(fifty)].verified, store->begun);
}

}  // namespace
}  // namespace kiv
