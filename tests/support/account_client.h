#pragma once
// A fixture for tests of the account pages: the whole client (JoinedClient) in English, with the
// browser replaced by a list of the addresses it was asked to open and the developer page's
// loopback receiver moved off its fixed port; and the sign-in that leaves "Tess" signed in at
// the test hub, idle on the start screen.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "launch/account.h"
#include "launch/beta.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/config_file.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/label.h"
#include "platform/opener.h"
#include "platform/tcp_listener.h"
#include "support/joined_client.h"
#include "support/test_hub.h"

namespace kiv {

class AccountClient : public JoinedClient {
 protected:
  void SetUp() override {
    JoinedClient::SetUp();
    ConfigFile settings;
    settings.set("game", "lang", std::string("en"));
    settings.save(Files::user_dir() / "settings.cfg");
    Opener::set_hook([this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
    TcpListener l;
    ASSERT_TRUE(l.listen(0));
    DevHubReturn::port = l.port();
  }
  void TearDown() override {
    Opener::reset_hook();
    DevHubReturn::port = DevHubReturn::PORT;
    JoinedClient::TearDown();
  }

  Account* account() { return main() ? main()->account : nullptr; }
  // A control on the account card by its path.
  template <class T = Button>
  T* find(const std::string& name) {
    Account* a = account();
    return a && a->box ? dynamic_cast<T*>(a->box->find(name)) : nullptr;
  }
  std::string text_of(const std::string& name) {
    auto* l = find<Label>(name);
    return l ? l->text : "";
  }
  bool state_is(const char* s) {
    return frames_until([&] { return account() && account()->state == s; }, std::chrono::seconds(10));
  }
  // Signs "Tess" in by device code through a join and waits for the welcome.
  bool signed_in_playing(TestHub& hub, TestServer& server) {
    start(server);
    if (!state_is("ask")) return false;
    const std::size_t before = opened.size();
    if (Button* go = find("SignIn")) go->click();
    if (!frames_until([&] { return opened.size() > before; }, std::chrono::seconds(10))) return false;
    hub.control(opened.back().substr(hub.url().size()));
    return frames_until([&] { return main()->hello; }, std::chrono::seconds(20));
  }
  // The same, then starts the client again idle on the start screen with the token stored.
  bool signed_in_idle(TestHub& hub, TestServer& server) {
    if (!signed_in_playing(hub, server)) return false;
    tree.set_scene([&] { return std::make_unique<Main>(std::vector<std::string>{"--server", server.url()}); });
    return frames_until([&] { return account() && account()->hub == hub.url() && account()->beta->available(); },
                        std::chrono::seconds(10));
  }

  // Alt+D through the platform's queue (the developer sign-in's key).
  static void alt_d() {
    KeyEvent k;
    k.physical = 7;
    k.key = 'd';
    k.modifiers = kModAlt;
    k.pressed = true;
    Engine::input().push(k);
    k.pressed = false;
    Engine::input().push(k);
  }

  std::vector<std::string> opened;  // addresses the client asked the browser to open
};

}  // namespace kiv
