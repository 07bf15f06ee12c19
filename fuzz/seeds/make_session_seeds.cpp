// Writes the seeds of fuzz_session and fuzz_file_list from the test server's own generators: a
// welcome with bots, replication ops that build a small place and then change it, and the
// other message kinds of a session. Build and run from the checkout's root:
//   g++ -std=c++20 -Itools/testserver fuzz/seeds/make_session_seeds.cpp tools/testserver/dm_ops.cpp \
//       tools/testserver/welcome.cpp -o /tmp/make_session_seeds && /tmp/make_session_seeds fuzz/seeds
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dm_ops.h"
#include "welcome.h"

using nlohmann::json;

namespace {

// One fuzz input: the map flag byte, then text frames (kind byte 0) separated by zero bytes.
void write(const std::filesystem::path& dir, const std::string& name, const std::vector<json>& frames,
           bool mapped = false) {
  std::filesystem::create_directories(dir);
  std::string out(1, mapped ? '\1' : '\0');
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i) out += '\0';
    out += '\2';  // an even kind byte: a text frame
    out += frames[i].dump();
  }
  std::ofstream(dir / name, std::ios::binary) << out;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path root = argc > 1 ? argv[1] : "fuzz/seeds";
  auto dir = root / "session";
  json hello = {{"t", "hello"}, {"v", 2}, {"b", "dev"}, {"name", "Tess"}};
  json base = {{"t", "welcome"}, {"phys", false}, {"cars", {"van"}}, {"at", {{"place", 1}, {"job", "j"}}}};
  json welcome = kiv::testserver::make_welcome(base, hello, 1, 1000.0, 2);

  kiv::testserver::DmOps ops(7, 24);
  json first = {{"t", "dm"}, {"ops", ops.first()}};
  std::vector<json> steps;
  for (int i = 0; i < 3; ++i) steps.push_back({{"t", "dm"}, {"ops", ops.next()}});

  write(dir, "welcome", {welcome});
  write(dir, "place", {welcome, first, steps[0], steps[1], steps[2]});
  write(dir, "place-mapped", {welcome, first, steps[0]}, true);
  json row = json::array({0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  write(dir, "entities",
        {welcome,
         {{"t", "ent"},
          {"e", {{"id", 50}, {"kind", "car"}, {"model", "van"}, {"ctl", 0}, {"sim", 1}, {"st", row}}}},
         {{"t", "grant"}, {"id", 50}, {"kind", "car"}, {"ctl", 1}, {"sim", 1}, {"st", row}},
         {{"t", "s"}, {"ts", 1100}, {"e", {{101, row, 1100, 1}}}},
         {{"t", "o"}, {"ts", 1100}, {"e", {{1, row}}}},
         {{"t", "fix"}, {"id", 1}, {"st", row}, {"ver", 3}},
         {{"t", "att"}, {"id", 50}, {"k", "lights"}, {"v", true}},
         {{"t", "gone"}, {"id", 50}}});
  write(dir, "interface",
        {welcome,
         {{"t", "players"}, {"p", welcome["players"]}},
         {{"t", "chat"}, {"from", ""}, {"m", "Welcome"}},
         {{"t", "chat"}, {"from", "Bot"}, {"m", "hi"}},
         {{"t", "hp"}, {"id", 1}, {"hp", 50}},
         {{"t", "note"}, {"m", "report"}},
         {{"t", "out"}, {"m", "bye"}},
         {{"t", "sim"}, {"kind", "studio"}, {"hz", 60}},
         {{"t", "pong"}, {"c", 900}, {"now", 1000}}});

  auto lists = root / "file_list";
  std::filesystem::create_directories(lists);
  std::string id(32, 'a'), part(32, 'b');
  std::ofstream(lists / "single", std::ios::binary) << json{{"data/world.json", {id, 120}}}.dump();
  std::ofstream(lists / "parts", std::ios::binary)
      << json{{"data/world.more", {id, 300, {{0, 100, part}, {200, 100, id}}}}, {"asset/12345", {part, 7}}}.dump();
  return 0;
}
