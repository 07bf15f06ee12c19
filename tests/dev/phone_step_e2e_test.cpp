// The phone profile's diagnostic entry, reached through the automation controller of a joined
// client: the frame-phase timer answers its four phases, and a switch takes effect and answers
// the measurement that follows it.
#include <gtest/gtest.h>

#include "core/ui.h"
#include "dev/control.h"
#include "phone.h"
#include "phone_split.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/render_server.h"
#include "platform/tcp_listener.h"
#include "support/control_wire.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

using nlohmann::json;

class PhoneStepE2e : public JoinedClient {
 protected:
  void SetUp() override {
    JoinedClient::SetUp();
    Phone::measure_s = 0.4;
  }
  void TearDown() override {
    Phone::measure_s = 3;
    JoinedClient::TearDown();
  }
  std::uint16_t free_port() {
    TcpListener l;
    EXPECT_TRUE(l.listen(0));
    return l.port();
  }
  // Frames drawn as the engine draws them, so that the renderer's signals come.
  void draw() {
    if (RenderServer* rs = Engine::render()) rs->draw();
  }
  json step(ControlWire& w, const std::string& secret, json s) {
    w.send(json{{"secret", secret}, {"step", std::move(s)}}.dump() + "\n");
    std::optional<json> got;
    frames_until(
        [&] {
          w.pump();
          got = w.line();
          return got.has_value();
        },
        std::chrono::seconds(15), [&] { draw(); });
    return got.value_or(json());
  }
};

TEST_F(PhoneStepE2e, SplitAnswersItsPhasesAndASwitchAnswersTheMeasurement) {
  TestServer server;
  ASSERT_TRUE(server.started());
  const std::uint16_t port = free_port();
  start(server, {"--control", std::to_string(port)});
  ASSERT_TRUE(frames_until([&] { return playing(main()); }, std::chrono::seconds(20), [&] { draw(); }));
  const std::string secret = Files::read(Files::user_dir() / Control_::SECRET_FILE).value_or("");
  ControlWire w(port);

  json a = step(w, secret, {"phone", "split"});
  ASSERT_EQ(a["ok"], true) << a.dump();
  ASSERT_TRUE(a["r"].is_object()) << a.dump();
  EXPECT_EQ(a["r"].size(), Split::NAMES.size()) << a.dump();
  for (std::string_view n : Split::NAMES) {
    const json& v = a["r"][std::string(n)];
    ASSERT_TRUE(v.is_number()) << n << " " << a.dump();
    EXPECT_GE(v.get<double>(), 0) << n;
  }
  EXPECT_EQ(main()->find("Split"), nullptr) << "the timer is gone once it answered";

  ASSERT_TRUE(main()->ui->visible);
  const auto began = std::chrono::steady_clock::now();
  a = step(w, secret, {"phone", "hud", false});
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_FALSE(main()->ui->visible) << "the interface is hidden";
  EXPECT_GE(took, Phone::measure_s) << "the measurement waits its time";
  for (const char* field : {"ms per frame", "graphics", "drawing on the processor", "scripts", "scale",
                            "level", "draws", "triangles", "video MB", "textures MB", "buffers MB"})
    EXPECT_TRUE(a["r"][field].is_number()) << field << " " << a.dump();
  EXPECT_GT(a["r"]["ms per frame"].get<double>(), 0);
  EXPECT_LT(a["r"]["ms per frame"].get<double>(), 1000) << "frames were drawn while it measured";

  // A switch without its value is no switch: it only measures, and changes nothing.
  a = step(w, secret, {"phone", "hud"});
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_TRUE(a["r"].contains("ms per frame"));
  EXPECT_FALSE(main()->ui->visible);
  a = step(w, secret, {"phone", "hud", true});
  EXPECT_TRUE(main()->ui->visible);
}

}  // namespace
}  // namespace kiv
