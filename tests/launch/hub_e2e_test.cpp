// The whole client against the test hub and a test game server that admits only the hub's
// tickets: sign-in through the browser (the opener hook plays the browser), session, seat,
// the hello with its ticket, every refusal, the Roblox return, rejoin and seat renewal.
#include <gtest/gtest.h>

#include <random>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/ui.h"
#include "launch/account.h"
#include "launch/proof.h"
#include "native/boot.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/clock.h"
#include "platform/config_file.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/opener.h"
#include "platform/tcp_listener.h"
#include "platform/text_field.h"
#include "support/joined_client.h"
#include "support/test_hub.h"

namespace kiv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A coroutine of its own, not a capturing lambda: a lambda's captures die with the lambda
// object, before the coroutine resumes.
Task<void> fresh_into(Account* account, SeatRecord seat, std::optional<SeatRecord>* out) {
  *out = co_await account->fresh(seat);
}

class HubJoin : public JoinedClient {
 protected:
  void SetUp() override {
    JoinedClient::SetUp();
    // The texts are compared in English.
    ConfigFile settings;
    settings.set("game", "lang", std::string("en"));
    settings.save(Files::user_dir() / "settings.cfg");
    ::unsetenv("KIV_REJOINED");
    ::unsetenv("KIV_PLACE");
    Opener::set_hook([this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
  }
  void TearDown() override {
    Opener::reset_hook();
    Proof::port = Proof::PORT;
    ::unsetenv("KIV_REJOINED");
    JoinedClient::TearDown();
  }

  Account* account() { return main() ? main()->account : nullptr; }
  Button* button(const char* name) {
    Account* a = account();
    return a && a->box ? dynamic_cast<Button*>(a->box->find(name)) : nullptr;
  }
  std::string body_text() {
    auto* l = account() && account()->box ? dynamic_cast<Label*>(account()->box->find("Body")) : nullptr;
    return l ? l->text : "";
  }
  bool state_is(const char* s) {
    return frames_until([&] { return account() && account()->state == s; }, 10s);
  }
  // Presses "Sign in" on the ask page and says yes in the "browser" to the code it opens.
  bool sign_in_by_code(TestHub& hub, bool yes = true) {
    if (!state_is("ask")) return false;
    std::size_t before = opened.size();
    Button* go = button("SignIn");
    if (!go) return false;
    go->click();
    if (!frames_until([&] { return opened.size() > before; }, 10s)) return false;
    std::string url = opened.back();
    if (!url.starts_with(hub.url())) return false;
    return hub.control(url.substr(hub.url().size()) + (yes ? "" : "&no=1"))["status"] == 200;
  }
  bool welcomed() {
    return frames_until([&] { return main() && main()->hello; }, 20s);
  }

  std::vector<std::string> opened;
};

TEST_F(HubJoin, DeviceCodeSignInSessionSeatAndTicket) {
  TestHub hub;
  ASSERT_TRUE(hub.started());
  TestServer server({"--hub", hub.url()});
  ASSERT_TRUE(server.started());

  std::vector<std::string> logged;
  std::mutex logged_mutex;
  struct Hooked {
    int id;
    ~Hooked() { log::remove_hook(id); }
  } hook{log::add_hook([&](log::Level, std::string_view line) {
    std::lock_guard lock(logged_mutex);
    logged.emplace_back(line);
  })};

  start(server);
  ASSERT_TRUE(state_is("ask"));  // the kind came from the hub's own status
  EXPECT_EQ(account()->kind, "code");
  EXPECT_EQ(account()->hub, hub.url());
  ASSERT_TRUE(sign_in_by_code(hub));
  EXPECT_EQ(account()->state, "code");
  auto* code = dynamic_cast<Label*>(account()->box->find("Well/Code"));
  ASSERT_TRUE(code);
  EXPECT_EQ(code->text.size(), 6u);
  auto* count = dynamic_cast<Label*>(account()->box->find("Count"));
  ASSERT_TRUE(count);
  EXPECT_TRUE(frames_until(
      [&] { return count->text.starts_with("Valid for 9:5") || count->text == "Valid for 10:00"; }, 2s))
      << count->text;
  ASSERT_TRUE(welcomed());
  EXPECT_TRUE(server.wait_line("hello ticket ok"));
  EXPECT_FALSE(account()->visible());
  EXPECT_EQ(account()->state, "");

  // The sign-in counts as the renewal; one join.
  json st = hub.state();
  EXPECT_EQ(st["signins"], 1);
  EXPECT_EQ(st["sessions"], 0);
  EXPECT_EQ(st["joins"], 1);
  for (const char* line :
       {"recv GET /status", "recv POST /v1/signin", "recv POST /v1/signin/poll", "recv POST /v1/join"})
    EXPECT_TRUE(hub.wait_line(line, 1s)) << line;

  // The token is stored for this hub and reached no log line; the hub logged no query.
  account()->read();
  std::string token = account()->cfg.get(hub.url(), "token", "");
  EXPECT_FALSE(token.empty());
  {
    std::lock_guard lock(logged_mutex);
    for (const auto& l : logged) EXPECT_EQ(l.find(token), std::string::npos) << l;
  }
  for (const auto& l : hub.lines()) EXPECT_EQ(l.find('?'), std::string::npos) << l;
}

TEST_F(HubJoin, AStoredTokenIsRenewedOnceAndAServerWithoutTicketRefusesTheHello) {
  TestHub hub({"--approve"});
  TestServer server({"--hub", hub.url()});
  start(server);
  ASSERT_TRUE(sign_in_by_code(hub));
  ASSERT_TRUE(welcomed());

  // A new start with the token from the file renews the session first.
  tree.set_scene([&] {
    return std::make_unique<Main>(std::vector<std::string>{"--server", server.url(), "--auto"});
  });
  ASSERT_TRUE(welcomed());
  EXPECT_EQ(hub.state()["sessions"], 1);
  EXPECT_EQ(hub.state()["signins"], 1);

  // A hello without the hub's ticket is turned away by the game server.
  TestServer other({"--hub", hub.url(), "--secret", "another"});
  tree.set_scene([&] {
    return std::make_unique<Main>(std::vector<std::string>{"--server", other.url(), "--auto"});
  });
  EXPECT_TRUE(frames_until([&] { return other.wait_line("refused hello", 0ms); }, 20s));
}

TEST_F(HubJoin, RefusalsShowTheirPageOrText) {
  TestHub hub({"--approve"});
  TestServer server({"--hub", hub.url()});
  start(server);
  ASSERT_TRUE(sign_in_by_code(hub));
  ASSERT_TRUE(welcomed());

  struct Case {
    const char* refuse;
    const char* text;  // the error shown; empty when a page shows instead
    const char* page;
  };
  const Case cases[] = {
      {"status=403&error=kiv_only", "Only Kiv admins can join this server", ""},
      {"status=403&error=not_invited", "", "denied"},  // the closed-beta page
      {"status=403&error=banned&until=1700000000000&why=spam",
       "You are banned. Until 2023-11-14 22:13 UTC. Reason: spam", ""},
      {"status=503&error=no_server", "No server is running at the moment", ""},
      {"status=503&error=full", "All servers are full", ""},
      {"status=500&error=whatever", "The account server does not answer", ""},
      {"status=403&error=role", "", "ask"},  // no Roblox account linked: a new sign-in
      {"status=426&error=build", "Update Kiv to join this server.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse);
    Launch::stay = false;  // a failed join leaves that mark for the next start
    ASSERT_EQ(hub.control(std::string("/test/hub/refuse?") + c.refuse)["status"], 200);
    tree.set_scene([&] {
      return std::make_unique<Main>(std::vector<std::string>{"--server", server.url(), "--auto"});
    });
    if (*c.text) {
      ASSERT_TRUE(frames_until([&] { return !main()->ui->last_error.empty(); }, 10s));
      EXPECT_EQ(main()->ui->last_error, c.text);
      EXPECT_FALSE(main()->hello);
    } else {
      ASSERT_TRUE(state_is(c.page));
      const char* says = std::string(c.page) == "denied" ? "This device needs approval." : "Link one at";
      EXPECT_NE(body_text().find(says), std::string::npos) << body_text();
    }
  }

  // On a branch the hub's refusals name the branch.
  const Case branch[] = {
      {"status=426&error=build", "This branch has a newer build. Restart Kiv and choose the branch again.",
       ""},
      {"status=403&error=role", "Only Kiv admins can join branch servers", ""},
      {"status=503&error=no_server", "The branch server is not running. Start it from the branch list.", ""},
      {"status=503&error=full", "All servers are full", ""},
  };
  for (const Case& c : branch) {
    SCOPED_TRACE(std::string("branch ") + c.refuse);
    Launch::stay = false;
    ASSERT_EQ(hub.control(std::string("/test/hub/refuse?") + c.refuse)["status"], 200);
    tree.set_scene([&] {
      return std::make_unique<Main>(
          std::vector<std::string>{"--server", server.url(), "--auto", "--channel", "beta"});
    });
    ASSERT_TRUE(frames_until([&] { return !main()->ui->last_error.empty(); }, 10s));
    EXPECT_EQ(main()->ui->last_error, c.text);
  }

  // A 401 drops the token and asks for a new sign-in; saying yes joins.
  hub.control("/test/hub/expire");
  Launch::stay = false;
  tree.set_scene([&] {
    return std::make_unique<Main>(std::vector<std::string>{"--server", server.url(), "--auto"});
  });
  ASSERT_TRUE(sign_in_by_code(hub));
  ASSERT_TRUE(welcomed());
}

TEST_F(HubJoin, SayingNoInTheBrowserReturnsToTheAskPage) {
  TestHub hub;
  TestServer server({"--hub", hub.url()});
  start(server);
  ASSERT_TRUE(sign_in_by_code(hub, false));
  ASSERT_TRUE(state_is("ask"));
  EXPECT_EQ(body_text(), "You said no in the browser.");
  // The system's back action presses "Back", which leaves the sign-in for the start screen's menu.
  main()->back();
  ASSERT_TRUE(frames_until([&] { return account()->state.empty(); }, 5s));
  EXPECT_FALSE(main()->joining);
  EXPECT_FALSE(main()->hello);
}

TEST_F(HubJoin, ACancelledCodeIsNoLongerPolled) {
  TestHub hub;
  TestServer server({"--hub", hub.url()});
  start(server);
  ASSERT_TRUE(state_is("ask"));
  button("SignIn")->click();
  ASSERT_TRUE(frames_until([&] { return opened.size() == 1; }, 10s));
  std::string first = opened.back().substr(hub.url().size());
  dynamic_cast<Button*>(account()->box->find("Row/Cancel"))->click();
  ASSERT_TRUE(state_is("ask"));
  button("SignIn")->click();
  ASSERT_TRUE(frames_until([&] { return opened.size() == 2; }, 10s));
  std::string second = opened.back().substr(hub.url().size());
  ASSERT_NE(first, second);
  // A yes to the old code signs nobody in here: its loop ended with the new ticket.
  ASSERT_EQ(hub.control(first)["status"], 200);
  frames_for(2500ms);
  EXPECT_EQ(account()->state, "code");
  ASSERT_EQ(hub.control(second)["status"], 200);
  ASSERT_TRUE(welcomed());
  EXPECT_EQ(hub.state()["signins"], 2);
}

TEST_F(HubJoin, APlainHubOnAnotherComputerIsRefused) {
  // The client never asks it: a token would cross the network in the clear.
  TestServer server({"--hub", "http://hub.example:5000"});
  start(server);
  ASSERT_TRUE(frames_until([&] { return !main()->ui->last_error.empty(); }, 10s));
  EXPECT_EQ(main()->ui->last_error, "The server needs an HTTPS account address");
  EXPECT_EQ(account()->hub, "");
  EXPECT_TRUE(opened.empty());
}

TEST_F(HubJoin, AHubThatDoesNotAnswer) {
  TcpListener dead;
  ASSERT_TRUE(dead.listen(0));
  std::string nowhere = "http://127.0.0.1:" + std::to_string(dead.port());
  dead.stop();
  TestServer server({"--hub", nowhere});
  start(server);
  ASSERT_TRUE(state_is("ask"));  // no kind learned: the device code
  button("SignIn")->click();
  ASSERT_TRUE(frames_until([&] { return body_text() == "The account server does not answer."; }, 10s));
}

TEST_F(HubJoin, ClaimWithTheWaitOnTheOtherComputer) {
  TestHub hub({"--signin", "claim"});
  TestServer server({"--hub", hub.url()});
  hub.control("/test/hub/taken?name=TakenName");
  start(server);
  ASSERT_TRUE(state_is("claim"));
  EXPECT_EQ(button("Claim")->text, "Play");  // started by a join: the loading screen shows
  // A refused claim shows its message and enables the button again.
  account()->roblox->set_text("x");
  button("Claim")->click();
  ASSERT_TRUE(frames_until([&] { return account()->wrong && account()->wrong->visible(); }, 10s));
  EXPECT_EQ(account()->wrong->text, "A Roblox name has 3 to 20 letters, digits or _.");
  EXPECT_FALSE(button("Claim")->disabled);

  account()->roblox->set_text(" TakenName ");
  account()->mine->set_text("Tess");
  button("Claim")->click();
  ASSERT_TRUE(state_is("wait"));
  auto where = [&] { return dynamic_cast<Label*>(account()->box->find("Where"))->text; };
  EXPECT_NE(where().find("TakenName is already playing on another computer. Start Kiv there"),
            std::string::npos);
  hub.control("/test/hub/claim?answer=seen");
  ASSERT_TRUE(frames_until(
      [&] { return where().find("It shows the question right now") != std::string::npos; }, 10s));
  // Back keeps both names.
  account()->box->find("Back");
  dynamic_cast<Button*>(account()->box->find("Back"))->click();
  ASSERT_TRUE(state_is("claim"));
  EXPECT_EQ(account()->roblox->text(), " TakenName ");
  EXPECT_EQ(account()->mine->text(), "Tess");
  button("Claim")->click();
  ASSERT_TRUE(state_is("wait"));
  hub.control("/test/hub/claim?answer=yes");
  ASSERT_TRUE(welcomed());
  EXPECT_TRUE(server.wait_line("hello ticket ok"));
}

TEST_F(HubJoin, RobloxSignInThroughTheBrowsersReturn) {
  // A free port below the ephemeral range, so that the servers other tests start meanwhile (on
  // ephemeral ports) cannot take it between this probe and the receiver's own listen.
  Proof::port = 0;
  for (int tries = 0; tries < 200 && Proof::port == 0; ++tries) {
    TcpListener probe;
    int candidate = 20000 + int(std::random_device{}() % 10000);
    if (probe.listen(candidate)) Proof::port = candidate;
    probe.stop();
  }
  ASSERT_NE(Proof::port, 0);
  TestHub hub({"--signin", "verified", "--roblox", "--return-port", std::to_string(Proof::port)});
  TestServer server({"--hub", hub.url()});
  start(server);
  ASSERT_TRUE(state_is("verified"));

  // Declined at Roblox: the hub refuses, the verified page shows the message.
  auto browse = [&] {
    std::size_t before = opened.size();
    button("RobloxSignIn")->click();
    if (!frames_until([&] { return opened.size() > before; }, 10s)) return false;
    HttpRequest go;
    go.url = opened.back();
    HttpResponse redirect = Http::perform(go);
    auto to = redirect.header("Location");
    if (redirect.status != 302 || !to) return false;
    HttpRequest back;
    back.url = *to;
    HttpResponse page = Http::perform(back);
    return page.status == 200 && page.header("Cache-Control") == std::optional<std::string>("no-store");
  };
  hub.control("/test/hub/decline");
  ASSERT_TRUE(browse());
  ASSERT_TRUE(frames_until([&] { return account()->state == "verified" && account()->wrong; }, 10s));
  EXPECT_EQ(account()->wrong->text, "Roblox sign-in was cancelled or declined.");

  ASSERT_TRUE(browse());
  ASSERT_TRUE(welcomed());
  EXPECT_TRUE(server.wait_line("hello ticket ok"));
  account()->read();
  EXPECT_EQ(account()->cfg.get(hub.url(), "name", ""), "RobloxPlayer");
}

TEST_F(HubJoin, Close4001RejoinsOnceAMinute) {
  TestHub hub({"--approve"});
  TestServer server({"--hub", hub.url()});
  start(server);
  ASSERT_TRUE(sign_in_by_code(hub));
  ASSERT_TRUE(welcomed());
  ASSERT_TRUE(server.wait_line("hello ticket ok"));

  HttpRequest close;
  close.url = server.url() + "/test/session/close?code=4001";
  ASSERT_EQ(Http::perform(close).status, 200);
  // The rejoin restarts the client, which joins through the hub again with its stored token.
  ASSERT_TRUE(frames_until([&] { return main() && main()->hello && hub.state()["joins"] == 2; }, 20s));
  EXPECT_EQ(tree.reloads(), 1);
  EXPECT_TRUE(server.wait_line("hello ticket ok"));
  EXPECT_NE(std::getenv("KIV_REJOINED"), nullptr);
  EXPECT_TRUE(Launch::note.empty());  // no error was shown

  // A second loss within the minute is not rejoined: the lost-connection text shows.
  ASSERT_EQ(Http::perform(close).status, 200);
  ASSERT_TRUE(frames_until([&] { return !main()->ui->last_error.empty(); }, 10s));
  EXPECT_EQ(main()->ui->last_error, "Connection to the server lost");
  frames_for(500ms);
  EXPECT_EQ(hub.state()["joins"], 2);
}

TEST_F(HubJoin, ASeatOlderThan40SecondsIsRenewed) {
  TestHub hub({"--approve"});
  TestServer server({"--hub", hub.url()});
  start(server);
  ASSERT_TRUE(sign_in_by_code(hub));
  ASSERT_TRUE(welcomed());
  int joins = hub.state()["joins"];

  SeatRecord young{server.url(), "old-ticket", "job-1", Main::ms() - 39999};
  SeatRecord old = young;
  old.at = Main::ms() - 40000;
  std::optional<SeatRecord> kept, renewed;
  spawn(fresh_into(account(), young, &kept), account());
  spawn(fresh_into(account(), old, &renewed), account());
  ASSERT_TRUE(frames_until([&] { return kept && renewed; }, 10s));
  EXPECT_EQ(kept->ticket, "old-ticket");
  EXPECT_NE(renewed->ticket, "old-ticket");
  EXPECT_EQ(renewed->job, "job-1");
  EXPECT_EQ(hub.state()["joins"], joins + 1);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST_F(HubJoin, PollingEndsAfterTheTicketEvenWhileTheHubIsGone) {
  auto hub = std::make_unique<TestHub>();
  TestServer server({"--hub", hub->url()});
  start(server);
  ASSERT_TRUE(state_is("ask"));
  button("SignIn")->click();
  ASSERT_TRUE(state_is("code"));
  hub.reset();  // nobody answers the polls any more
  // Eleven minutes later (the ticket's ten and the grace) the page gives up by itself.
  std::uint64_t jump = 0;
  Clock::set_source([&] {
    auto real = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint64_t>(real.count()) + jump;
  });
  jump = 11ull * 60 * 1000 * 1000;
  bool ended = state_is("ask");
  Clock::reset_source();
  ASSERT_TRUE(ended);
  EXPECT_EQ(body_text(), "The code has run out.");
}

TEST_F(HubJoin, TwoPlacesAndNoChoiceStopQuietlyAtTheMenu) {
  // A place whose status names no job, so that the join asks for the hub's places.
  auto dir = std::filesystem::temp_directory_path() / ("kiv-hub-place-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::copy(KIV_FIXTURES "/sample", dir, std::filesystem::copy_options::recursive);
  ASSERT_TRUE(
      Files::write_atomic(dir / "status.json", R"({"version": "dev", "phys": false, "files": "sample-1"})"));
  TestHub hub({"--approve"});
  TestServer server({"--hub", hub.url(), "--place", dir.string()});
  hub.control("/test/hub/places?n=2");
  start(server);
  ASSERT_TRUE(sign_in_by_code(hub));
  ASSERT_TRUE(frames_until([&] { return !main()->joining; }, 10s));
  EXPECT_EQ(hub.state()["joins"], 0);
  EXPECT_TRUE(main()->ui->last_error.empty());
  EXPECT_TRUE(hub.wait_line("recv GET /v1/places", 1s));

  // With one place the join goes on, asking for this build.
  hub.control("/test/hub/places?n=1");
  tree.set_scene([&] {
    return std::make_unique<Main>(std::vector<std::string>{"--server", server.url(), "--auto"});
  });
  ASSERT_TRUE(welcomed());
  EXPECT_EQ(hub.state()["joins"], 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST_F(HubJoin, AnHttpsHubSignsInButRefusesAPlainGameAddress) {
  std::string cert =
      (std::filesystem::temp_directory_path() / ("kiv-hub-" + std::to_string(::getpid()) + ".pem")).string();
  TestHub hub({"--approve", "--tls", cert});
  ASSERT_TRUE(hub.url().starts_with("https://"));
  ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
  TestServer plain({"--hub", hub.url()});
  std::string base = plain.url();  // a hub on https is not told by the server itself
  ASSERT_EQ(hub.control("/test/hub/game", &base)["status"], 200);
  start(plain);
  ASSERT_TRUE(sign_in_by_code(hub));  // the whole sign-in over https
  ASSERT_TRUE(frames_until([&] { return !main()->ui->last_error.empty(); }, 10s));
  EXPECT_EQ(main()->ui->last_error, "The account server needs an HTTPS game address");
  EXPECT_FALSE(main()->live);
  account()->read();
  EXPECT_FALSE(account()->cfg.get(hub.url(), "token", "").empty());
  ::unsetenv("SSL_CERT_FILE");
  std::filesystem::remove(cert);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

struct CountingBoot : Boot {
  void restart() override { ++restarts; }
  int restarts = 0;
};

TEST_F(HubJoin, AnInstalledClientRejoinsThroughTheBootLoader) {
  TestHub hub({"--approve"});
  TestServer server({"--hub", hub.url()});
  start(server, {"--profile", "p1"});
  ASSERT_TRUE(sign_in_by_code(hub));
  ASSERT_TRUE(welcomed());
  auto* boot = static_cast<CountingBoot*>(tree.root()->add_child(std::make_unique<CountingBoot>()));
  HttpRequest close;
  close.url = server.url() + "/test/session/close?code=4001";
  ASSERT_EQ(Http::perform(close).status, 200);
  ASSERT_TRUE(frames_until([&] { return boot->restarts == 1; }, 10s));
  EXPECT_EQ(tree.reloads(), 0);  // the loader restarts the process; the scene is not reloaded
  std::vector<std::string> want = {"--server", server.url(), "--name", "Tess", "--profile", "p1", "--auto"};
  EXPECT_EQ(boot->args, want);
  EXPECT_TRUE(Account::again);
  tree.root()->remove_child(boot);
}

}  // namespace
}  // namespace kiv
