// The MicroProfiler in a joined client against the test server with developer access: opening
// it switches the server's tracing on, the server's measured spans come back as a lane beside
// the client's own, and the saved page parses with both.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "dev/dev_host.h"
#include "dev/prof.h"
#include "dev/prof_rec.h"
#include "dev/prof_timeline.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

using nlohmann::json;

class ProfE2e : public JoinedClient {};

TEST_F(ProfE2e, RecordsClientAndServerLanesSideBySideAndSavesAPage) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  start(server);
  ASSERT_TRUE(frames_until([&] { return playing(main()); }, std::chrono::seconds(20)));
  DevHost* dev = main()->dev;
  ASSERT_EQ(dev->allowed, "yes");
  auto* prof = dynamic_cast<Prof*>(dev->open("prof"));
  ASSERT_NE(prof, nullptr);
  ASSERT_TRUE(prof->rec);
  EXPECT_EQ(DevHost::rec, prof->rec);
  EXPECT_TRUE(server.wait_line("recv dev prof"));

  auto chunks = [&](std::string_view lane) {
    const ProfRec::Lane* l = prof->rec ? prof->rec->find(lane) : nullptr;
    return l ? l->chunks.size() : 0u;
  };
  ASSERT_TRUE(frames_until([&] { return chunks("server") > 0 && prof->frames.size() > 20; },
                           std::chrono::seconds(10)));
  EXPECT_GT(chunks("main thread"), 0u);
  // The server measures its handling of the client's messages: pings and input records.
  const ProfRec::Lane& s = *prof->rec->find("server");
  EXPECT_FALSE(s.labels.empty());
  // Its spans fall on the recording's time scale, within the frames recorded (the clocks of
  // one machine agree within a round trip).
  const auto& c = s.chunks.back();
  EXPECT_GT(c.start, prof->frames.front().first - 1'000'000);
  EXPECT_LT(c.end, prof->rec->since() + 1'000'000);
  // The main loop's zones are there by their codes.
  const json summary = prof->summary();
  ASSERT_TRUE(summary["lanes"].contains("main thread")) << summary.dump();
  ASSERT_TRUE(summary["lanes"].contains("server")) << summary.dump();
  const std::string lines = summary["lanes"]["main thread"].dump();
  EXPECT_NE(lines.find("J14"), std::string::npos) << lines;
  EXPECT_NE(lines.find("J9"), std::string::npos) << lines;

  const std::string path = prof->save();
  ASSERT_FALSE(path.empty()) << prof->made;
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string page = ss.str();
  const auto at = page.find("const DATA = ");
  ASSERT_NE(at, std::string::npos);
  const json data = json::parse(page.substr(at + 13, page.find(";\n", at) - at - 13), nullptr, false);
  ASSERT_TRUE(data.is_object());
  std::vector<std::string> names;
  for (const json& l : data["lanes"]) names.push_back(l["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "main thread"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "server"), names.end());

  // Closing empties the slot and switches the server's tracing off.
  dev->shut("prof");
  EXPECT_FALSE(DevHost::rec);
  frames_for(std::chrono::milliseconds(200));
}

TEST_F(ProfE2e, TheTimelineShowsTheServersLaneBesideTheClientsOnce) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  start(server);
  ASSERT_TRUE(frames_until([&] { return playing(main()); }, std::chrono::seconds(20)));
  DevHost* dev = main()->dev;
  auto* prof = dynamic_cast<Prof*>(dev->open("prof"));
  ASSERT_NE(prof, nullptr);
  auto server_chunks = [&] {
    const ProfRec::Lane* l = prof->rec ? prof->rec->find("server") : nullptr;
    return l ? l->chunks.size() : 0u;
  };
  ASSERT_TRUE(frames_until([&] { return server_chunks() > 0 && prof->frames.size() > 20; },
                           std::chrono::seconds(10)));
  // Following: the window covers the newest frames and the table holds the main loop's zones.
  ASSERT_TRUE(frames_until([&] { return !prof->rows.empty(); }, std::chrono::seconds(5)));
  EXPECT_GT(prof->right_, prof->left_);
  EXPECT_LE(prof->right_, double(prof->frames.back().first + prof->frames.back().second) + 1);
  // Paused on the server's first chunk: its spans and the client's lie in one picture.
  prof->hold(true);
  const ProfRec::Chunk& c = prof->rec->find("server")->chunks.front();
  prof->show_(double(c.start), double(c.end));
  frames_for(std::chrono::milliseconds(100));
  ProfTimeline* tl = prof->timeline();
  ASSERT_GT(tl->size().x, 100) << "the panel's timeline is laid out on the desk";
  std::set<std::string> lanes;
  for (const auto& b : tl->scene().boxes) lanes.insert(b.lane);
  EXPECT_TRUE(lanes.contains("server")) << prof->left_ << " .. " << prof->right_;
  EXPECT_TRUE(lanes.contains("main thread")) << prof->left_ << " .. " << prof->right_;
  bool header = false;
  for (const auto& it : tl->scene().items) header |= it.text == "server";
  EXPECT_TRUE(header);
  // Hiding the server's lane takes it out of the picture and the table.
  prof->press("lane:server");
  prof->fill();
  lanes.clear();
  for (const auto& b : tl->scene().boxes) lanes.insert(b.lane);
  EXPECT_FALSE(lanes.contains("server"));
  for (const auto& r : prof->rows) EXPECT_NE(r.lane, "server");
  dev->shut("prof");
}

}  // namespace
}  // namespace kiv
