// The test server's collision shapes over loopback: the map's boxes around a point, read back
// through the client's reply checks, and only for the developer's bearer line.
#include <gtest/gtest.h>

#include "dev/shapes_reply.h"
#include "platform/http.h"
#include "support/test_server.h"

namespace kiv {
namespace {

HttpResponse shapes(const TestServer& s, const std::string& query, const std::string& token) {
  HttpRequest req;
  req.url = s.url() + "/dev/shapes?" + query;
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  req.timeout_ms = 5000;
  return Http::perform(req);
}

TEST(ShapesE2e, TheServerAnswersTheBoxesAroundThePointForTheDeveloperOnly) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  const HttpResponse near = shapes(server, "x=0.00&y=2.00&z=0.00&r=200&m=0", "tok");
  ASSERT_EQ(near.status, 200);
  const ShapesReply r = ShapesReply::read(near.body);
  ASSERT_TRUE(r.why.empty()) << r.why;
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].name, "world");
  EXPECT_GT(r.groups[0].shapes, 0);
  // Twelve edges of two points each per box.
  EXPECT_EQ(r.groups[0].points.size(), std::size_t(r.groups[0].shapes) * 24 * 3);

  // The plaza round the origin is clear: the town begins past it. A wider radius holds more of it; moving
  // shapes, which this server has none of, none.
  const ShapesReply wide = ShapesReply::read(shapes(server, "x=0&y=2&z=0&r=600&m=0", "tok").body);
  ASSERT_EQ(wide.groups.size(), 1u);
  EXPECT_GT(wide.groups[0].shapes, r.groups[0].shapes);
  const ShapesReply moving = ShapesReply::read(shapes(server, "x=0&y=2&z=0&r=100&m=1", "tok").body);
  EXPECT_TRUE(moving.why.empty());
  EXPECT_TRUE(moving.groups.empty());

  EXPECT_EQ(shapes(server, "x=0&y=2&z=0&r=100&m=0", "").status, 403);
  EXPECT_EQ(shapes(server, "x=0&y=2&z=0&r=100&m=0", "wrong").status, 403);
}

}  // namespace
}  // namespace kiv
