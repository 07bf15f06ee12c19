// kiv-testserver serves the sample town as the map of a place that has none of its own.
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../../tools/testserver/town.h"
#include "platform/http.h"
#include "support/test_server.h"

namespace kiv {
namespace {

// The status check doesn't stop the test: on any other status the body still comes back, so the
// caller's comparison runs as well.
std::string get(const TestServer& server, const std::string& path) {
  HttpRequest r;
  r.url = server.url() + path;
  r.timeout_ms = 5000;
  auto answer = Http::perform(r);
  EXPECT_EQ(answer.status, 200) << path;
  return answer.body;
}

// One file through the batched file request, unpacked.
std::string through_files(const TestServer& server, const std::string& name) {
  // Failures come back as short texts instead of contents, so the caller's comparison fails and
  // can show them.
  HttpRequest r;
  r.method = HttpMethod::post;
  r.url = server.url() + "/files";
  // For data/world.json the body is {"f":[["data/world.json",0]]}.
  r.body = nlohmann::json{{"f", nlohmann::json::array({nlohmann::json::array({name, 0})})}}.dump();
  r.timeout_ms = 5000;
  auto answer = Http::perform(r);
  EXPECT_EQ(answer.status, 200);
  const std::string& b = answer.body;
  // The 29 bytes ahead of the stream must be there before any are read; an answer of exactly 29
  // leaves an empty stream.
  if (b.size() < 29) return "short answer";
  auto u32 = [&](std::size_t at) {
    // Little-endian: bytes 39 30 00 00 (hex) give 12345. Going through uint8_t keeps a byte of
    // 0x80 or more from sign-extending into the higher ones.
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
  };
  const int kind = b[0];
  const std::uint32_t raw = u32(5);
  const std::string stream = b.substr(29);
  if (kind == 0) return stream;
  if (kind != 1) return "kind " + std::to_string(kind);
  std::string out(raw, '\0');
  // The output holds exactly the announced size, so a longer result is a zstd error and a shorter
  // one fails n != raw.
  const std::size_t n = ZSTD_decompress(out.data(), out.size(), stream.data(), stream.size());
  if (ZSTD_isError(n) || n != raw) return "bad frame";
  return out;
}

TEST(TownServed, IsTheSamplePlacesMapOverHttpAndFiles) {
  TestServer server;
  ASSERT_TRUE(server.started());
  const auto town = testserver::Town::make();
  const std::string head = town.head.dump();
  // Compared as flags: the files are far too long to print.
  EXPECT_TRUE(get(server, "/data/world.json") == head);
  EXPECT_TRUE(get(server, "/data/world.bin") == town.bin);
  EXPECT_TRUE(through_files(server, "data/world.json") == head);
  const std::string bin = through_files(server, "data/world.bin");
  EXPECT_TRUE(bin == town.bin) << bin.size() << " bytes where the town has " << town.bin.size();
}

TEST(TownServed, PartsServesAGeneratedMapOfThatSize) {
  TestServer server({"--parts", "12345"});
  ASSERT_TRUE(server.started());
  // Built here with the same count, so the comparison needs sprawl to give the same bytes in both
  // processes.
  const auto map = testserver::Town::sprawl(12345);
  EXPECT_TRUE(get(server, "/data/world.json") == map.head.dump());
  EXPECT_TRUE(through_files(server, "data/world.bin") == map.bin);
  EXPECT_EQ(nlohmann::json::parse(get(server, "/data/world.json"))["count"], 12345);
}

TEST(TownServed, ABadPartCountIsRefused) {
  // A negative, a non-number, and a number too large for 32 bits.
  for (const char* bad : {"-1", "lots", "99999999999"}) {
    TestServer server({"--parts", bad});
    EXPECT_FALSE(server.started()) << bad;
  }
}

TEST(TownServed, APlaceWithItsOwnMapKeepsIt) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kiv-own-map-" + std::to_string(::getpid()));
  // The copy below doesn't overwrite, so files left under the same process id would make it throw.
  fs::remove_all(dir);
  fs::copy(std::string(KIV_FIXTURES) + "/sample", dir, fs::copy_options::recursive);
  const std::string own = R"({"count": 0})";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // server starts.
  std::ofstream(dir / "data" / "world.json", std::ios::binary) << own;
  {
    TestServer server({"--place", dir.string()});
    ASSERT_TRUE(server.started());
    EXPECT_EQ(get(server, "/data/world.json"), own);
    EXPECT_EQ(through_files(server, "data/world.json"), own);
    // Half a map is the place's own business: no town is mixed into it.
    HttpRequest r;
    // Requested directly because get() expects a 200.
    r.url = server.url() + "/data/world.bin";
    EXPECT_EQ(Http::perform(r).status, 404);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kiv
