// The closed-beta page, the developer (bot) sign-in, the approval of the hub's developer page and
// the let-in prompt, with the whole client against the test hub and a test game server over
// loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "launch/account.h"
#include "launch/beta.h"
#include "launch/branch.h"
#include "launch/launch_help.h"
#include "launch/letin.h"
#include "launch/profile.h"
#include "launch/proof.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/config_file.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/input.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/opener.h"
#include "platform/panel_container.h"
#include "platform/tcp_listener.h"
#include "platform/text_field.h"
#include "support/account_client.h"
#include "support/joined_client.h"
#include "support/reaper.h"
#include "support/test_hub.h"

namespace kiv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A browser's request to the receiver: sent at once, its answer read without blocking.
struct Visit {
  int fd = -1;
  std::string got;
  Visit(int port, const std::string& text) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }
  ~Visit() {
    if (fd >= 0) ::close(fd);
  }
  bool done() {
    if (fd < 0) return true;
    char buf[2048];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      return n == 0;
    }
  }
};

// The base address a branch list reply gives the branch `name`.
std::string base_of(const json& data, const std::string& name) {
  const json list = data.is_object() ? data.value("branches", json::array()) : json::array();
  for (const json& b : list)
    if (b.is_object() && b.value("name", "") == name && b.value("base", json()).is_string()) return b["base"];
  return "";
}

// The NUL-separated texts of /proc/PID/FILE ("environ", "cmdline").
std::vector<std::string> proc_texts(long pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\0', at);
    out.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

class AccountPages : public AccountClient {
 protected:
  void SetUp() override {
    AccountClient::SetUp();
    hook = log::add_hook([this](log::Level, std::string_view line) {
      std::lock_guard lock(logged_mutex);
      logged.emplace_back(line);
    });
  }
  void TearDown() override {
    log::remove_hook(hook);
    AccountClient::TearDown();
  }

  std::string dev_code(TestHub& hub) {
    hub.control("/dev");
    json codes = hub.control("/test/hub/devcodes")["codes"];
    for (auto& [code, approved] : codes.items())
      if (approved == false && !tried.count(code)) {
        tried.insert(code);
        return code;
      }
    return "";
  }
  std::string visit_text(const std::string& code, const std::string& more) {
    return "GET /kiv-dev?code=" + code + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(DevHubReturn::port) +
           "\r\n" + more + "\r\n";
  }
  bool nothing_logged(const std::string& secret) {
    std::lock_guard lock(logged_mutex);
    for (const auto& l : logged)
      if (l.find(secret) != std::string::npos) return false;
    return true;
  }

  std::set<std::string> tried;
  std::vector<std::string> logged;
  std::mutex logged_mutex;
  int hook = 0;
};

TEST_F(AccountPages, ANotInvitedJoinShowsTheClosedBetaThenTheWaitlistPage) {
  TestHub hub({"--approve"});
  TestServer server({"--hub", hub.url()});
  ASSERT_TRUE(signed_in_idle(hub, server));

  ASSERT_EQ(hub.control("/test/hub/refuse?status=403&error=not_invited&times=2")["status"], 200);
  tree.set_scene([&] {
    return std::make_unique<Main>(std::vector<std::string>{"--server", server.url(), "--auto"});
  });
  ASSERT_TRUE(state_is("denied"));
  EXPECT_EQ(text_of("Title"), "Closed beta");
  EXPECT_EQ(text_of("Body"), "This device needs approval. Send its ID to a Kiv admin, then try joining again.");
  auto* id = find<TextField>("DeviceID");
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->text().starts_with("hub-knows-")) << id->text();
  EXPECT_FALSE(id->editable);
  Button* copy = find("CopyDeviceID");
  ASSERT_TRUE(copy);
  copy->click();
  EXPECT_EQ(copy->text, "Copied");
  EXPECT_FALSE(main()->hello);
  // Back closes the page; the start screen's menu stays.
  find("Back")->click();
  ASSERT_TRUE(state_is(""));
  EXPECT_FALSE(account()->visible());

  // With a place in the line and no "waiting", the place is both numbers.
  hub.control("/test/hub/line?place=3");
  Launch::stay = false;
  tree.set_scene([&] {
    return std::make_unique<Main>(std::vector<std::string>{"--server", server.url(), "--auto"});
  });
  ASSERT_TRUE(state_is("denied"));
  EXPECT_EQ(text_of("Title"), "Waitlist");
  EXPECT_TRUE(text_of("Body").starts_with("You are number 3 of 3 in line.")) << text_of("Body");
}

TEST_F(AccountPages, ANotInvitedClaimShowsTheClosedBetaPageInsideTheSignIn) {
  TestHub hub({"--signin", "claim"});
  TestServer server({"--hub", hub.url()});
  start(server);
  ASSERT_TRUE(state_is("claim"));
  account()->roblox->set_text("Uninvited");
  find("Claim")->click();
  ASSERT_TRUE(state_is("denied"));
  EXPECT_EQ(text_of("Title"), "Closed beta");
  ASSERT_TRUE(find<TextField>("DeviceID"));
  EXPECT_EQ(find<TextField>("DeviceID")->text(), "claim-device");
  // Back ends the sign-in with false: the join stops and the card closes.
  find("Back")->click();
  ASSERT_TRUE(state_is(""));
  EXPECT_FALSE(main()->hello);
}

TEST_F(AccountPages, AltDOpensTheDeveloperSignInForAnAdminOnly) {
  TestHub hub({"--approve", "--team-key", "sesame-0123"});
  TestServer server({"--hub", hub.url()});
  ASSERT_TRUE(signed_in_idle(hub, server));
  const std::string player_token = account()->cfg.get(hub.url(), "token", "");

  // Not an admin: the key does nothing.
  alt_d();
  ASSERT_TRUE(frames_until([&] { return hub.wait_line("recv GET /v1/me", 0ms); }, 5s));
  frames_for(300ms);
  EXPECT_EQ(account()->state, "");

  hub.control("/test/hub/admin?name=Tess");
  alt_d();
  ASSERT_TRUE(state_is("beta"));
  EXPECT_EQ(text_of("Title"), "Developer sign-in");
  EXPECT_EQ(text_of("Body"), hub.url());
  auto* bot = find<TextField>("BotUsername");
  auto* key = find<TextField>("BotSecret");
  ASSERT_TRUE(bot && key && find<TextField>("BotDisplay"));
  EXPECT_TRUE(key->secret);
  ASSERT_TRUE(find("ManualDev"));  // a loopback hub is trusted

  struct Case {
    const char* name;
    const char* key;
    const char* warning;
    bool sent;
  };
  const Case cases[] = {
      {"a__b", "sesame-0123", "Use letters and digits, with at most one underscore between them.", false},
      {"_ab", "sesame-0123", "Use letters and digits, with at most one underscore between them.", false},
      {"Bot_1", "  ", "Enter the team key.", false},
      {"Bot_1", "wrong-key", "Team key rejected.", true},
      {"Tess", "sesame-0123", "Username is already taken.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int bots = hub.state()["bots"];
    bot->set_text(c.name);
    key->set_text(c.key);
    find("BotSignIn")->click();
    ASSERT_TRUE(frames_until([&] { return text_of("Wrong") == c.warning; }, 5s)) << text_of("Wrong");
    EXPECT_EQ(hub.state()["bots"], bots + (c.sent ? 1 : 0));
    if (c.sent) EXPECT_EQ(key->text(), "");  // the key field is empty after every send
    EXPECT_FALSE(find("BotSignIn")->disabled);
  }

  bot->set_text("Bot_1");
  key->set_text("sesame-0123");
  find("BotSignIn")->click();
  ASSERT_TRUE(state_is(""));
  account()->read();
  const std::string bot_token = account()->cfg.get(hub.url(), "token", "");
  EXPECT_FALSE(bot_token.empty());
  EXPECT_NE(bot_token, player_token);
  EXPECT_EQ(account()->cfg.get(hub.url(), "name", ""), "Bot_1");
  // Neither the team key nor a token reached a log line, the client's or the hub's.
  for (const std::string& secret : {std::string("sesame-0123"), bot_token, player_token}) {
    EXPECT_TRUE(nothing_logged(secret)) << "a secret was logged";
    for (const auto& l : hub.lines()) EXPECT_EQ(l.find(secret), std::string::npos) << l;
  }
}

TEST_F(AccountPages, EscapeGoesBackFromTheClosedBetaTheDeveloperAndTheVezOdoPages) {
  TestHub hub({"--approve", "--team-key", "sesame-0123"});
  TestServer server({"--hub", hub.url()});
  ASSERT_TRUE(signed_in_idle(hub, server));
  hub.control("/test/hub/admin?name=Tess");
  auto escape = [&] {
    KeyEvent k;
    k.physical = 41;
    k.key = 27;
    k.pressed = true;
    Engine::input().push(k);
    k.pressed = false;
    Engine::input().push(k);
  };
  // The developer sign-in, with its name field focused.
  alt_d();
  ASSERT_TRUE(state_is("beta"));
  ASSERT_TRUE(find<TextField>("BotUsername")->has_focus());
  escape();
  ASSERT_TRUE(state_is(""));
  EXPECT_FALSE(account()->visible());
  EXPECT_TRUE(main()->ui->start->front_shows());
  // The Vez Odo code page.
  alt_d();
  ASSERT_TRUE(state_is("beta"));
  find("ManualDev")->click();
  ASSERT_TRUE(state_is("approval"));
  escape();
  ASSERT_TRUE(state_is(""));
  EXPECT_FALSE(account()->visible());
  // The closed-beta page of a refused join: back to the start screen's menu.
  ASSERT_EQ(hub.control("/test/hub/refuse?status=403&error=not_invited&times=1")["status"], 200);
  tree.set_scene([&] {
    return std::make_unique<Main>(std::vector<std::string>{"--server", server.url(), "--auto"});
  });
  ASSERT_TRUE(state_is("denied"));
  escape();
  ASSERT_TRUE(state_is(""));
  EXPECT_FALSE(account()->visible());
  EXPECT_FALSE(main()->hello);
  EXPECT_TRUE(main()->ui->start->front_shows());
}

TEST_F(AccountPages, TheDeveloperPageIsApprovedThroughTheReceiverAndOtherSitesAreRefused) {
  TestHub hub({"--approve"});
  TestServer server({"--hub", hub.url()});
  hub.control("/test/hub/devport?port=" + std::to_string(DevHubReturn::port));
  ASSERT_TRUE(signed_in_idle(hub, server));
  hub.control("/test/hub/admin?name=Tess");

  // Another site's page, or a cross-site fetch that does not come from the hub, gets the 400
  // answer and no page.
  for (const std::string& more : {std::string("Origin: https://evil.example\r\n"),
                                  std::string("Referer: https://evil.example/kiv\r\n"),
                                  std::string("Sec-Fetch-Site: cross-site\r\n")}) {
    SCOPED_TRACE(more);
    const std::string code = dev_code(hub);
    std::unique_ptr<Visit> v;
    // The receiver listens once its next attempt is due.
    ASSERT_TRUE(frames_until(
        [&] {
          v = std::make_unique<Visit>(DevHubReturn::port, visit_text(code, more));
          return v->fd >= 0;
        },
        5s));
    ASSERT_TRUE(frames_until([&] { return v->done(); }, 5s));
    EXPECT_TRUE(v->got.starts_with("HTTP/1.1 400 Bad Request")) << v->got;
    EXPECT_TRUE(v->got.ends_with("Open the Kiv launcher, sign in and try again."));
    frames_for(200ms);
    EXPECT_EQ(account()->state, "");
  }

  // The hub's own page: the approval page with the code, then the hub has it approved.
  const std::string code = dev_code(hub);
  Visit v(DevHubReturn::port, visit_text(code, "Referer: " + hub.url() + "/\r\nSec-Fetch-Site: cross-site\r\n"));
  ASSERT_TRUE(frames_until([&] { return v.done(); }, 5s));
  EXPECT_TRUE(v.got.starts_with("HTTP/1.1 200 OK")) << v.got;
  ASSERT_TRUE(state_is("approval"));
  EXPECT_EQ(text_of("Title"), "Sign in to Vez Odo?");
  EXPECT_EQ(text_of("DevCode"), code);
  find("ApproveDev")->click();
  ASSERT_TRUE(state_is("")) << account()->state << " " << text_of("Title") << " " << hub.lines().back();
  EXPECT_EQ(hub.control("/test/hub/devcodes")["codes"][code], true);

  // A typed code in lower case is taken (in upper case) from the code page.
  const std::string typed = dev_code(hub);
  std::string low = typed;
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  alt_d();
  ASSERT_TRUE(state_is("beta"));
  find("ManualDev")->click();
  ASSERT_TRUE(state_is("approval"));
  auto* field = find<TextField>("BrowserCode");
  ASSERT_TRUE(field);
  EXPECT_TRUE(find("CheckDev")->disabled);
  field->set_text("");
  field->type(low);
  EXPECT_FALSE(find("CheckDev")->disabled);
  find("CheckDev")->click();
  ASSERT_TRUE(frames_until([&] { return text_of("DevCode") == typed; }, 10s)) << text_of("DevCode");
  find("ApproveDev")->click();
  ASSERT_TRUE(state_is(""));
  EXPECT_EQ(hub.control("/test/hub/devcodes")["codes"][typed], true);
  for (const std::string& c : {code, typed}) EXPECT_TRUE(nothing_logged(c)) << "a code was logged";
}

TEST_F(AccountPages, AClaimOfThisAccountsNameIsAnsweredThroughTheLetInPrompt) {
  TestHub hub({"--approve"});
  TestServer server({"--hub", hub.url()});
  ASSERT_TRUE(signed_in_idle(hub, server));
  hub.control("/test/hub/taken?name=RoboTess&owner=Tess");

  // Another computer claims the name; its device name is its own text.
  auto claim = [&](const std::string& device) {
    const std::string body =
        json{{"name", "Other"}, {"roblox", "RoboTess"}, {"device", {{"name", device}, {"platform", "windows"}}}}
            .dump();
    return hub.control("/v1/claim", &body)["ask"].value("id", "");
  };
  auto poll = [&](const std::string& id) {
    const std::string body = json{{"id", id}}.dump();
    return hub.control("/v1/claim/poll", &body)["status"].get<int>();
  };
  const std::string first = claim(std::string("Desk\x01top ") + std::string(80, 'x'));
  ASSERT_FALSE(first.empty());
  LetIn* door = account()->door;
  door->next = 0;  // no need to wait for the next poll
  ASSERT_TRUE(frames_until([&] { return door->panel && door->panel->visible(); }, 10s));
  // Shown plain and cut, with the system name it lacks.
  const std::string name = "Desktop " + std::string(LetIn::NAME_MOST - 8, 'x');
  EXPECT_EQ(door->wants->text, name + " (Windows) wants to play as you");
  // "Let it in" waits a moment, so that a click meant for something else cannot answer.
  EXPECT_TRUE(door->yes->disabled);
  EXPECT_FALSE(door->no->disabled);
  EXPECT_FALSE(door->yes->focusable);
  door->yes->click();
  EXPECT_EQ(poll(first), 202);
  ASSERT_TRUE(frames_until([&] { return !door->yes->disabled; }, 3s));
  door->yes->click();
  ASSERT_TRUE(frames_until([&] { return poll(first) == 200; }, 5s));
  ASSERT_TRUE(frames_until([&] { return !door->panel->visible(); }, 5s));

  // A second claim: "No" refuses it.
  const std::string second = claim("Laptop windows");
  door->next = std::min(door->next, 0.0);
  ASSERT_TRUE(frames_until([&] { return door->panel->visible(); }, 10s));
  EXPECT_EQ(door->wants->text, "Laptop windows wants to play as you");  // names its system already
  door->no->click();
  ASSERT_TRUE(frames_until([&] { return poll(second) == 403; }, 5s));
}

Task<void> open_profile(Account* account, std::string address) { co_await account->open(address); }

// The device rows of the profile's list (rules stand between them).
std::size_t rows_of(Node* list) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < list->child_count(); ++i) n += list->child(i)->name() == "Device" ? 1 : 0;
  return n;
}

TEST_F(AccountPages, TheProfilePageShowsTheAccountPlaysAsAndSignsOut) {
  TestHub hub({"--approve"});
  TestServer server({"--hub", hub.url()});
  ASSERT_TRUE(signed_in_idle(hub, server));
  hub.control("/test/hub/admin?name=Tess");
  // The same account signed in on a phone.
  const std::string body =
      json{{"name", "Tess"}, {"roblox", "TessPhone"}, {"device", {{"name", "Tess phone"}}}}.dump();
  ASSERT_EQ(hub.control("/v1/claim", &body)["status"], 201);
  Profile::faces().clear();

  spawn(open_profile(account(), server.url()), account());
  ASSERT_TRUE(state_is("page"));
  ASSERT_TRUE(frames_until([&] { return text_of("ProfileScroll/Profile/Person/Who/Name") == "Tess"; }, 10s));
  EXPECT_EQ(text_of("ProfileScroll/Profile/Person/Who/Role"), "Admin");
  EXPECT_EQ(text_of("ProfileScroll/Profile/Person/Who/Linked"), "@Tess on Roblox");
  auto* devices = find<BoxContainer>("ProfileScroll/Profile/DeviceScroll/Frame/Devices");
  ASSERT_TRUE(devices);
  EXPECT_EQ(rows_of(devices), 2u);

  // The own face is a redirect elsewhere: not followed, so the token stays at the hub and the
  // face stays empty.
  frames_for(300ms);
  EXPECT_FALSE(Profile::faces().count(1000));

  // Play as somebody: the page redraws from the hub's answer, with their face.
  auto* as = find<TextField>("ProfileScroll/Profile/AdminCard/PlayAs");
  ASSERT_TRUE(as);
  EXPECT_EQ(as->max_length, 21u);
  as->set_text("  Builder ");
  find("ProfileScroll/Profile/AdminCard/PlayAsGo")->click();
  ASSERT_TRUE(frames_until([&] { return text_of("ProfileScroll/Profile/AdminCard/Plays/PlaysAs") == "You play as @Builder"; }, 5s));
  ASSERT_TRUE(frames_until([&] { return Profile::faces().count(2000) > 0; }, 5s));
  account()->read();
  find("ProfileScroll/Profile/AdminCard/BeYourself")->click();
  ASSERT_TRUE(frames_until([&] { return find<TextField>("ProfileScroll/Profile/AdminCard/PlayAs") != nullptr; }, 5s));
  // A refused change shows the hub's message and the hub's state.
  find<TextField>("ProfileScroll/Profile/AdminCard/PlayAs")->set_text("Busy");
  find("ProfileScroll/Profile/AdminCard/PlayAsGo")->click();
  ASSERT_TRUE(frames_until([&] { return !text_of("ProfileScroll/Profile/Wrong").empty(); }, 5s));
  EXPECT_TRUE(text_of("ProfileScroll/Profile/Wrong").starts_with("The person you want to play as is playing right now"))
      << text_of("ProfileScroll/Profile/Wrong");

  // Signing the phone out from here.
  const int tokens = hub.state()["tokens"];
  devices = find<BoxContainer>("ProfileScroll/Profile/DeviceScroll/Frame/Devices");  // the page was drawn again
  ASSERT_TRUE(devices);
  Button* other = nullptr;
  for (std::size_t i = 0; i < devices->child_count() && !other; ++i)
    for (std::size_t j = 0; j < devices->child(i)->child_count(); ++j)
      if (auto* b = dynamic_cast<Button*>(devices->child(i)->child(j))) other = b;
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->name().starts_with("SignOut"));
  other->click();
  ASSERT_TRUE(frames_until([&] { return hub.state()["tokens"] == tokens - 1; }, 5s));
  ASSERT_TRUE(frames_until([&] {
    auto* d = find<BoxContainer>("ProfileScroll/Profile/DeviceScroll/Frame/Devices");
    return d && rows_of(d) == 1;
  }, 5s));

  // Signing out here forgets the token and closes the page.
  find("ProfileScroll/Profile/SignOut")->click();
  ASSERT_TRUE(state_is(""));
  account()->read();
  EXPECT_EQ(account()->cfg.get(hub.url(), "token", ""), "");
  EXPECT_EQ(hub.state()["tokens"], tokens - 2);
}

TEST_F(AccountPages, TheProfileLinksRobloxAndSaysWhatTheLinkChanged) {
  // The Roblox receiver on a free port below the ephemeral range (other tests' servers take
  // ephemeral ports meanwhile).
  Proof::port = 0;
  for (int tries = 0; tries < 200 && Proof::port == 0; ++tries) {
    TcpListener probe;
    const int candidate = 20000 + int(std::random_device{}() % 10000);
    if (probe.listen(candidate)) Proof::port = candidate;
    probe.stop();
  }
  ASSERT_NE(Proof::port, 0);
  TestHub hub({"--approve"});
  TestServer server({"--hub", hub.url()});
  ASSERT_TRUE(signed_in_idle(hub, server));
  hub.control("/test/hub/signin?kind=code&roblox=1");
  hub.control("/test/hub/return?port=" + std::to_string(Proof::port));
  hub.control("/test/hub/said?name=Tess&roblox=TessR");
  const std::string page = "ProfileScroll/Profile/";
  auto wrong = [&] { return text_of((page + "Wrong").c_str()); };
  auto link = [&](bool come_back) {
    const std::size_t before = opened.size();
    Button* go = find((page + "RobloxCard/LinkRoblox").c_str());
    if (!go) return false;
    go->click();
    if (!frames_until([&] { return opened.size() > before; }, 10s)) return false;
    if (text_of((page + "LinkTitle").c_str()) != "Link with Roblox") return false;
    if (!come_back) return true;
    // The browser at Roblox's page, which sends it back to the client's receiver.
    HttpRequest at;
    at.url = opened.back();
    HttpResponse redirect = Http::perform(at);
    auto to = redirect.header("Location");
    if (redirect.status != 302 || !to) return false;
    HttpRequest back;
    back.url = *to;
    return Http::perform(back).status == 200;
  };

  spawn(open_profile(account(), server.url()), account());
  ASSERT_TRUE(frames_until([&] { return text_of((page + "Person/Who/Name").c_str()) == "Tess"; }, 10s));
  EXPECT_EQ(text_of((page + "Person/Who/Linked").c_str()), "@TessR on Roblox");
  EXPECT_FALSE(find((page + "RobloxCard/Unlink").c_str()));

  // Declined at Roblox: the hub's message, and the page as it was.
  hub.control("/test/hub/decline");
  ASSERT_TRUE(link(true));
  ASSERT_TRUE(frames_until([&] { return wrong() == "Roblox sign-in was cancelled or declined."; }, 10s)) << wrong();
  EXPECT_TRUE(find((page + "RobloxCard/LinkRoblox").c_str()));

  // Roblox names somebody else than the name said before.
  const std::string old_token = account()->cfg.get(hub.url(), "token", "");
  hub.control("/test/hub/link?roblox=Other");
  ASSERT_TRUE(link(true));
  ASSERT_TRUE(frames_until([&] { return wrong() == "Roblox says you are @Other, so this is that account now."; }, 10s))
      << wrong();
  EXPECT_EQ(text_of((page + "Person/Who/Linked").c_str()), "@Other on Roblox");
  account()->read();
  EXPECT_NE(account()->cfg.get(hub.url(), "token", ""), old_token);  // the linked account's token is kept

  // Unlinked (the account stays), then linked to the name it said, which two other computers
  // had only said.
  find((page + "RobloxCard/Unlink").c_str())->click();
  ASSERT_TRUE(frames_until([&] { return find((page + "RobloxCard/Row/UnlinkYes").c_str()) != nullptr; }, 5s));
  find((page + "RobloxCard/Row/UnlinkYes").c_str())->click();
  ASSERT_TRUE(frames_until([&] { return find((page + "RobloxCard/LinkRoblox").c_str()) != nullptr; }, 10s));
  EXPECT_EQ(account()->state, "page");
  hub.control("/test/hub/link?out=2");
  ASSERT_TRUE(link(true));
  ASSERT_TRUE(frames_until(
      [&] { return wrong() == "2 other computers had only said this name and cannot use it any more."; }, 10s))
      << wrong();
  EXPECT_EQ(text_of((page + "Person/Who/Linked").c_str()), "@TessR on Roblox");

  // Cancelled: the page comes back without a reason.
  find((page + "RobloxCard/Unlink").c_str())->click();
  ASSERT_TRUE(frames_until([&] { return find((page + "RobloxCard/Row/UnlinkYes").c_str()) != nullptr; }, 5s));
  find((page + "RobloxCard/Row/UnlinkYes").c_str())->click();
  ASSERT_TRUE(frames_until([&] { return find((page + "RobloxCard/LinkRoblox").c_str()) != nullptr; }, 10s));
  ASSERT_TRUE(link(false));
  ASSERT_TRUE(frames_until([&] { return find((page + "Proof/ProofButtons/ProofCancel").c_str()) != nullptr; }, 5s));
  find((page + "Proof/ProofButtons/ProofCancel").c_str())->click();
  ASSERT_TRUE(frames_until([&] { return find((page + "RobloxCard/LinkRoblox").c_str()) != nullptr; }, 10s));
  EXPECT_EQ(wrong(), "");
  Proof::port = Proof::PORT;
}

TEST_F(AccountPages, TheVezOdoEntryOpensTheDeveloperPageForAnAdminWithRightsOn) {
  TestHub hub({"--approve"});
  TestServer server({"--hub", hub.url()});
  hub.control("/test/hub/admin?name=Tess");
  ASSERT_TRUE(signed_in_idle(hub, server));
  Launch* start = main()->ui->start;
  auto* entry = dynamic_cast<Button*>(start->front->find("Tail/DevHub"));
  auto* branches = dynamic_cast<Button*>(start->front->find("Tail/Branches"));
  ASSERT_TRUE(entry && branches);
  ASSERT_TRUE(frames_until([&] { return entry->visible(); }, 10s));
  EXPECT_EQ(entry->text, "Vez Odo ↗");
  EXPECT_EQ(entry->tooltip, hub.url() + "/dev");

  // Pressed: the admin check again, then the hub's developer page in the browser.
  const std::size_t before = opened.size();
  entry->click();
  ASSERT_TRUE(frames_until([&] { return opened.size() > before; }, 10s));
  EXPECT_EQ(opened.back(), hub.url() + "/dev");
  ASSERT_TRUE(frames_until([&] { return !entry->disabled; }, 5s));
  EXPECT_EQ(account()->state, "");

  // Rights switched off meanwhile: nothing opens and both admin entries go.
  hub.control("/test/hub/admin?name=Tess&on=0");
  entry->click();
  ASSERT_TRUE(frames_until([&] { return !entry->visible(); }, 10s));
  EXPECT_FALSE(branches->visible());
  EXPECT_EQ(opened.size(), before + 1);
}

TEST_F(AccountPages, TheStatsToggleShowsForAnAdminOnlyFlipsAndKeepsTheChoice) {
  TestHub hub({"--approve"});
  TestServer server({"--hub", hub.url()});
  ASSERT_TRUE(signed_in_idle(hub, server));
  Button *dev = nullptr, *toggle = nullptr;
  auto controls = [&] {
    Launch* start = main()->ui->start;
    dev = dynamic_cast<Button*>(start->front->find("Tail/DevHub"));
    toggle = dynamic_cast<Button*>(start->front->find("Tail/StatsOnJoin"));
    return dev && toggle;
  };
  auto shown = [&] {
    auto* l = dynamic_cast<Label*>(toggle->find("Inside/State"));
    return l ? l->text : "";
  };
  auto restart = [&] {
    tree.set_scene([&] { return std::make_unique<Main>(std::vector<std::string>{"--server", server.url()}); });
    return frames_until([&] { return account() && account()->hub == hub.url() && account()->beta->available(); },
                        10s) &&
           controls();
  };
  ASSERT_TRUE(controls());

  // A player: the hub's answer comes (the entry's tooltip is set from it), and nothing shows.
  ASSERT_TRUE(frames_until([&] { return dev->tooltip == hub.url() + "/dev"; }, 10s));
  EXPECT_FALSE(dev->visible());
  EXPECT_FALSE(toggle->visible());
  EXPECT_EQ(account()->stats_key, "");
  toggle->click();
  EXPECT_TRUE(account()->cfg.keys("stats_join").empty());

  // An admin: the toggle shows beside the developer entries, "Off" at first.
  hub.control("/test/hub/admin?name=Tess");
  ASSERT_TRUE(restart());
  ASSERT_TRUE(frames_until([&] { return toggle->visible(); }, 10s));
  EXPECT_TRUE(dev->visible());
  const std::string key = Crypto::sha256_hex(hub.url() + "/1000");
  EXPECT_EQ(account()->stats_key, key);
  EXPECT_EQ(shown(), "Off");
  EXPECT_EQ(toggle->tooltip, "Open both graphs on join. Alt+N toggles Network. Alt+P or F8 toggles Performance.");
  EXPECT_FALSE(main()->ui->start->stats_on_join());
  toggle->click();
  EXPECT_EQ(shown(), "On");
  EXPECT_TRUE(main()->ui->start->stats_on_join());
  account()->read();
  EXPECT_TRUE(account()->cfg.get("stats_join", key, false));

  // The account card hides the admin entries and drops the key; closed, they are asked for again.
  Button* who = dynamic_cast<Button*>(main()->ui->start->front->find("Tail/AccountButton"));
  ASSERT_TRUE(who);
  who->click();
  ASSERT_TRUE(state_is("page"));
  EXPECT_FALSE(toggle->visible());
  EXPECT_FALSE(dev->visible());
  EXPECT_EQ(account()->stats_key, "");
  ASSERT_TRUE(frames_until([&] { return find("Back") != nullptr; }, 5s));
  find("Back")->click();
  ASSERT_TRUE(state_is(""));
  ASSERT_TRUE(frames_until([&] { return toggle->visible(); }, 10s));
  EXPECT_EQ(shown(), "On");

  // The choice outlives the client; off again, and that is kept too.
  ASSERT_TRUE(restart());
  ASSERT_TRUE(frames_until([&] { return toggle->visible(); }, 10s));
  EXPECT_EQ(shown(), "On");
  EXPECT_TRUE(main()->ui->start->stats_on_join());
  toggle->click();
  EXPECT_EQ(shown(), "Off");
  ASSERT_TRUE(restart());
  ASSERT_TRUE(frames_until([&] { return toggle->visible(); }, 10s));
  EXPECT_EQ(shown(), "Off");

  // A choice that cannot be saved is not shown as made.
  std::filesystem::path blocked = account()->path();
  blocked += ".new";
  ASSERT_TRUE(std::filesystem::create_directories(blocked / "full"));
  toggle->click();
  EXPECT_EQ(shown(), "Off");
  EXPECT_FALSE(main()->ui->start->stats_on_join());
  std::filesystem::remove_all(blocked);

  // Another process signed in meanwhile: the admin entries go and nothing is stored.
  ConfigFile before = account()->cfg;
  account()->cfg.set(hub.url(), "token", std::string("another-token"));
  ASSERT_TRUE(account()->write());
  account()->cfg = before;
  toggle->click();
  EXPECT_FALSE(toggle->visible());
  EXPECT_FALSE(dev->visible());
  account()->read();
  EXPECT_FALSE(account()->cfg.get("stats_join", key, true));
  frames_for(300ms);
  EXPECT_FALSE(toggle->visible());  // the next check with that token is refused
}

Task<void> drive(Beta* beta, json args, json* out) { *out = co_await beta->control(std::move(args)); }

TEST_F(AccountPages, TheAutomationEntryTakesATestAccountsTokenOnlyWhileItDrivesTheClient) {
  TestHub hub({"--approve"});
  TestServer server({"--hub", hub.url()});
  hub.control("/test/hub/admin?name=Tess");
  ASSERT_TRUE(signed_in_idle(hub, server));
  Beta* beta = account()->beta;
  auto run = [&](json args) {
    json out;
    spawn(drive(beta, std::move(args), &out), account());
    EXPECT_TRUE(frames_until([&] { return !out.is_null(); }, 10s));
    return out;
  };
  account()->read();
  const std::string own = account()->cfg.get(hub.url(), "token", "");
  const std::string bot_body = json{{"username", "Robo1"}, {"display", "Robo"}, {"secret", "team-key"}}.dump();
  const json bot = hub.control("/v1/beta/bot", &bot_body);
  ASSERT_EQ(bot["status"], 201);
  const std::string token = bot["token"];

  // Not driven by the automation controller: nothing, whatever is asked.
  EXPECT_EQ(run({"x"}), json::object());
  EXPECT_EQ(run({"x", hub.url(), token}), json::object());

  main()->opt["control"] = "1";
  // The developer sign-in page for the admin.
  EXPECT_EQ(run({"x"}), (json{{"ok", true}}));
  EXPECT_EQ(account()->state, "beta");
  account()->settled.emit(false);
  ASSERT_TRUE(state_is(""));
  // The device record, only for the current hub.
  EXPECT_TRUE(run({"x", hub.url()}).contains("device"));
  EXPECT_EQ(run({"x", "http://127.0.0.1:1"}), json::object());
  // Tokens that are no test account's, or not for the current hub, change nothing.
  const std::string long_one(Beta::KEY_MOST + 1, 'a');
  for (const json& args : {json{"x", hub.url(), own}, json{"x", hub.url(), "not-a-token"}, json{"x", hub.url(), ""},
                           json{"x", hub.url(), long_one}, json{"x", "http://127.0.0.1:1", token},
                           json{"x", hub.url(), 12}}) {
    EXPECT_EQ(run(args), json::object()) << args.dump();
    account()->read();
    EXPECT_EQ(account()->cfg.get(hub.url(), "token", ""), own);
  }
  // A bot's token is kept, and the start screen names the bot.
  EXPECT_EQ(run({"x", hub.url(), token}), (json{{"ok", true}}));
  account()->read();
  EXPECT_EQ(account()->cfg.get(hub.url(), "token", ""), token);
  EXPECT_EQ(account()->cfg.get(hub.url(), "name", ""), "Robo1");
  EXPECT_TRUE(nothing_logged(token)) << "the token was logged";
}

TEST_F(AccountPages, TheBranchListStartsABranchAndPlaysItsCheckedRelease) {
  TestHub hub(TestHub::with_branches({"--approve"}));
  TestServer server({"--hub", hub.url()});
  hub.control("/test/hub/admin?name=Tess");
  ASSERT_TRUE(signed_in_idle(hub, server));

  // The start screen offers the list to an admin; Escape closes it.
  Launch* start = main()->ui->start;
  auto* entry = dynamic_cast<Button*>(start->front->find("Tail/Branches"));
  ASSERT_TRUE(entry);
  ASSERT_TRUE(frames_until([&] { return entry->visible(); }, 10s));
  entry->click();
  ASSERT_TRUE(frames_until([&] { return dynamic_cast<Branches*>(start->Node::find("Branches")) != nullptr; }, 5s));
  tap(41, 100ms);
  ASSERT_TRUE(frames_until([&] { return dynamic_cast<Branches*>(start->Node::find("Branches")) == nullptr; }, 5s));
  ::setenv("KIV_CORE", "/elsewhere/libkiv.so", 1);

  auto* list = main()->ui->add<Branches>();
  std::vector<std::vector<std::string>> started;
  int left = 0;
  list->launcher = [] { return true; };
  list->spawn = [&](const std::string&, const std::vector<std::string>& args) {
    started.push_back(args);
    return 4242L;
  };
  list->leave = [&] { ++left; };
  list->show_for(account(), hub.url());
  auto label = [&](const std::string& path) {
    auto* l = dynamic_cast<Label*>(list->find(path));
    return l ? l->text : std::string("(none)");
  };
  auto button = [&](const std::string& path) { return dynamic_cast<Button*>(list->find(path)); };
  const std::string beta = "Card/Column/Rows/List/Branch_beta/";
  // The hub's "beta" server starts with the hub: the row follows it until it runs.
  ASSERT_TRUE(
      frames_until([&] { return label(beta + "Words/Detail").find("Running") != std::string::npos; }, 20s))
      << label("Card/Column/Said") << " / " << label(beta + "Words/Detail");
  EXPECT_EQ(list->rows.size(), 2u);
  EXPECT_EQ(label("Card/Column/Room"), "2 servers, 1.5 of 10.0 GB");
  EXPECT_EQ(label(beta + "Words/Detail"), "0123456   ·   Running   ·   0 of 8 players");
  EXPECT_EQ(label(beta + "Words/Tags"), "no macOS");
  ASSERT_TRUE(button(beta + "Play"));
  EXPECT_FALSE(button(beta + "Play")->disabled);
  EXPECT_FALSE(button(beta + "Start"));

  // Starting the stopped one: the hub starts its server and a later list shows it running;
  // stopping it ends the server's process.
  const std::string old = "Card/Column/Rows/List/Branch_old-one/";
  ASSERT_TRUE(button(old + "Start"));
  button(old + "Start")->click();
  ASSERT_TRUE(frames_until([&] { return button(old + "Stop") != nullptr; }, 20s))
      << label(old + "Words/Detail");
  const int old_pid = hub.control("/test/hub/branches").value("old-one", -1);
  ASSERT_GT(old_pid, 0);
  button(old + "Stop")->click();
  ASSERT_TRUE(frames_until([&] { return button(old + "Start") != nullptr; }, 20s))
      << label(old + "Words/Detail");
  EXPECT_TRUE(hub.wait_line("branch old-one ended", 5s));
  EXPECT_TRUE(process_ended(old_pid)) << "the stopped branch's server still runs";

  // A manifest whose digest does not match is refused: nothing starts.
  hub.control("/test/hub/digest?bad=1");
  list->data = json();
  ASSERT_TRUE(frames_until([&] { return list->data.is_object() && list->data.value("code", 0) == 200; }, 10s));
  button(beta + "Play")->click();
  ASSERT_TRUE(frames_until([&] { return label("Card/Column/Said") == "The branch pack failed its check"; }, 10s))
      << label("Card/Column/Said");
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(left, 0);
  EXPECT_TRUE(list->busy.empty());

  // The right digest (in upper case): a new client on the branch, through the hub, and this
  // one quits.
  hub.control("/test/hub/digest?bad=0");
  list->data = json();
  spawn(list->refresh(), list);
  ASSERT_TRUE(frames_until([&] { return list->data.is_object() && list->data.value("code", 0) == 200; }, 10s));
  button(beta + "Play")->click();
  ASSERT_TRUE(frames_until([&] { return !started.empty(); }, 10s)) << label("Card/Column/Said");
  const std::string base = base_of(list->data, "beta");
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  const std::vector<std::string> want = {"--",      "--server",  base,   "--hub",
                                         hub.url(), "--channel", "beta", "--auto"};
  EXPECT_EQ(started[0], want);
  EXPECT_EQ(left, 1);
  // A start in progress cannot be dismissed.
  bool gone = false;
  list->dismissed.connect([&](bool) { gone = true; });
  list->dismiss();
  EXPECT_FALSE(gone);
  ::unsetenv("KIV_CORE");
}

TEST_F(AccountPages, PlayOnABranchStartsANewClientThatJoinsTheBranchServerThroughTheHub) {
  TestHub hub(TestHub::with_branches({"--approve"}));
  TestServer server({"--hub", hub.url()});
  hub.control("/test/hub/admin?name=Tess");
  ASSERT_TRUE(signed_in_idle(hub, server));
  // This run's core library path and crash mark must not reach the new client.
  ::setenv("KIV_CORE", "/elsewhere/libkiv.so", 1);
  ::setenv("KIV_CRASH", "1", 1);
  struct Unset {
    ~Unset() {
      ::unsetenv("KIV_CORE");
      ::unsetenv("KIV_CRASH");
    }
  } unset;

  // The client's own spawn and quit; only the executable is the built client instead of this
  // test program, and the installed-client check is taken as passed.
  auto* list = main()->ui->add<Branches>();
  list->launcher = [] { return true; };
  list->program = KIV_CLIENT_BIN;
  std::optional<Reaper> child;
  std::vector<std::string> args;
  auto plain = list->spawn;
  list->spawn = [&](const std::string& program, const std::vector<std::string>& a) {
    const long pid = plain(program, a);
    if (pid > 0) child.emplace(static_cast<pid_t>(pid));
    args = a;
    return pid;
  };
  list->show_for(account(), hub.url());
  auto play = [&] { return dynamic_cast<Button*>(list->find("Card/Column/Rows/List/Branch_beta/Play")); };
  ASSERT_TRUE(frames_until([&] { return play() && !play()->disabled; }, 20s));
  const std::string base = base_of(list->data, "beta");
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  play()->click();
  ASSERT_TRUE(frames_until([&] { return child.has_value(); }, 10s));

  // The new process is the client, with the exact arguments, and an environment without the two
  // variables (read while the process runs, so it is what it got).
  const long pid = child->pid();
  const std::vector<std::string> want = {"--",      "--server",  base,   "--hub",
                                         hub.url(), "--channel", "beta", "--auto"};
  EXPECT_EQ(args, want);
  std::vector<std::string> cmdline = proc_texts(pid, "cmdline");
  ASSERT_FALSE(cmdline.empty());
  EXPECT_EQ(cmdline.front(), KIV_CLIENT_BIN);
  EXPECT_EQ(std::vector<std::string>(cmdline.begin() + 1, cmdline.end()), want);
  bool user_dir = false;
  for (const std::string& v : proc_texts(pid, "environ")) {
    EXPECT_FALSE(v.starts_with("KIV_CORE=")) << v;
    EXPECT_FALSE(v.starts_with("KIV_CRASH=")) << v;
    user_dir |= v.starts_with("KIV_USER_DIR=");
  }
  EXPECT_TRUE(user_dir) << "the rest of the environment is passed on";

  // This client quits.
  ASSERT_TRUE(frames_until([&] { return tree.quitting(); }, 10s));

  // The new one asks the hub for a seat on the branch and is let into the branch's server with
  // the hub's ticket.
  EXPECT_TRUE(hub.wait_line("branch beta: hello ticket ok", 60s)) << "the new client did not join the branch";
  EXPECT_TRUE(child->alive());
}

TEST_F(AccountPages, TheHelpOverlayShowsItsPagesFooterAndKeys) {
  TestHub hub({"--approve"});
  TestServer server({"--hub", hub.url()});
  ASSERT_TRUE(signed_in_idle(hub, server));
  Launch* start = main()->ui->start;
  auto* topic = start->front ? dynamic_cast<Button*>(start->front->find("Tail/Topic2")) : nullptr;
  ASSERT_TRUE(topic);
  LauncherHelp* help = nullptr;
  auto find_help = [&] { return dynamic_cast<LauncherHelp*>(start->Node::find("LauncherHelp")); };
  topic->click();
  ASSERT_TRUE(frames_until([&] { return (help = find_help()) != nullptr; }, 5s));
  EXPECT_TRUE(start->help_open());
  EXPECT_FALSE(account()->beta->available());  // the help overlay is open
  EXPECT_EQ(help->selected, 2);
  EXPECT_EQ(help->foot->text, "Hub   ·   " + LauncherHelp::hub_host(hub.url()));
  EXPECT_EQ(help->copy->text, "Address");
  EXPECT_TRUE(help->copy->visible());

  // Right on the last page shows the first; outside an installed client the footer names the
  // build only.
  EXPECT_TRUE(help->key(79));
  EXPECT_EQ(help->selected, 0);
  EXPECT_EQ(help->foot->text, "Kiv " + std::string(Main::VERSION()));
  EXPECT_EQ(help->copy->text, "Version");
  EXPECT_TRUE(help->key(80));
  EXPECT_EQ(help->selected, 2);
  help->key(80);
  EXPECT_EQ(help->selected, 1);
  EXPECT_EQ(help->foot->text, "Roblox OAuth   ·   " + HelpText::OAUTH_HOST);
  EXPECT_EQ(help->article_text().substr(0, help->pages[1].title.size()), help->pages[1].title);

  // Two copies: the first caption is reset at once, and only the second timer counts.
  help->copy_detail();
  const std::string copied = help->copy->text;
  EXPECT_TRUE(copied == "Copied" || copied == "Unavailable") << copied;
  help->copy_to_clipboard(help->copy_page, help->article_text());
  EXPECT_EQ(help->copy->text, "Domain");
  EXPECT_EQ(help->copy_page->text, copied);
  ASSERT_TRUE(frames_until([&] { return help->copy_page->text == "Copy article"; }, 4s));

  // Escape closes it.
  EXPECT_TRUE(help->key(41));
  ASSERT_TRUE(frames_until([&] { return !start->help_open() && find_help() == nullptr; }, 5s));
}

}  // namespace
}  // namespace kiv
