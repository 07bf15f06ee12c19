// A client that really crashes leaves its run files; the next start in a game on the same hub
// reports the crash there, and a start on another hub reports nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "diag/crash_reporter.h"
#include "diag/run_files.h"
#include "launch/account.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/config_file.h"
#include "platform/files.h"
#include "platform/opener.h"
#include "platform/task.h"
#include "support/client_process.h"
#include "support/joined_client.h"
#include "support/test_hub.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CrashReports : public JoinedClient {
 protected:
  void SetUp() override {
    JoinedClient::SetUp();
    ::unsetenv("KIV_REJOINED");
    Opener::set_hook([this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
  }
  void TearDown() override {
    Opener::reset_hook();
    JoinedClient::TearDown();
  }
  Account* account() { return main() ? main()->account : nullptr; }
  CrashReporter* watcher() { return main() ? dynamic_cast<CrashReporter*>(main()->find("Crash")) : nullptr; }
  bool welcomed() {
    return frames_until([&] { return main() && main()->hello; }, 20s);
  }
  // Signs in on the hub's device-code page, as the player would in the browser.
  bool sign_in(TestServer& server, TestHub& hub) {
    start(server);
    if (!frames_until([&] { return account() && account()->state == "ask"; }, 10s)) return false;
    std::size_t before = opened.size();
    auto* go = dynamic_cast<Button*>(account()->box->find("SignIn"));
    if (!go) return false;
    go->click();
    if (!frames_until([&] { return opened.size() > before; }, 10s)) return false;
    std::string url = opened.back();
    if (!url.starts_with(hub.url())) return false;
    return hub.control(url.substr(hub.url().size()))["status"] == 200 && welcomed();
  }
  // A scan now (rather than at the next heartbeat), run to its end.
  bool scan() {
    CrashReporter* w = watcher();
    if (!w || w->busy()) return false;
    spawn(w->report(), w);
    return frames_until([&] { return watcher() && !watcher()->busy(); }, 20s);
  }
  std::vector<std::string> opened;
};

TEST_F(CrashReports, ACrashedRunIsReportedOnceToItsOwnHub) {
  TestHub hub, other;
  TestServer server({"--hub", hub.url()}), elsewhere({"--hub", other.url()});
  ASSERT_TRUE(sign_in(server, hub));
  ASSERT_TRUE(sign_in(elsewhere, other));
  fs::path user = Files::user_dir();

  // A client of the build joins through the first hub and faults on purpose.
  ClientProcess child(
      KIV_CLIENT_BIN,
      {"--headless", "--server", server.url(), "--auto", "--crash", "0.5", "--quit-after", "60"},
      {"KIV_USER_DIR=" + user.string(), "DISPLAY", "WAYLAND_DISPLAY"});
  ASSERT_TRUE(child.started());
  auto code = child.wait(60s);
  ASSERT_TRUE(code) << child.output();
#if defined(__SANITIZE_ADDRESS__)
  // Under the address sanitizer the crash handler passes the fault on to the sanitizer's own
  // handler, which ends the process with 1 once it has reported.
  EXPECT_TRUE(*code == 128 + SIGSEGV || *code == 1) << *code << child.output();
#else
  EXPECT_EQ(*code, 128 + SIGSEGV) << child.output();
#endif
  fs::path run = user / "run" / std::to_string(child.pid());
  auto sig = diag::read_run_file(run, ".sig");
  ASSERT_TRUE(sig) << child.output();
  EXPECT_TRUE(sig->starts_with("signal 11 at 0x10\n")) << *sig;
  struct stat st {};
  ASSERT_EQ(::stat((run.string() + ".sig").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto beat = nlohmann::json::parse(diag::read_run_file(run, ".json").value_or(""), nullptr, false);
  ASSERT_TRUE(beat.is_object());
  EXPECT_EQ(beat["in"], true);
  EXPECT_EQ(beat["hub"], hub.url());

  // In a game on the other hub the run is not that hub's to hear of: it stays on disk.
  ASSERT_TRUE(scan());
  EXPECT_TRUE(other.control("/test/hub/crash")["reports"].empty());
  EXPECT_TRUE(fs::exists(run.string() + ".json"));

  // A hub that fails keeps the run for later; the next scan waits out the back-off.
  hub.control("/test/hub/crash?status=503&times=1");
  start(server);
  ASSERT_TRUE(welcomed());
  ASSERT_TRUE(scan());
  EXPECT_EQ(watcher()->sent(), 1);
  EXPECT_EQ(watcher()->later(), CrashReporter::BACK_OFF_S);
  EXPECT_TRUE(fs::exists(run.string() + ".json"));
  EXPECT_TRUE(hub.control("/test/hub/crash")["reports"].empty());

  ASSERT_TRUE(scan());
  auto reports = hub.control("/test/hub/crash")["reports"];
  ASSERT_EQ(reports.size(), 1u);
  const auto& r = reports[0];
  EXPECT_EQ(r["kind"], "crash");
  EXPECT_EQ(r["what"], "SIGSEGV at 0x10");
  EXPECT_FALSE(r["stack"].empty());
  EXPECT_EQ(r["in"], true);
  EXPECT_EQ(r["build"], "dev");
  ASSERT_TRUE(r["log"].is_array());
  ASSERT_FALSE(r["log"].empty());
  bool play = false;
  for (const auto& line : r["log"]) {
    std::string l = line.get<std::string>();
    play = play || l.starts_with("[play] ");
    EXPECT_EQ(l.find("127.0.0.1"), std::string::npos) << l;  // addresses are redacted
    EXPECT_EQ(l.find(user.string()), std::string::npos) << l;
  }
  EXPECT_TRUE(play);
  EXPECT_FALSE(fs::exists(run.string() + ".json"));
  EXPECT_FALSE(fs::exists(run.string() + ".sig"));
  EXPECT_TRUE(other.control("/test/hub/crash")["reports"].empty());
  EXPECT_TRUE(frames_until([&] { return hub.wait_line("recv POST /v1/crash", 0ms); }, 2s));
}

}  // namespace
}  // namespace kiv
