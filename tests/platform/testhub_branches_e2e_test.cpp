// The test hub's branch servers: real kiv-testserver processes that it starts, stops and ends with
// itself, each publishing a release whose manifest names the real digests of its files.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/json_in.h"
#include "support/reaper.h"
#include "support/test_hub.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Reply {
  int status = 0;
  std::string body;
  json doc;
};

Reply call(const std::string& url, const std::string& token = "", const json* body = nullptr) {
  HttpRequest r;
  r.url = url;
  r.timeout_ms = 5000;
  if (!token.empty()) r.headers = {{"Authorization", "Bearer " + token}};
  if (body) {
    r.method = HttpMethod::post;
    r.body = body->dump();
  }
  HttpResponse res = Http::perform(r);
  auto doc = json_in::parse(res.body);
  return {res.status, res.body, doc ? *doc : json()};
}

// An admin's token at the hub.
std::string admin(TestHub& hub, const std::string& name) {
  const std::string body = json{{"name", name}, {"roblox", name}}.dump();
  const std::string token = hub.control("/v1/claim", &body).value("token", "");
  hub.control("/test/hub/admin?name=" + name);
  return token;
}

json entry(const json& list, const std::string& name) {
  for (const json& b : list.value("branches", json::array()))
    if (b.value("name", "") == name) return b;
  return json();
}

bool gone(pid_t pid, std::chrono::milliseconds within) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!process_ended(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(TestHubBranches, WithoutAServerProgramTheServiceIsOffline) {
  TestHub hub;
  ASSERT_TRUE(hub.started());
  const std::string token = admin(hub, "Ann");
  Reply r = call(hub.url() + "/v1/branches", token);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.doc, (json{{"keeper", false}}));
}

TEST(TestHubBranches, ABranchServerPublishesItsReleaseAndEndsWhenStoppedOrWithTheHub) {
  TestHub hub(TestHub::with_branches());
  ASSERT_TRUE(hub.started());
  const std::string token = admin(hub, "Ann");
  ASSERT_TRUE(hub.wait_line("branch beta: listening on ", 20s));
  json beta;
  for (int i = 0;
       i < 100 && !entry(beta = call(hub.url() + "/v1/branches", token).doc, "beta").contains("manifest");
       ++i)
    std::this_thread::sleep_for(50ms);
  const json b = entry(beta, "beta");
  ASSERT_EQ(b.value("state", ""), "running") << beta.dump();
  const std::string base = b.value("base", "");
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;

  // The manifest's digest is the one the list names, and every file it lists has the size and
  // digest the manifest gives.
  const json m = b["manifest"];
  EXPECT_EQ(m.value("url", ""), base + "/release/manifest.json");
  Reply manifest = call(m.value("url", ""));
  ASSERT_EQ(manifest.status, 200);
  std::string digest = m.value("sha256", "");
  for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Crypto::sha256_hex(manifest.body), digest);
  EXPECT_EQ(manifest.doc.value("channel", ""), "beta");
  int files = 0;
  for (const char* platform : {"linux", "windows"}) {
    const json p = manifest.doc["platforms"][platform];
    const std::string dir = p["base"].value("path", "");
    for (const json& f : p["files"]) {
      Reply got = call(base + dir + f.value("path", ""));
      EXPECT_EQ(got.status, 200) << dir << f;
      EXPECT_EQ(got.body.size(), f.value("size", 0u)) << f;
      EXPECT_EQ(Crypto::sha256_hex(got.body), f.value("sha256", "")) << f;
      ++files;
    }
  }
  EXPECT_EQ(files, 4);
  EXPECT_FALSE(manifest.doc["platforms"].contains("macos"));

  // Orders the keeper refuses: an unknown branch, a second start, a stop of a stopped one.
  json unknown = {{"name", "nope"}}, again = {{"name", "beta"}}, old = {{"name", "old-one"}};
  EXPECT_EQ(call(hub.url() + "/v1/branches/start", token, &unknown).status, 404);
  EXPECT_EQ(call(hub.url() + "/v1/branches/start", token, &again).status, 409);
  EXPECT_EQ(call(hub.url() + "/v1/branches/stop", token, &old).status, 409);

  // A stop ends the process; a start makes a new one.
  const pid_t first = hub.control("/test/hub/branches").value("beta", -1);
  ASSERT_GT(first, 0);
  EXPECT_EQ(call(hub.url() + "/v1/branches/stop", token, &again).status, 202);
  EXPECT_TRUE(hub.wait_line("branch beta ended", 5s));
  EXPECT_TRUE(gone(first, 1s));
  EXPECT_EQ(entry(call(hub.url() + "/v1/branches", token).doc, "beta").value("state", ""), "stopped");
  EXPECT_EQ(hub.control("/test/hub/branches").value("beta", 0), -1);
  EXPECT_EQ(call(hub.url() + "/v1/branches/start", token, &again).status, 202);
  EXPECT_EQ(call(hub.url() + "/v1/branches/start", token, &old).status, 202);
  pid_t second = -1, other = -1;
  for (int i = 0; i < 200 && (second <= 0 || other <= 0); ++i) {
    std::this_thread::sleep_for(25ms);
    json pids = hub.control("/test/hub/branches");
    second = pids.value("beta", -1);
    other = pids.value("old-one", -1);
  }
  ASSERT_GT(second, 0);
  ASSERT_GT(other, 0);
  EXPECT_NE(second, first);

  // A hub that is killed outright takes its servers with it.
  ASSERT_EQ(::kill(hub.pid(), SIGKILL), 0);
  EXPECT_TRUE(gone(second, 5s));
  EXPECT_TRUE(gone(other, 5s));
}

}  // namespace
}  // namespace kiv
