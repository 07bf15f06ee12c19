// Health reports and trouble notes from the whole client, signed in through the test hub and
// playing on a test game server that names that hub; the hub keeps what it received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/report.h"
#include "launch/account.h"
#include "platform/log.h"
#include "support/account_client.h"

namespace kiv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ReportE2e : public AccountClient {
 protected:
  void SetUp() override {
    AccountClient::SetUp();
    // Reports at 1.5 s, 3 s, then every 2 s, after half a second of warm-up.
    Report::schedule = {0.5, 1.5, 3, 2, 2};
  }
  void TearDown() override {
    Report::schedule = {};
    AccountClient::TearDown();
  }
  json received(TestHub& hub, const char* kind) {
    return hub.control(std::string("/test/hub/received?kind=") + kind)["items"];
  }
};

TEST_F(ReportE2e, HealthReportsArriveOnScheduleAndTroubleNotesAreSent) {
  TestHub hub;
  ASSERT_TRUE(hub.started());
  TestServer server({"--hub", hub.url()});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(signed_in_playing(hub, server));
  ASSERT_NE(main()->report, nullptr);
  EXPECT_GT(main()->report->asked, 0u);

  // An error logged after the first report comes back in a later one, the player's name masked.
  ASSERT_TRUE(frames_until([&] { return received(hub, "health").size() >= 1; }, 15s));
  log::error("the map failed near Tess");
  ASSERT_TRUE(frames_until([&] { return received(hub, "health").size() >= 3; }, 15s));
  json items = received(hub, "health");
  EXPECT_TRUE(hub.wait_line("recv POST /v1/health", 1s));
  // 1.5 s, 3 s, 5 s of play; one session throughout.
  std::vector<int> played;
  for (const auto& r : items) played.push_back(r["played"]);
  EXPECT_EQ(std::vector<int>(played.begin(), played.begin() + 3), (std::vector<int>{1, 3, 5}));
  const json& first = items[0];
  EXPECT_EQ(first["session"].get<std::string>().size(), 24u);
  EXPECT_EQ(items[1]["session"], first["session"]);
  EXPECT_EQ(first["build"], std::string(Main::VERSION()));
  EXPECT_EQ(first["os"], "Linux");
  EXPECT_GT(first["mb"].get<int>(), 0);
  EXPECT_GT(first["fps"].get<double>(), 0);
  EXPECT_GT(first["join"].get<int>(), 0);
  EXPECT_EQ(first["ft"].size(), 3u);
  EXPECT_EQ(first["stalls"].size(), 3u);
  bool seen = false;
  for (const auto& r : items)
    for (const auto& e : r["errs"]) seen |= e[0] == "the map failed near (player)" && e[1] == 1;
  EXPECT_TRUE(seen) << items.dump();

  // An error the player sees becomes a trouble note; the hub's own messages do not.
  main()->report->trouble("Could not load the map from http://127.0.0.1:1/map");
  main()->report->trouble(std::string(Account::WORDS().front().second));
  main()->report->trouble("Could not load the map from http://127.0.0.1:1/map");  // a repeat
  ASSERT_TRUE(frames_until([&] { return received(hub, "trouble").size() >= 1; }, 5s));
  frames_for(300ms);
  json notes = received(hub, "trouble");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["what"], "Could not load the map");
  EXPECT_EQ(notes[0]["platform"], "Linux, Kiv " + std::string(Main::VERSION()));
}

}  // namespace
}  // namespace kiv
