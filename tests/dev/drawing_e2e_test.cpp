// The collision shapes overlay in a client joined to a test server that grants developer access:
// switching it on by its key's action asks the server's shapes around the character with the
// developer's bearer line, the answer's groups and counts reach the panel, and a refused request
// shows why. With the free camera flying, shapes are asked around the camera.
#include <gtest/gtest.h>

#include <chrono>

#include "dev/dev_host.h"
#include "dev/drawing.h"
#include "dev/free_camera.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

class DrawingE2e : public JoinedClient {
 protected:
  void TearDown() override {
    DevHost::fly.reset();
    JoinedClient::TearDown();
  }
  Drawing* joined(const TestServer& server) {
    Main* m = start(server);
    if (!frames_until([&] { return m->hello && m->me() && playing(m); }, 15s)) return nullptr;
    return dynamic_cast<Drawing*>(m->dev->make("draw"));
  }
};

TEST_F(DrawingE2e, ShapesAreAskedWithTheBearerLineAndTheirCountsReachThePanel) {
  TestServer server({"--dev", "shape-token"});
  ASSERT_TRUE(server.started());
  Drawing* d = joined(server);
  ASSERT_NE(d, nullptr);
  DevHost* dev = main()->dev;
  ASSERT_TRUE(dev->acts("shapes")) << "the key is the tools', not the game's";

  // The plaza round the spawn point is clear: a wider radius reaches the town.
  d->widen("+");
  d->widen("+");
  dev->act("shapes");
  ASSERT_TRUE(d->on.contains("shapes"));
  EXPECT_TRUE(dev->working()) << "the overlays' frame work runs with no panel open";
  ASSERT_TRUE(frames_until([&] { return d->counts.contains("world") && d->counts.at("world") > 0; }, 5s))
      << d->problem;
  EXPECT_GT(d->counts.at("world"), 0);
  EXPECT_TRUE(d->problem.empty()) << d->problem;
  EXPECT_GT(d->takes, 0);
  EXPECT_TRUE(server.wait_line("recv http /dev/shapes bearer ok"));
  EXPECT_GT(d->overlays.groups.at("world").points.size(), 0u);
  // The moving kind follows on; this server has none.
  ASSERT_TRUE(frames_until([&] { return d->overlays.asked[1] >= 3; }, 5s));
  EXPECT_FALSE(d->counts.contains("*world"));

  dev->act("shapes");
  EXPECT_TRUE(d->counts.empty());
  EXPECT_TRUE(d->overlays.groups.empty());
  frames_for(200ms);
  EXPECT_TRUE(d->counts.empty()) << "an answer after switching off is dropped";
}

TEST_F(DrawingE2e, ARefusedRequestShowsWhyAndTheFreeCameraMovesThePoint) {
  TestServer server({"--dev", "shape-token"});
  ASSERT_TRUE(server.started());
  Drawing* d = joined(server);
  ASSERT_NE(d, nullptr);
  DevHost* dev = main()->dev;

  // A bearer line the server does not know.
  dev->headers = {"Authorization: Bearer not-it"};
  dev->act("shapes");
  ASSERT_TRUE(frames_until([&] { return !d->problem.empty(); }, 5s));
  EXPECT_EQ(d->problem, "no shapes: developer access required");
  EXPECT_TRUE(server.wait_line("recv http /dev/shapes bearer wrong"));
  dev->act("shapes");

  // Flying far from the character: the point of interest is the camera.
  dev->headers = {"Authorization: Bearer shape-token"};
  dev->flight(true);
  ASSERT_NE(DevHost::fly, nullptr);
  DevHost::fly->at = {321, 40, -123};
  const HttpRequest req = d->overlays.shapes_request(d->overlays.src.focus(), d->radius, 0);
  EXPECT_NE(req.url.find("x=321.00&y=40.00&z=-123.00&r=100&m=0"), std::string::npos) << req.url;
}

}  // namespace
}  // namespace kiv
