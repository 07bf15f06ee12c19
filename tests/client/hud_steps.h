#pragma once
// Steps the HUD end-to-end tests share: the test game server's session controls
// (/test/session/...) and an Enter press as the platform gives it.
#include <string>

#include "keys.h"
#include "platform/engine.h"
#include "platform/http.h"
#include "platform/input.h"
#include "support/test_server.h"

namespace kiv::test {

// Asks the server to act on its one session; true when it answered and had exactly one.
inline bool control(const TestServer& server, const std::string& what) {
  auto r = session_control(server, what);
  return r.status == 200 && r.body.find("\"sessions\":1") != std::string::npos;
}

// Enter down and up: the layout's key code beside the scan code.
inline void enter() {
  KeyEvent k;
  k.key = 13;
  k.physical = Keys::ENTER;
  k.pressed = true;
  Engine::input().push(k);
  k.pressed = false;
  Engine::input().push(k);
}

}  // namespace kiv::test
