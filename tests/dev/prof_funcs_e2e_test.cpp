// The Script profiler and Memory panels against the test server with developer access: the
// server's profile of its own message handling arrives and its totals show, the server's heap
// snapshot fills the views, and a server that granted no access refuses both operations.
#include <gtest/gtest.h>

#include <optional>

#include "dev/dev_host.h"
#include "dev/heap.h"
#include "dev/prof_funcs.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

using nlohmann::json;

class ScriptProfE2e : public JoinedClient {
 protected:
  std::optional<bool> wait(Task<bool> task) {
    auto out = std::make_shared<std::optional<bool>>();
    spawn([](Task<bool> t, std::shared_ptr<std::optional<bool>> o) -> Task<void> {
      *o = co_await std::move(t);
    }(std::move(task), out));
    frames_until([&] { return out->has_value(); }, std::chrono::seconds(10));
    return *out;
  }
};

TEST_F(ScriptProfE2e, TheServerProfileAndHeapArriveAndShow) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  start(server);
  ASSERT_TRUE(frames_until([&] { return playing(main()); }, std::chrono::seconds(20)));
  DevHost* dev = main()->dev;
  ASSERT_EQ(dev->allowed, "yes");
  auto* p = dynamic_cast<ScriptProf*>(dev->open("funcs"));
  ASSERT_NE(p, nullptr);
  p->press("server");
  ASSERT_EQ(wait(p->go("server", "measure")), true) << p->bad;
  EXPECT_TRUE(server.wait_line("recv dev prof measure"));
  // The server profiles its handling of what the client sends meanwhile (pings, input).
  frames_for(std::chrono::milliseconds(600));
  ASSERT_EQ(wait(p->stop("server")), true) << p->bad;
  EXPECT_TRUE(server.wait_line("recv dev prof stop"));
  ASSERT_TRUE(p->data.ok());
  EXPECT_GT(p->data.sum, 0);
  EXPECT_GT(p->data.ms, 0);
  const json s = p->summary();
  ASSERT_EQ(s["categories"].size(), 1u) << s.dump();
  EXPECT_EQ(s["categories"][0].get<std::string>().rfind("Messages ", 0), 0u) << s.dump();
  ASSERT_FALSE(s["scripts"].empty()) << s.dump();
  EXPECT_EQ(s["scripts"][0].get<std::string>().rfind("ServerScriptService.Session  total ", 0), 0u)
      << s.dump();
  EXPECT_EQ(p->cells(0)[0], "- Messages");
  // A stop with nothing running is the server's refusal; the report stays.
  EXPECT_EQ(wait(p->stop("server")), false);
  EXPECT_EQ(p->bad, "No script profile is running");
  EXPECT_TRUE(p->data.ok());

  auto* h = dynamic_cast<HeapPanel*>(dev->open("heap"));
  ASSERT_NE(h, nullptr);
  h->press("server");
  ASSERT_EQ(wait(h->shot("server")), true) << h->bad;
  EXPECT_TRUE(server.wait_line("recv dev prof heap"));
  ASSERT_FALSE(h->rows.empty());
  EXPECT_EQ(h->rows[0].cells[0].text, "ServerScriptService.Session");
  h->show_view("program");
  ASSERT_FALSE(h->rows.empty());
  EXPECT_EQ(h->rows[0].cells[0].text, "Process");
  EXPECT_NE(h->rows[0].cells[1].text, "") << "the server's resident memory";
}

TEST_F(ScriptProfE2e, AServerThatGrantedNoAccessRefusesTheOperations) {
  TestServer server;
  ASSERT_TRUE(server.started());
  start(server);
  ASSERT_TRUE(frames_until([&] { return playing(main()); }, std::chrono::seconds(20)));
  DevHost* dev = main()->dev;
  ASSERT_EQ(dev->allowed, "no");
  // The client asks only with access; claim it here, so the request reaches the server, which
  // must refuse on its own.
  dev->allowed = "yes";
  for (json request : {json{{"do", "prof"}, {"what", "measure"}}, json{{"do", "prof"}, {"what", "heap"}},
                       json{{"do", "prof"}, {"what", "sample"}, {"hz", 1000}}}) {
    auto out = std::make_shared<std::optional<json>>();
    spawn([](DevHost* d, json r, std::shared_ptr<std::optional<json>> o) -> Task<void> {
      *o = co_await d->ask(std::move(r));
    }(dev, request, out));
    ASSERT_TRUE(frames_until([&] { return out->has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ((**out).value("ok", true), false) << request.dump();
    EXPECT_EQ((**out).value("why", ""), "Developer access required") << request.dump();
  }
  EXPECT_TRUE(server.wait_line("recv dev prof heap"));
  dev->allowed = "no";
}

}  // namespace
}  // namespace kiv
