// The loading log in a whole client whose join hangs on a test server that leaves its hello
// unanswered: F9 through the platform's input queue shows it over the loading screen with the
// secrets of the client log masked, Ctrl+C copies the masked report, F9 again hides it, and the
// loading screen's end frees it.
#include <gtest/gtest.h>

#include <string>

#include "launch/launch.h"
#include "launch/loading_log.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

constexpr int F9 = 66, C = 6;

class LoadingLogE2e : public JoinedClient {
 protected:
  Launch* launch() { return main() && main()->ui ? main()->ui->start : nullptr; }
  void key(int physical, std::uint16_t modifiers = 0, bool repeat = false) {
    KeyEvent k;
    k.physical = physical;
    k.modifiers = modifiers;
    k.pressed = true;
    k.repeat = repeat;
    Engine::input().push(k);
    k.pressed = false;
    k.repeat = false;
    Engine::input().push(k);
    frames_for(40ms);
  }
  static bool any(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
  std::string on_screen() {
    std::string all;
    for (const auto& l : launch()->loading_log->shown()) all += l.text + "\n";
    return all;
  }
};

TEST_F(LoadingLogE2e, F9ShowsTheMaskedLogAndCtrlCCopiesIt) {
  TestServer server;
  ASSERT_TRUE(server.started());
  ASSERT_EQ(session_control(server, "mute?on=1").status, 200);
  start(server, {}, "Tess");
  ASSERT_TRUE(frames_until([&] { return launch() && launch()->loading_shows(); }, 10s));
  log::print("LOADTEST the hub ticket was abc123");
  log::print("LOADTEST joining wss://game.example/ws?room=7 now");
  log::print("LOADTEST tess is here");
  frames_for(40ms);

  // Ctrl+C before the view shows is not the log's.
  Clipboard::set("before");
  key(C, kModCtrl);
  EXPECT_EQ(Clipboard::get(), "before");
  EXPECT_EQ(launch()->loading_log, nullptr);

  key(F9);
  LoadingLog* view = launch()->loading_log;
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->visible_in_tree());
  EXPECT_EQ(view->name(), "LoadingLog");
  std::string shown = on_screen();
  EXPECT_TRUE(any(shown, "Kiv ")) << shown;
  EXPECT_TRUE(any(shown, "Server   ")) << shown;
  EXPECT_TRUE(any(shown, "Log    Newest first")) << shown;
  EXPECT_TRUE(any(shown, "LOADTEST joining [hidden] now")) << shown;
  EXPECT_TRUE(any(shown, "LOADTEST [player] is here")) << shown;
  EXPECT_FALSE(any(shown, "abc123")) << shown;
  EXPECT_FALSE(any(shown, "game.example")) << shown;
  // Over the loading screen, above its bottom band.
  auto* band = dynamic_cast<Control*>(launch()->load_->find("Column"));
  ASSERT_NE(band, nullptr);
  EXPECT_LE(view->rect().y + view->rect().h, band->rect().y);
  EXPECT_GT(view->rect().h, 0);

  // A repeat of F9 is taken and ignored.
  key(F9, 0, true);
  EXPECT_TRUE(view->visible());
  key(C, kModCtrl);
  std::string copied = Clipboard::get();
  EXPECT_TRUE(any(copied, "\nLog\n")) << copied;
  EXPECT_TRUE(any(copied, "LOADTEST joining [hidden] now")) << copied;
  EXPECT_FALSE(any(copied, "abc123")) << copied;
  EXPECT_FALSE(any(copied, "wss://")) << copied;
  EXPECT_FALSE(any(copied, "Tess")) << copied;

  key(F9);
  EXPECT_FALSE(view->visible());
  key(F9);
  EXPECT_TRUE(view->visible());
  // Escape leaves the loading screen: the log goes with it.
  key(41);
  ASSERT_TRUE(frames_until([&] { return !launch()->loading_shows(); }, 5s));
  EXPECT_EQ(launch()->loading_log, nullptr);
}

}  // namespace
}  // namespace kiv
