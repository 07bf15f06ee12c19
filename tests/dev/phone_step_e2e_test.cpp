// The phone profile's diagnostic entry, reached through the automation controller of a joined
// client: the frame-phase timer answers its four phases, and a switch takes effect and answers
// the measurement that follows it.
#include <gtest/gtest.h>

#include "core/ui.h"
#include "dev/control.h"
#include "phone.h"
#include "phone_split.h"
#include "place/prompts.h"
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
    // The null renderer: what is measured is the timing of the frame's phases, not its pixels,
    // and a software rasteriser's frames would make the 60 drawn frames take seconds.
    EngineOptions o = Engine::options();
    o.headless = true;
    Engine::set_options(o);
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
  // A client joined to `server` with its controller on `port`, and the run's `secret`.
  void join(const TestServer& server) {
    port = free_port();
    start(server, {"--control", std::to_string(port)});
    ASSERT_TRUE(frames_until([&] { return playing(main()); }, std::chrono::seconds(20)));
    secret = Files::read(Files::user_dir() / Control_::SECRET_FILE).value_or("");
  }
  std::uint16_t port = 0;
  std::string secret;
  json step(ControlWire& w, const std::string& secret, json s, bool drawn = false) {
    w.send(json{{"secret", secret}, {"step", std::move(s)}}.dump() + "\n");
    std::optional<json> got;
    frames_until(
        [&] {
          w.pump();
          got = w.line();
          return got.has_value();
        },
        std::chrono::seconds(15),
        [&] {
          if (drawn) draw();
        });
    return got.value_or(json());
  }
};

TEST_F(PhoneStepE2e, SplitAnswersItsPhasesAndASwitchAnswersTheMeasurement) {
  TestServer server;
  ASSERT_TRUE(server.started());
  ASSERT_NO_FATAL_FAILURE(join(server));
  ControlWire w(port);

  json a = step(w, secret, {"phone", "split"}, true);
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
  a = step(w, secret, {"phone", "hud", false}, true);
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

TEST_F(PhoneStepE2e, QueriesAnswerTheClientsStateAndOffStopsNodesByTheirKind) {
  TestServer server;
  ASSERT_TRUE(server.started());
  ASSERT_NO_FATAL_FAILURE(join(server));
  ControlWire w(port);

  main()->rig.yaw = 1.25;
  json a = step(w, secret, {"phone", "cam"});
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["r"], (json{{"yaw", 1.25}, {"pitch", main()->rig.pitch}, {"zoom", main()->rig.zoom}}));

  a = step(w, secret, {"phone", "who"});
  ASSERT_TRUE(a["r"].is_object()) << a.dump();
  EXPECT_EQ(a["r"]["Main"], 1) << a.dump();
  ASSERT_TRUE(a["r"]["Prompts"].is_number()) << a.dump();

  // Nodes of one kind stop their callbacks and resume them; the others run on.
  a = step(w, secret, {"phone", "off", "Prompts"});
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_FALSE(main()->prompts->processing());
  EXPECT_TRUE(main()->processing());
  a = step(w, secret, {"phone", "who"});
  EXPECT_FALSE(a["r"].contains("Prompts")) << a.dump();
  step(w, secret, {"phone", "on", "Prompts"});
  EXPECT_TRUE(main()->prompts->processing());

  a = step(w, secret, {"phone", "mem"});
  ASSERT_TRUE(a["r"].is_object()) << a.dump();
  EXPECT_EQ(a["r"]["squares"], json::object()) << "a desktop's world is no phone map";
  for (const char* field : {"static MB", "pictures MB", "meshes", "textures", "sounds", "objects", "nodes",
                            "vm MB", "instances", "batches"})
    EXPECT_TRUE(a["r"][field].is_number()) << field << " " << a.dump();
  EXPECT_GT(a["r"]["nodes"].get<int>(), 1);
  a = step(w, secret, {"phone", "cars"});
  EXPECT_TRUE(a["r"].is_array()) << a.dump();
  a = step(w, secret, {"phone", "cpu"});
  EXPECT_TRUE(a["r"]["parts"].is_object()) << a.dump();
}

}  // namespace
}  // namespace kiv
