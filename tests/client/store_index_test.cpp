/*
 * Checks how the store index is read from and written to store.json, without a running store. Each
 * test puts JSON or a written index into a scratch folder of its own, then loads it with a set of
 * ids that count as present and a number as the current time. Those ids decide the result:
 * recorded files outside the set are dropped, and ids without a record get an entry of unknown
 * size.
 */
#include "store_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

const std::string A = "0123456789abcdef0123456789abcdef";
const std::string B = "fedcba9876543210fedcba9876543210";

class StoreIndexTest : public ::testing::Test {
 protected:
  // The process id and the test name keep parallel runs apart; clearing first removes what an
  // aborted run with the same id left behind.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kiv-index-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // The stream is a temporary that closes at the end of the statement, so a load that follows
  // reads the whole text.
  void put(const std::string& text) { std::ofstream(dir / "store.json", std::ios::binary) << text; }
  fs::path dir;
};

TEST_F(StoreIndexTest, LoadKeepsEntriesOfPresentFilesOnly) {
  put(R"({"form": 2,
          "files": {")" +
      A + R"(": [10, 100, 50], ")" + B + R"(": [20, 100, 0], "c": [1, 2]},
          "names": {"asset/1": ")" +
      A + R"(", "asset/2": ")" + B + R"("}})");
  // This id has 32 characters and is not the key "c" above, so it has no record: it gets size -1
  // and the 777 passed in as its time of use.
  const std::string C = std::string(32, 'c');
  auto idx = StoreIndex::load(dir / "store.json", {A, C}, 777);
  EXPECT_EQ(idx.files.size(), 2u);
  EXPECT_EQ(idx.files[A], (StoreIndex::Entry{10, 100, 50}));
  EXPECT_EQ(idx.files[C], (StoreIndex::Entry{-1, 777, 0}));  // cached without an entry
  EXPECT_FALSE(idx.files.contains(B));                       // entry of a file no longer there
  EXPECT_EQ(idx.names, (std::map<std::string, std::string>{{"asset/1", A}}));
}

TEST_F(StoreIndexTest, AnOlderFormKeepsItsFilesButNotItsNames) {
  put(R"({"form": 1, "files": {")" + A + R"(": [10, 100, 50]}, "names": {"asset/1": ")" + A + R"("}})");
  auto idx = StoreIndex::load(dir / "store.json", {A}, 777);
  EXPECT_EQ(idx.files[A].size, 10);
  EXPECT_TRUE(idx.names.empty());
  put(R"({"files": {")" + A + R"(": [10, 100, 50]}, "names": {"asset/1": ")" + A + R"("}})");
  EXPECT_TRUE(StoreIndex::load(dir / "store.json", {A}, 777).names.empty());  // no form is form 1
}

TEST_F(StoreIndexTest, AMissingOrBrokenIndexCountsAsEmpty) {
  EXPECT_EQ(StoreIndex::load(dir / "store.json", {A}, 5).files[A], (StoreIndex::Entry{-1, 5, 0}));
  put("{\"files\": {\"" + A + "\": [1, 2, 3]");  // cut off mid-write by some other program
  EXPECT_EQ(StoreIndex::load(dir / "store.json", {A}, 5).files[A], (StoreIndex::Entry{-1, 5, 0}));
}

TEST_F(StoreIndexTest, WritesReplaceTheIndexWholeAndReadBackTheSame) {
  StoreIndex idx;
  idx.files[A] = {1234, 1700000000, 1690000000};
  idx.files[B] = {-1, 1700000000, 0};
  idx.names["data/x"] = B;
  ASSERT_TRUE(idx.write(dir / "store.json"));
  // Loading with 1 as the time tells the two cases apart: an entry lost on the way would come back
  // as {-1, 1, 0}.
  auto back = StoreIndex::load(dir / "store.json", {A, B}, 1);
  EXPECT_EQ(back.files, idx.files);
  EXPECT_EQ(back.names, idx.names);
  auto j = nlohmann::json::parse(*Files::read(dir / "store.json"));
  EXPECT_EQ(j["form"], 2);
  // Only the index is left: the temporary file it went through is gone.
  EXPECT_EQ(Files::list(dir), (std::vector<fs::path>{dir / "store.json"}));
}

}  // namespace
}  // namespace kiv
