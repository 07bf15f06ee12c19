// The developer request channel against the test server: the welcome's access gates it, a request
// is matched to its reply by number while the game runs on, pushed log lines reach the log ring
// with the server as their source, and silence, a closed session or replies nobody asked for end
// as the channel promises.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "dev/dev_host.h"
#include "platform/http.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

using nlohmann::json;

class DevChannel : public JoinedClient {
 protected:
  static HttpResponse control(const TestServer& server, const std::string& what, std::string body = {}) {
    return session_control(server, what, std::move(body));
  }

  // Starts `ask` and keeps the answer when it comes.
  std::shared_ptr<std::optional<json>> ask(json request) {
    auto out = std::make_shared<std::optional<json>>();
    spawn(
        [](DevHost* dev, json request, std::shared_ptr<std::optional<json>> out) -> Task<void> {
          *out = co_await dev->ask(std::move(request));
        }(main()->dev, std::move(request), out),
        main()->dev);
    return out;
  }

  bool joined(const TestServer& server, std::vector<std::string> extra = {}) {
    start(server, std::move(extra));
    return frames_until([&] { return main()->hello; }, std::chrono::seconds(20));
  }
};

TEST_F(DevChannel, AGrantedRunIsAnsweredAndPushedLinesReachTheLogRing) {
  TestServer server({"--dev", "s3cret-token"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  DevHost* dev = main()->dev;
  EXPECT_EQ(dev->allowed, "yes");

  // Two requests in one frame; each gets its own reply.
  auto run = ask({{"do", "run"}, {"src", "print(1)"}});
  auto hi = ask({{"do", "hi"}});
  ASSERT_TRUE(frames_until([&] { return run->has_value() && hi->has_value(); }));
  EXPECT_EQ((**run)["ok"], true) << run->value().dump();
  EXPECT_EQ((**run)["r"]["text"], "The test server runs no scripts (8 bytes given)");
  EXPECT_EQ((**hi)["ok"], true);
  EXPECT_TRUE(server.wait_line("recv dev run"));

  // The pushed line may be followed at once by the client's own lines: look for it among them.
  auto sub = ask({{"do", "sub"}, {"on", true}});
  auto pushed = [&] {
    for (const auto& line : dev->log_.copy())
      if (line.from == "server") return std::optional<ClientLogLine>(line);
    return std::optional<ClientLogLine>();
  };
  ASSERT_TRUE(frames_until([&] { return sub->has_value() && pushed(); }));
  EXPECT_EQ(pushed()->text, "test server: log lines on");
  EXPECT_EQ(pushed()->level, "info");
  EXPECT_EQ(dev->server.value("players", 0), 1);

  // Replies nobody asked for are not kept.
  ASSERT_EQ(control(server, "send?times=200", R"({"t":"dev","n":999,"ok":true})").status, 200);
  frames_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(dev->answers.empty());

  // Edits of the client's own script VM need an inspection model this build does not have.
  auto edit = ask({{"do", "set"}, {"id", std::int64_t{1} << 31}, {"k", "Name"}, {"v", "x"}});
  ASSERT_TRUE(edit->has_value());
  EXPECT_EQ((**edit)["why"], "No client inspector");
}

TEST_F(DevChannel, StatisticsKeepArrivingWhileSubscribedAndStopAfter) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  DevHost* dev = main()->dev;

  // Each push carries the server's uptime, so a new push shows as a new "up".
  std::set<double> ups;
  auto note = [&] {
    if (auto up = dev->server.find("up"); up != dev->server.end() && up->is_number())
      ups.insert(up->get<double>());
  };
  auto on = ask({{"do", "sub"}, {"on", true}});
  ASSERT_TRUE(frames_until([&] { return on->has_value() && ups.size() >= 3; }, std::chrono::seconds(6), note))
      << ups.size() << " pushes";

  auto off = ask({{"do", "sub"}, {"on", false}});
  ASSERT_TRUE(frames_until([&] { return off->has_value(); }));
  // A push already on its way may still land; after that nothing more comes.
  frames_for(std::chrono::milliseconds(300));
  dev->server = json::object();
  frames_for(std::chrono::milliseconds(1300));
  EXPECT_TRUE(dev->server.empty()) << dev->server.dump();
}

TEST_F(DevChannel, SilenceTimesOutWhileTheGameDrawsAndAClosedSessionEndsTheWaitAtOnce) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  ASSERT_EQ(control(server, "dev?quiet=1").status, 200);

  const auto began = std::chrono::steady_clock::now();
  int frames = 0;
  auto tp = ask({{"do", "tp"}, {"at", {0, 5, 0}}});
  ASSERT_TRUE(frames_until([&] { return tp->has_value(); }, std::chrono::seconds(9), [&] { ++frames; }));
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_EQ((**tp)["why"], "The server did not answer");
  EXPECT_GE(waited, 4.9);
  EXPECT_GT(frames, 50) << "the game stopped drawing while the request waited";

  // A run waits longer, but not past the end of the session.
  auto run = ask({{"do", "run"}, {"src", "x"}});
  frames_for(std::chrono::milliseconds(200));
  ASSERT_EQ(control(server, "close?code=4000&reason=bye").status, 200);
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(frames_until([&] { return run->has_value(); }, std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count(), 2.0);
  EXPECT_EQ((**run)["why"], "The server did not answer");
}

TEST_F(DevChannel, WithoutAccessNothingIsSent) {
  TestServer server;
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  EXPECT_EQ(main()->dev->allowed, "no");
  auto hi = ask({{"do", "hi"}});
  ASSERT_TRUE(hi->has_value()) << "the refusal should come at once";
  EXPECT_EQ((**hi)["why"], "Developer access required");
  frames_for(std::chrono::milliseconds(300));
  for (const auto& line : server.lines()) EXPECT_EQ(line.find("recv dev"), std::string::npos) << line;
}

}  // namespace
}  // namespace kiv
