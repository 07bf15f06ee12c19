// Performance snapshots from the whole client, signed in through the test hub and playing on a
// test game server that names that hub; the hub keeps what it received.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "dev/binds.h"
#include "dev/dev_host.h"
#include "diag/perf_snap.h"
#include "platform/files.h"
#include "platform/json_in.h"
#include "support/account_client.h"

namespace kiv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Drives a full client against a test hub and a test game server, and checks what a performance
// snapshot sends, stores and tells the player. The hub's control paths set how it answers and
// return what it received, while frames_until keeps the client running until a condition holds or
// time runs out. Captures start in three ways: from the schedule, from the developer key and by
// calling the node. The capture length and the baseline time are static values that the tests
// shorten, so the fixture puts them back after each test.
class PerfSnapE2e : public AccountClient {
 protected:
  void SetUp() override {
    AccountClient::SetUp();
    PerfSnap::capture_s = 0.5;
  }
  // Restoring here rather than in the tests also covers a test that a failed ASSERT leaves early.
  void TearDown() override {
    PerfSnap::capture_s = PerfSnap::CAPTURE_S;
    PerfTriggers::baseline_at = PerfTriggers::BASELINE_AT_S;
    AccountClient::TearDown();
  }
  json received(TestHub& hub, const char* kind) {
    return hub.control(std::string("/test/hub/received?kind=") + kind)["items"];
  }
  static std::filesystem::path folder() { return Files::user_dir() / PerfSnap::FOLDER; }
  static int copies() {
    int n = 0;
    // The folder may not exist when nothing was ever saved, and directory_iterator would throw on
    // it; a missing folder counts as zero copies.
    if (std::filesystem::exists(folder()))
      for (const auto& e : std::filesystem::directory_iterator(folder()))
        n += e.path().extension() == ".json";
    return n;
  }
  // Takes a snapshot by calling the node, and waits for its result.
  std::optional<json> captured(std::string trigger) {
    // The result is shared with the coroutine because the wait below can time out first; a
    // reference to a local would then dangle when the coroutine writes to it.
    auto result = std::make_shared<std::optional<json>>();
    PerfSnap* snap = main()->perf_snap;
    spawn(
        [](PerfSnap* s, std::string t, std::shared_ptr<std::optional<json>> out) -> Task<void> {
          auto job = s->capture(std::move(t));
          *out = co_await job;
        }(snap, std::move(trigger), result),
        snap);
    frames_until([&] { return result->has_value(); }, 10s);
    // Empty when the capture did not end within 10 s, so callers check has_value() before reading
    // it.
    return *result;
  }
};

TEST_F(PerfSnapE2e, TheHubsBaselineArrivesOnScheduleAndIsOnlyPosted) {
  TestHub hub;
  ASSERT_TRUE(hub.started());
  hub.control("/test/hub/perf?want=1");
  TestServer server({"--hub", hub.url()});
  ASSERT_TRUE(server.started());
  // The question goes after 1 s of play instead of 25.
  PerfTriggers::baseline_at = 1;
  ASSERT_TRUE(signed_in_playing(hub, server));
  ASSERT_NE(main()->perf_snap, nullptr);
  // Nothing has been asked yet right after joining, so the question found below comes from the
  // schedule.
  EXPECT_TRUE(received(hub, "want").empty());

  ASSERT_TRUE(frames_until([&] { return !received(hub, "want").empty(); }, 10s));
  EXPECT_GE(main()->perf_snap->triggers.session_at(), 1);
  const json want = received(hub, "want")[0];
  EXPECT_EQ(want["os"], "Linux");
  // The question carries the player count as text, while the snapshot below carries it as a
  // number.
  EXPECT_EQ(want["players"], "1");
  EXPECT_TRUE(want.contains("build") && want.contains("gpu") && want.contains("job")) << want.dump();

  ASSERT_TRUE(frames_until([&] { return !received(hub, "snapshot").empty(); }, 10s));
  const json snap = received(hub, "snapshot")[0];
  EXPECT_EQ(snap["kind"], "client");
  EXPECT_EQ(snap["trigger"], "want_baseline");
  EXPECT_EQ(snap["note"], "baseline");
  // Only the capture by key asks for a pair; the next test expects true here.
  EXPECT_EQ(snap["request_pair"], false);
  EXPECT_EQ(snap["players"], 1);
  EXPECT_EQ(snap["os"], "Linux");
  EXPECT_EQ(snap["job"], main()->at.value("job", ""));
  EXPECT_GT(snap["frame"]["fps"].get<double>(), 0);
  EXPECT_GE(snap["frame"]["max"].get<double>(), snap["frame"]["p95"].get<double>());
  EXPECT_FALSE(snap["frame"]["culprit"].get<std::string>().empty());
  EXPECT_GT(snap["scene"]["nodes"].get<int>(), 10);
  EXPECT_TRUE(snap["luau"].is_array());
  EXPECT_TRUE(snap["env"]["res"].is_string());
  // Automatic and baseline captures only post.
  EXPECT_EQ(copies(), 0);
  // The measurement is gone with the capture.
  ASSERT_TRUE(frames_until([&] { return !main()->perf_snap->busy(); }, 5s));
  frames_for(50ms);
  EXPECT_EQ(main()->perf_snap->find("SnapFirst"), nullptr);
  EXPECT_EQ(DevHost::perf_watchers, 0);
  // Once a visit.
  frames_for(800ms);
  // Still one of each after the extra frames: the baseline is neither asked for nor sent again
  // during the visit.
  EXPECT_EQ(received(hub, "want").size(), 1u);
  EXPECT_EQ(received(hub, "snapshot").size(), 1u);
}

TEST_F(PerfSnapE2e, TheDeveloperKeyTakesOneAtOnceAndKeepsALocalCopy) {
  TestHub hub;
  ASSERT_TRUE(hub.started());
  TestServer server({"--hub", hub.url(), "--diagnostics"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(signed_in_playing(hub, server));
  // The key is pressed only once the client is playing and its diagnostics flag is on.
  ASSERT_TRUE(frames_until([&] { return playing(main()) && main()->dev->diagnostics; }, 20s));

  tap(*Binds::code("F10"), 50ms);
  EXPECT_EQ(main()->dev->toast_text(), "Capturing 2s performance snapshot...");
  ASSERT_TRUE(frames_until([&] { return !received(hub, "snapshot").empty(); }, 10s));
  const json snap = received(hub, "snapshot")[0];
  EXPECT_EQ(snap["trigger"], "manual");
  EXPECT_EQ(snap["request_pair"], true);
  // The post arrives before the capture is over, so the file and the final toast are read only
  // after busy() clears.
  ASSERT_TRUE(frames_until([&] { return !main()->perf_snap->busy(); }, 5s));
  EXPECT_EQ(copies(), 1);
  std::string name;
  // The loop keeps the last name it meets, which is the right one because exactly one copy was
  // counted above.
  for (const auto& e : std::filesystem::directory_iterator(folder())) name = e.path().filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]+-manual\\.json"))) << name;
  struct stat st {};
  ASSERT_EQ(::stat((folder() / name).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may read and write,
  // nobody else may do anything.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto text = Files::read(folder() / name);
  ASSERT_TRUE(text.has_value());
  // The copy on disk is indented with tabs, one key to a line.
  EXPECT_NE(text->find("\n\t\"kind\": \"client\""), std::string::npos);
  EXPECT_EQ(json_in::parse(*text, {16, 1 << 20}).value_or(json())["trigger"], "manual");
  const std::string toast(main()->dev->toast_text());
  EXPECT_TRUE(toast.starts_with("Snapshot #1 (")) << toast;
  EXPECT_TRUE(toast.ends_with(" \u00b7 score 50)")) << toast;
}

TEST_F(PerfSnapE2e, ARefusedPostKeepsTheLocalCopyAndSaysSo) {
  TestHub hub;
  ASSERT_TRUE(hub.started());
  hub.control("/test/hub/perf?refuse=1");
  TestServer server({"--hub", hub.url(), "--diagnostics"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(signed_in_playing(hub, server));

  // A second capture while one runs is refused.
  main()->perf_snap->start_capture("manual", "", true);
  // No frame has run since the first capture started, so this one is sure to meet it still
  // running.
  const auto second = captured("manual");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)["error"], "capture already running");
  // Without this wait the next capture would be turned away too, instead of reaching the hub.
  ASSERT_TRUE(frames_until([&] { return !main()->perf_snap->busy(); }, 10s));

  const auto result = captured("manual");
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->contains("snap")) << result->dump();
  EXPECT_EQ((*result)["hub"]["accepted"], false);
  EXPECT_EQ((*result)["hub"]["code"], 503);
  const std::filesystem::path local = (*result)["local_path"].get<std::string>();
  EXPECT_TRUE(std::filesystem::exists(local)) << local;
  EXPECT_EQ(local.parent_path(), folder());
  // Two posts were refused, those of the first and the last capture; the middle one was turned
  // away in the client and never posted.
  EXPECT_EQ(received(hub, "snapshot_refused").size(), 2u);
  EXPECT_TRUE(received(hub, "snapshot").empty());
  const std::string culprit = (*result)["snap"]["frame"]["culprit"];
  // The toast has to name the same culprit as the snapshot and the very file that was written.
  EXPECT_EQ(main()->dev->toast_text(), "Snapshot saved (" + culprit + "): " + local.filename().string());
}

}  // namespace
}  // namespace kiv
