// The Console and the Network panel in a client joined to the test server with developer access:
// F9 shows the server's pushed lines beside the client's own, a typed command goes to the server
// and its answer comes back into the log, the server's job statistics fill their tab, and Alt+N
// shows the ping, the server's pong statistics, and "No reply" once the server stops answering.
#include <gtest/gtest.h>

#include "core/ui.h"
#include "dev/console.h"
#include "dev/dev_host.h"
#include "dev/net_chart.h"
#include "dev/network.h"
#include "dev/tap.h"
#include "platform/input.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

constexpr int F9 = 66, N = 17;

class ConsoleE2e : public JoinedClient {
 protected:
  bool joined(const TestServer& server) {
    start(server, {});
    return frames_until([&] { return playing(main()); }, std::chrono::seconds(20));
  }
  static bool has(const std::vector<ConsoleRow>& rows, std::size_t column, std::string_view text) {
    for (const ConsoleRow& r : rows)
      if (column < r.cells.size() && r.cells[column].text == text) return true;
    return false;
  }
  void alt(int physical, char key) {
    KeyEvent k;
    k.physical = physical;
    k.key = key;
    k.modifiers = kModAlt;
    k.pressed = true;
    Engine::input().push(k);
    k.pressed = false;
    Engine::input().push(k);
    frames_for(std::chrono::milliseconds(150));
  }
};

TEST_F(ConsoleE2e, F9ShowsServerLinesBesideClientLinesAndACommandIsAnswered) {
  TestServer server({"--dev", "tok-console"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  DevHost* dev = main()->dev;
  EXPECT_EQ(DevHost::tap, nullptr);
  tap(F9, std::chrono::milliseconds(150));
  ASSERT_TRUE(dev->is_open("console"));
  auto* console = dynamic_cast<Console*>(dev->make("console"));
  ASSERT_NE(console, nullptr);
  // The tap runs while the Console is open.
  EXPECT_NE(DevHost::tap, nullptr);
  dev->log_.add("info", "a client line", "client");
  ASSERT_TRUE(frames_until([&] {
    return has(console->rows, 1, "server") && has(console->rows, 4, "a client line");
  })) << console->rows.size();
  EXPECT_TRUE(has(console->rows, 4, "test server: log lines on"));

  // A line of blanks sends nothing.
  console->run("   ");
  EXPECT_TRUE(console->history.empty());
  console->show_tab("jobs");
  ASSERT_TRUE(frames_until([&] { return has(console->rows, 0, "Total tick"); }));
  EXPECT_TRUE(has(console->rows, 0, "Send positions"));
  ASSERT_TRUE(frames_until([&] {
    return console->note().starts_with("1 players   1200 instances   3 bodies   40 colliders   50.3 MB RSS");
  })) << console->note();

  // A command switches back to the log, shows itself and then the server's answer.
  console->run("print(1)");
  EXPECT_EQ(console->tab, "log");
  EXPECT_EQ(console->history, std::vector<std::string>{"print(1)"});
  ASSERT_TRUE(
      frames_until([&] { return has(console->rows, 4, "The test server runs no scripts (8 bytes given)"); }));
  EXPECT_TRUE(has(console->rows, 4, "> print(1)"));
  EXPECT_TRUE(server.wait_line("recv dev run"));
  // The typed line is the ring's, under its own source, and never a client line.
  for (const auto& l : dev->log_.copy())
    if (l.text.find("print(1)") != std::string::npos) EXPECT_EQ(l.from, "command");

  // After a second the tap has counted this session's traffic by type.
  console->show_tab("network");
  ASSERT_TRUE(frames_until([&] { return has(console->rows, 1, "pong") || has(console->rows, 1, "ping"); },
                           std::chrono::seconds(5)));
  EXPECT_EQ(console->rows[0].cells[0].text, "app ping");
  EXPECT_EQ(console->rows[1].cells[0].text, "gaps");

  // Closing the Console stops the tap.
  tap(F9, std::chrono::milliseconds(150));
  EXPECT_FALSE(dev->is_open("console"));
  EXPECT_EQ(DevHost::tap, nullptr);

  // The place's scripts open it through SetCore; any value but true does nothing.
  ASSERT_NE(main()->ui, nullptr);
  main()->ui->set_core("DevConsoleVisible", "yes");
  EXPECT_FALSE(dev->is_open("console"));
  main()->ui->set_core("DevConsoleVisible", true);
  EXPECT_TRUE(dev->is_open("console"));
}

TEST_F(ConsoleE2e, AltNShowsThePingAndNoReplyOnceTheServerStopsAnswering) {
  TestServer server({"--dev", "tok-network"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  DevHost* dev = main()->dev;
  alt(N, 'n');
  ASSERT_TRUE(dev->is_open("network"));
  NetworkPanel* panel = DevHost::network;
  ASSERT_NE(panel, nullptr);
  const NetChart* chart = nullptr;
  for (const auto& c : panel->box->children())
    if (auto* n = dynamic_cast<const NetChart*>(c.get())) chart = n;
  ASSERT_NE(chart, nullptr);
  // The ping asks for statistics while the panel is open, and the pong carries them.
  ASSERT_TRUE(frames_until([&] { return !panel->samples.empty() && panel->server.contains("queue"); },
                           std::chrono::seconds(5)));
  EXPECT_TRUE(chart->view().ping.ends_with(" ms")) << chart->view().ping;
  EXPECT_EQ(panel->server.value("tick", 0.0), 16.7);
  EXPECT_EQ(panel->note(), "Alt+N   WS");

  ASSERT_EQ(session_control(server, "pings?answer=0").status, 200);
  ASSERT_TRUE(frames_until([&] { return chart->view().ping == "No reply"; }, std::chrono::seconds(8)));
  ASSERT_TRUE(frames_until([&] { return panel->server.empty(); }, std::chrono::seconds(3)));
  EXPECT_EQ(chart->view().pairs[1][1].value, "—");

  alt(N, 'n');
  EXPECT_FALSE(dev->is_open("network"));
  EXPECT_EQ(DevHost::network, nullptr);
}

}  // namespace
}  // namespace kiv
