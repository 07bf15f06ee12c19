// The developer host in a joined client: the welcome's access opens and gates the tools, a
// disconnect closes them, the host outlives a reloaded scene, the bearer line reaches the granting
// server's developer paths and no other server, and the loading screen holds the loading counters.
#include <gtest/gtest.h>

#include <optional>

#include "dev/dev_host.h"
#include "dev/dev_type.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

using nlohmann::json;

constexpr int F1 = 58, F2 = 59, F3 = 60;

class DevHostE2e : public JoinedClient {
 protected:
  bool joined(const TestServer& server, std::vector<std::string> extra = {}) {
    start(server, std::move(extra));
    return frames_until([&] { return playing(main()); }, std::chrono::seconds(20));
  }
  // Fetches a path of the client's game server and keeps the body when it comes.
  std::shared_ptr<std::optional<std::optional<std::string>>> fetch(std::string path) {
    auto out = std::make_shared<std::optional<std::optional<std::string>>>();
    spawn([](Main* m, std::string path, std::shared_ptr<std::optional<std::optional<std::string>>> out)
              -> Task<void> { *out = co_await m->fetch(std::move(path)); }(main(), std::move(path), out),
          main());
    return out;
  }
};

TEST_F(DevHostE2e, DiagnosticsAloneOpensTheLocalToolsAndADisconnectClosesThem) {
  TestServer server({"--diagnostics"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  DevHost* dev = main()->dev;
  EXPECT_EQ(dev->allowed, "no");
  EXPECT_TRUE(dev->diagnostics);
  EXPECT_TRUE(dev->headers.empty());

  tap(F1, std::chrono::milliseconds(150));
  EXPECT_TRUE(dev->is_open("help"));
  EXPECT_TRUE(dev->working());
  // The Explorer is not in the read-only set: F3 stays the game's.
  tap(F3, std::chrono::milliseconds(150));
  EXPECT_FALSE(dev->is_open("explorer"));
  EXPECT_TRUE(dev->tools.size() == 1);

  // F2 frees the mouse from the game and says so.
  tap(F2, std::chrono::milliseconds(150));
  EXPECT_TRUE(DevHost::unlocked);
  EXPECT_FALSE(main()->game_mouse());
  EXPECT_EQ(dev->toast_text(), "The mouse is free: F2 gives it back to the game");

  ASSERT_EQ(session_control(server, "close?code=4000&reason=bye").status, 200);
  ASSERT_TRUE(frames_until([&] { return !main()->live; }));
  EXPECT_FALSE(dev->diagnostics);
  EXPECT_TRUE(dev->tools.empty()) << "every tool closes with the connection";
  EXPECT_FALSE(DevHost::unlocked) << "the game has the mouse again";
}

TEST_F(DevHostE2e, TheBearerLineReachesTheGrantingServersDevPathsOnly) {
  TestServer server({"--dev", "b3arer-token"});
  TestServer other({"--dev", "b3arer-token"});
  ASSERT_TRUE(server.started() && other.started());
  ASSERT_TRUE(joined(server));
  DevHost* dev = main()->dev;
  EXPECT_EQ(dev->allowed, "yes");

  auto body = fetch("/dev/explorer.json");
  ASSERT_TRUE(frames_until([&] { return body->has_value(); }));
  ASSERT_TRUE(body->value());
  EXPECT_NE(body->value()->find("\"order\""), std::string::npos);
  EXPECT_TRUE(server.wait_line("recv http /dev/explorer.json bearer ok"));

  // The same path of another server gets no bearer line.
  main()->opt["server"] = other.url();
  auto elsewhere = fetch("/dev/probe");
  ASSERT_TRUE(frames_until([&] { return elsewhere->has_value(); }));
  EXPECT_FALSE(elsewhere->value());
  EXPECT_TRUE(other.wait_line("recv http /dev/probe bearer none"));

  for (const auto& line : dev->log_.copy())
    EXPECT_EQ(line.text.find("b3arer-token"), std::string::npos) << line.text;
}

TEST_F(DevHostE2e, TheLoadingScreenHoldsTheCountersAndTheHostOutlivesAReload) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  start(server);
  std::uint64_t most = 0;
  bool held = false;
  ASSERT_TRUE(frames_until([&] { return playing(main()); }, std::chrono::seconds(20),
                           [&] {
                             if (main()->dev->loading.size() == 3) {
                               held = true;
                               most = std::max(most, main()->dev->loading[0] + main()->dev->loading[1]);
                             }
                           }));
  EXPECT_TRUE(held) << "the loading screen never set the counters";
  EXPECT_GT(most, 0u) << "the join's traffic was not counted";
  EXPECT_TRUE(main()->dev->loading.empty()) << "the loading screen ended without clearing them";

  DevHost* dev = main()->dev;
  dev->log_.add("info", "before the reload");
  // A request still waiting when its main node goes ends as a lost connection does.
  ASSERT_EQ(session_control(server, "dev?quiet=1").status, 200);
  auto waiting = std::make_shared<std::optional<json>>();
  json hi = {{"do", "hi"}};
  spawn(
      [](DevHost* d, json request, std::shared_ptr<std::optional<json>> out) -> Task<void> {
        *out = co_await d->ask(std::move(request));
      }(dev, hi, waiting),
      dev);
  // A panel open when the interface goes goes with it.
  ASSERT_NE(dev->open("help"), nullptr);
  frames_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(waiting->has_value());
  tree.reload_scene();
  ASSERT_TRUE(frames_until([&] { return main() && main()->dev; }));
  EXPECT_EQ(main()->dev, dev) << "the host is made once for the run";
  EXPECT_EQ(dev->main, main());
  ASSERT_TRUE(frames_until([&] { return waiting->has_value(); }, std::chrono::seconds(2)));
  EXPECT_EQ((**waiting)["why"], "The server did not answer");
  frames_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(dev->is_open("help"));
  EXPECT_TRUE(dev->tools.empty());
  EXPECT_EQ(dev->desk(), nullptr);
  bool kept = false;
  for (const auto& line : dev->log_.copy()) kept = kept || line.text == "before the reload";
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace kiv
