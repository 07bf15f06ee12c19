// The script reader in a joined client with full developer access: the source it shows never
// reaches the client log nor the automation's text capture, closing it empties it, and a lost
// connection closes it.
#include <gtest/gtest.h>

#include <string>

#include "dev/control.h"
#include "dev/dev_host.h"
#include "dev/field.h"
#include "dev/reader.h"
#include "dev/source_view.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

constexpr const char* MARK = "zq_private_marker";

class ReaderE2e : public JoinedClient {
 protected:
  bool joined(const TestServer& server) {
    start(server);
    return frames_until([&] { return playing(main()); }, std::chrono::seconds(20));
  }
  bool nowhere(DevHost& dev) {
    bool clean = true;
    for (const auto& line : dev.log_.copy())
      if (line.text.find(MARK) != std::string::npos) clean = false;
    std::string texts = Control_::texts(main()->ui).dump();
    return clean && texts.find(MARK) == std::string::npos;
  }
};

TEST_F(ReaderE2e, TheSourceStaysInThePanelAndALostConnectionClosesIt) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  DevHost* dev = main()->dev;
  ASSERT_EQ(dev->allowed, "yes");
  auto* reader = dynamic_cast<Reader*>(dev->open("source"));
  ASSERT_NE(reader, nullptr);
  const std::string source = std::string("local ") + MARK + " = 1\nprint(" + MARK + ")\n";
  reader->show_script("StarterPlayer.StarterPlayerScripts.Hello", source);
  reader->find->set_text(MARK);
  reader->find_text(false);
  reader->find->set_text("not in it");
  reader->find_text(false);
  ASSERT_TRUE(frames_until([&] { return dev->toast_text() == Reader::NO_MATCH; }));
  EXPECT_EQ(reader->view->text(), source);
  EXPECT_TRUE(nowhere(*dev));

  // Closed by the host: nothing of the script stays in the view.
  dev->shut("source");
  EXPECT_EQ(reader->view->text(), "");
  reader = dynamic_cast<Reader*>(dev->open("source"));
  ASSERT_NE(reader, nullptr);
  reader->show_script("x", source);
  ASSERT_TRUE(frames_until([&] { return dev->is_open("source"); }));

  // Without full access it closes itself at its next tick, and clears itself as it goes.
  dev->allowed = "no";
  ASSERT_TRUE(frames_until([&] { return !dev->is_open("source"); }));
  EXPECT_EQ(reader->view->text(), "");
  dev->allowed = "yes";

  // A lost connection closes it too (the host then throws the session's tools away).
  reader = dynamic_cast<Reader*>(dev->open("source"));
  ASSERT_NE(reader, nullptr);
  reader->show_script("x", source);
  ASSERT_EQ(session_control(server, "close?code=4000&reason=bye").status, 200);
  ASSERT_TRUE(frames_until([&] { return !dev->is_open("source"); }));
  EXPECT_TRUE(nowhere(*dev));
}

}  // namespace
}  // namespace kiv
