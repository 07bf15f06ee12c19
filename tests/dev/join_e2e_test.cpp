// The join tracer in a joined client (KIV_JOIN=1): one trace line a frame from the menu through
// the loading steps into the game and on, with its recorder in the host's slot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "dev/dev_host.h"
#include "dev/join.h"
#include "dev/prof_rec.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

class JoinE2e : public JoinedClient {
 protected:
  void TearDown() override {
    ::unsetenv("KIV_JOIN");
    JoinedClient::TearDown();
  }
};

TEST_F(JoinE2e, PrintsATraceLineEveryFrameUntilInTheGameAndBeyond) {
  TestServer server;
  ASSERT_TRUE(server.started());
  ::setenv("KIV_JOIN", "1", 1);
  testing::internal::CaptureStdout();
  start(server);
  int frames = 0;
  bool in = frames_until([&] { return playing(main()); }, std::chrono::seconds(20), [&] { ++frames; });
  const bool recording = DevHost::rec != nullptr;
  int after = 0;
  frames_until([&] { return after >= 20; }, std::chrono::seconds(5), [&] { ++after; });
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(in);
  EXPECT_TRUE(recording);

  std::istringstream lines(out);
  std::string line;
  int traced = 0, traced_in = 0;
  bool begun = false, stepped_in = false;
  while (std::getline(lines, line)) {
    if (line.rfind("JOIN begins at ", 0) == 0) begun = true;
    if (line.rfind("JOIN step in at ", 0) == 0) stepped_in = true;
    if (line.rfind("JOIN ", 0) == 0 && line.size() > 5 && std::isdigit(static_cast<unsigned char>(line[5]))) {
      ++traced;
      // "JOIN t ms phase | zones | px n up u | lacks | sent x MB"
      EXPECT_NE(line.find(" | px "), std::string::npos) << line;
      EXPECT_NE(line.find(" MB"), std::string::npos) << line;
      if (line.find(" in | ") != std::string::npos) ++traced_in;
    }
  }
  EXPECT_TRUE(begun);
  EXPECT_TRUE(stepped_in);
  // One line a frame (the first frame enters the tracer into the tree before its first line).
  EXPECT_GE(traced, frames + after - 2);
  EXPECT_GE(traced_in, after);
  // The main loop's zones are measured: the heaviest appear by their codes once above 1 ms.
  EXPECT_NE(out.find("JOINWORK "), std::string::npos);
}

TEST(JoinOwn, OwnTimeSubtractsTheNestedSpans) {
  ProfRec r;
  const int a = r.main->id("J4"), b = r.main->id("J14");
  r.main->add(b, r.zero + 10, r.zero + 30, 1);
  r.main->add(b, r.zero + 40, r.zero + 50, 1);
  r.main->add(a, r.zero, r.zero + 100, 0);
  const auto own = Join::own(r);
  EXPECT_EQ(own.at("J14"), 30);
  EXPECT_EQ(own.at("J4"), 70);
}

TEST(JoinShots, MomentsNameTheirFiles) {
  struct Case {
    double moment;
    const char* name;
  } cases[] = {{0.1, "00.1"}, {1, "0001"}, {12, "0012"}, {75, "0075"}};
  for (const auto& c : cases) EXPECT_EQ(Join::shot_name(c.moment), c.name);
}

}  // namespace
}  // namespace kiv
