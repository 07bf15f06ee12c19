// The automation steps through the controller of a joined development client, against
// kiv-testserver over loopback: the developer steps find, select, edit and read back a part of
// the game; without full access every step that edits is refused as the keyboard's edits are;
// the interface steps read the menu, the chat and the player list, change the language and
// record the pressed button of a notification; a wait that never ends answers a failure in time;
// and the tools/ script drives the same client from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "core/glass.h"
#include "core/hotbar.h"
#include "core/menu.h"
#include "core/people.h"
#include "core/settings.h"
#include "core/steps.h"
#include "core/tags.h"
#include "core/topbar.h"
#include "core/ui.h"
#include "core/voice.h"
#include "core/words.h"
#include "dev/binds.h"
#include "dev/control.h"
#include "dev/dev_host.h"
#include "dev/reader.h"
#include "dev/steps.h"
#include "dev/things.h"
#include "ent.h"
#include "place/prompts.h"
#include "platform/files.h"
#include "platform/render_server.h"
#include "platform/tcp_listener.h"
#include "platform/text_field.h"
#include "scene/avatar.h"
#include "support/control_wire.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

using nlohmann::json;

constexpr std::int64_t BOARD = 6'000'010;  // a part directly inside the Workspace

class StepsE2e : public JoinedClient {
 protected:
  void TearDown() override {
    DevSteps::wait_most_s = 20;
    JoinedClient::TearDown();
  }
  // Joins the server with the controller on a free port and connects to it.
  bool joined(const TestServer& server) {
    {
      TcpListener l;
      if (!l.listen(0)) return false;
      port = l.port();
    }
    start(server, {"--control", std::to_string(port)});
    if (!frames_until([&] { return playing(main()); }, std::chrono::seconds(20))) return false;
    secret = Files::read(Files::user_dir() / Control_::SECRET_FILE).value_or("");
    wire = std::make_unique<ControlWire>(port);
    return !secret.empty();
  }
  // One step's whole reply, frames running while it is carried out.
  json step(json s, std::chrono::seconds limit = std::chrono::seconds(15)) {
    wire->send(json{{"secret", secret}, {"step", std::move(s)}}.dump() + "\n");
    std::optional<json> got;
    frames_until(
        [&] {
          wire->pump();
          got = wire->line();
          return got.has_value();
        },
        limit);
    return got.value_or(json{{"ok", false}, {"why", "no answer"}});
  }
  // A step's answer; a failure shows its reason in the test's output.
  json r(json s) {
    json a = step(s);
    EXPECT_EQ(a.value("ok", false), true) << s.dump() << " -> " << a.dump();
    return a.value("r", json());
  }
  std::string why(json s) {
    const json a = step(s);
    EXPECT_EQ(a.value("ok", true), false) << s.dump() << " -> " << a.dump();
    return a.value("why", std::string());
  }
  bool server_saw(const TestServer& server, std::string_view prefix) {
    const auto lines = server.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
  }

  std::uint16_t port = 0;
  std::string secret;
  std::unique_ptr<ControlWire> wire;
};

TEST_F(StepsE2e, TheExplorerFindsAPartAndItsEditedPropertyReadsBack) {
  TestServer server({"--dev", "tok", "--live", "40"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  ASSERT_TRUE(frames_until([&] { return main()->dm && main()->dm->get(BOARD); }));

  EXPECT_EQ(r({"dev", "open", "explorer"}), true);
  const json state = r({"dev"});
  EXPECT_EQ(state["edit"], "yes");
  EXPECT_NE(std::find(state["open"].begin(), state["open"].end(), "explorer"), state["open"].end()) << state;
  EXPECT_EQ(state["picture"], "normal");
  EXPECT_EQ(why({"dev", "open", "nope"}),
            "dev open network|help|explorer|source|console|perf|draw|store|shop|prof|funcs|heap");

  // The top of the tree holds the fixed roots with their children one level down.
  const json top = r({"tree"});
  ASSERT_TRUE(top.is_array());
  const std::string all = top.dump();
  for (const char* root : {"Players", "Characters", "Cars", "Map"})
    EXPECT_NE(all.find(root), std::string::npos) << root;
  EXPECT_LE(top.size(), DevSteps::TREE_MOST);

  // Found by its name, selected by its code, read, edited, read back.
  const std::string name = main()->dev->things->title(BOARD);
  const json found = r({"find", name});
  ASSERT_GE(found.value("found", 0), 1) << found;
  const std::string code = main()->dev->things->code(BOARD);
  EXPECT_NE(found["first"].dump().find("\"" + code + "\""), std::string::npos) << found;
  EXPECT_EQ(r({"select", code}), BOARD);
  EXPECT_EQ(r({"selected"}), BOARD);
  EXPECT_TRUE(main()->dev->is_open("explorer"));
  json props = r({"props", code});
  EXPECT_EQ(props["id"], code);
  EXPECT_EQ(props["class"], main()->dev->things->cls(BOARD));
  EXPECT_EQ(props["set"].value("Name", ""), name) << props;
  EXPECT_FALSE(props["set"].contains("Color")) << props;
  EXPECT_TRUE(props["tags"].is_array()) << props;

  EXPECT_EQ(r({"edit", code, "Color", "255, 0, 0"}), "255, 0, 0  #ff0000");
  EXPECT_TRUE(server.wait_line("recv dev set", std::chrono::milliseconds(5000)));
  ASSERT_TRUE(frames_until([&] {
    return r({"props", code})["set"].value("Color", "") == "255, 0, 0  #ff0000";
  }));
  // A text the property's type cannot read is refused before anything is sent.
  EXPECT_EQ(why({"edit", code, "Color", "reddish"}).rfind("ERROR ", 0), 0u);

  EXPECT_EQ(r({"attr", code, "Score", "3"}), "3");
  ASSERT_TRUE(frames_until([&] { return main()->dm->get(BOARD)->a.value("Score", 0) == 3; }));
  EXPECT_EQ(r({"tag", code, "Shiny"}), json::array({"Shiny"}));
  EXPECT_EQ(r({"tag", code, "Shiny", "off"}), json::array());

  // Only the game's instances can be changed; a name that resolves to nothing says so.
  const int own = main()->players.empty() ? 0 : main()->players.front().char_;
  for (const auto& p : main()->players)
    if (p.id == main()->you) ASSERT_GT(p.char_, 0);
  if (own > 0)
    EXPECT_EQ(why({"edit", "e" + std::to_string(own), "Name", "x"}),
              "only instances of the DataModel can be changed");
  EXPECT_EQ(why({"props", "no.such.thing"}), "nothing called no.such.thing");
  EXPECT_EQ(why({"delete", "Players"}), "only instances of the DataModel can be changed");

  // The server's answers come back as they are.
  EXPECT_EQ(r({"lua", "print(1)"}), "The test server runs no scripts (8 bytes given)");
  EXPECT_EQ(r({"tp", 1, 2, 3}), true);
  EXPECT_EQ(r({"binds"}).size(), Binds::BINDS.size());
  EXPECT_EQ(why({"nosuch"}), "unknown step");
}

TEST_F(StepsE2e, CameraDrawingAndLogStepsActAsTheKeysDo) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  json fly = r({"fly", 10, 20, 30});
  EXPECT_EQ(fly["fly"], true);
  EXPECT_EQ(fly["at"], json::array({10, 20, 30})) << fly;
  EXPECT_GT(fly["speed"].get<double>(), 0);
  EXPECT_EQ(r({"fov", 50}), 50);
  fly = r({"fly", "off"});
  EXPECT_EQ(fly["fly"], false);
  EXPECT_EQ(fly["speed"], 0);
  EXPECT_FALSE(DevHost::flying());

  // Drawing: a known overlay toggles; an unknown name answers every name there is.
  json drawn = r({"draw", "bounds"});
  EXPECT_EQ(drawn["over"], json::array({"bounds"})) << drawn;
  EXPECT_EQ(r({"dev"})["over"], json::array({"bounds"}));
  EXPECT_EQ(r({"draw", "bounds"})["over"], json::array());
  const std::string names = why({"draw", "sparkles"});
  EXPECT_EQ(names.rfind("draw normal|", 0), 0u) << names;
  EXPECT_NE(names.find("|shapes|owners|bounds"), std::string::npos) << names;

  // The log: a level and a word narrow it; case does not matter.
  main()->dev->log_.add("warn", "Zq lost a wheel");
  main()->dev->log_.add("info", "zq found it");
  const json warned = r({"log", "warn", "ZQ"});
  ASSERT_EQ(warned.size(), 1u) << warned;
  EXPECT_EQ(warned[0][1], "warn");
  EXPECT_EQ(warned[0][3], "Zq lost a wheel");
  EXPECT_EQ(r({"log", "all", "zq"}).size(), 2u);
  EXPECT_LE(r({"log"}).size(), DevSteps::LOG_MOST);
}

TEST_F(StepsE2e, PerformanceAndConsoleStepsLeaveThePanelsAsTheyFoundThem) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  DevHost* dev = main()->dev;
  // Open already and no argument: the summary of every kept frame at once, the panel stays.
  ASSERT_NE(dev->open("perf"), nullptr);
  frames_for(std::chrono::milliseconds(200));
  const auto began = std::chrono::steady_clock::now();
  const json perf = r({"perf"});
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2)) << "no wait while open";
  EXPECT_EQ(perf["columns"], "average, middle, 95 %, longest; ms") << perf;
  EXPECT_TRUE(perf["long"].is_array());
  EXPECT_TRUE(perf.contains("vram") && perf.contains("nodes"));
  EXPECT_TRUE(dev->is_open("perf"));
  // Closed: it is opened for the count and closed again.
  dev->shut("perf");
  EXPECT_TRUE(r({"perf", 0.2}).is_object());
  EXPECT_FALSE(dev->is_open("perf"));

  // Console tables: rows of cell texts, and the Console left as it was.
  const json missing = r({"missing"});
  EXPECT_TRUE(missing.is_array()) << missing;
  EXPECT_FALSE(dev->is_open("console"));
  ASSERT_NE(dev->open("console"), nullptr);
  const json memory = r({"mem"});
  ASSERT_TRUE(memory.is_array()) << memory;
  for (const json& row : memory) EXPECT_TRUE(row.is_array() && (row.empty() || row[0].is_string())) << row;
  EXPECT_TRUE(dev->is_open("console"));
}

TEST_F(StepsE2e, WithoutFullAccessEditingStepsAreRefusedAsTheKeyboardIs) {
  TestServer server({"--diagnostics", "--live", "40"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  ASSERT_TRUE(frames_until([&] { return main()->dm && main()->dm->get(BOARD); }));
  ASSERT_NE(main()->dev->allowed, "yes");
  // The bare state is open to every run; everything that reads or edits the game is not.
  EXPECT_EQ(r({"dev"})["edit"], "no");
  for (const json& s : {json{"dev", "open", "explorer"}, json{"edit", "6000010", "Color", "255, 0, 0"},
                        json{"attr", "6000010", "Score", "3"}, json{"tag", "6000010", "Shiny"},
                        json{"delete", "6000010"}, json{"lua", "print(1)"}, json{"tp", 0, 9, 0}, json{"tree"},
                        json{"props", "6000010"}, json{"select", "6000010"}})
    EXPECT_EQ(why(s), "Developer access required") << s;
  EXPECT_EQ(r({"keys", "F1"}), true);
  frames_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(server_saw(server, "recv dev set"));
  EXPECT_FALSE(server_saw(server, "recv dev att"));
  EXPECT_FALSE(server_saw(server, "recv dev del"));
  EXPECT_FALSE(server_saw(server, "recv dev run"));
  EXPECT_EQ(main()->dev->things, nullptr) << "no inspection model is made without access";
}

TEST_F(StepsE2e, AStepWaitingForAModelThatNeverLoadsAnswersAFailureInTime) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  // A model that is never opened stays not ready: the step must give up, not hang the caller.
  main()->dev->things = std::make_shared<Things>();
  DevSteps::wait_most_s = 0.3;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(why({"find", "Baseplate"}), DevSteps::SLOW);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  // The connection goes on serving.
  EXPECT_EQ(r({"dev"})["edit"], "yes");
}

TEST_F(StepsE2e, TextsNeverListTheScriptReaderOrASecretField) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  DevHost* dev = main()->dev;
  ASSERT_EQ(r({"dev", "open", "source"}), true);
  auto* reader = dynamic_cast<Reader*>(dev->make("source"));
  ASSERT_NE(reader, nullptr);
  const std::string mark = "zq_source_marker";
  reader->show_script("StarterPlayer.StarterPlayerScripts.Hello", "local " + mark + " = 1\n");
  auto* key = main()->ui->add<TextField>("team_key");
  key->secret = true;
  key->set_text("zq_secret_marker");
  frames_for(std::chrono::milliseconds(100));
  const std::string texts = r({"texts"}).dump();
  EXPECT_EQ(texts.find(mark), std::string::npos);
  EXPECT_EQ(texts.find("zq_secret_marker"), std::string::npos);
  EXPECT_NE(texts.find("\"text\""), std::string::npos) << "the rest of the screen is listed";
}

TEST_F(StepsE2e, InterfaceStepsReadTheHudChangeTheLanguageAndKeepPressedAnswers) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  UI* ui = main()->ui;
  CoreSteps::answers.clear();

  json s = r({"core", "state"});
  EXPECT_EQ(s["you"], main()->you);
  EXPECT_EQ(s["menu"], false);
  ASSERT_FALSE(s["accounts"].empty()) << s;
  EXPECT_EQ(s["accounts"][0][2], "Tess");
  ui->menu("Settings");
  frames_for(std::chrono::milliseconds(100));
  s = r({"core", "state"});
  EXPECT_EQ(s["menu"], true);
  EXPECT_EQ(s["page"], ui->menu_->page);
  EXPECT_FALSE(ui->menu_->page.empty());
  ui->menu();
  frames_for(std::chrono::milliseconds(100));
  EXPECT_EQ(r({"core", "state"})["menu"], false);

  // Chat lines and the player list.
  EXPECT_EQ(r({"core", "say", "Bob", "first"}), true);
  EXPECT_EQ(r({"core", "say", "Bob", "second"}), true);
  EXPECT_EQ(r({"core", "say", "", "third"}), true);
  EXPECT_EQ(r({"core", "say", "Bob", "fourth"}), true);
  const json chat = r({"core", "chat"});
  ASSERT_EQ(chat["lines"].size(), 3u) << chat;
  EXPECT_NE(chat["lines"][2].get<std::string>().find("fourth"), std::string::npos) << chat;
  EXPECT_EQ(chat["on"], true);
  ASSERT_TRUE(frames_until([&] {
    return r({"core", "board"})["rows"].dump().find("Tess") != std::string::npos;
  }));
  EXPECT_EQ(r({"core", "state"})["list"], ui->people && ui->people->shown());
  EXPECT_EQ(r({"core", "enable", "PlayerList", false}), true);
  EXPECT_EQ(r({"core", "enabled", "PlayerList"}), false);
  EXPECT_EQ(r({"core", "enable", "PlayerList", true}), true);
  EXPECT_EQ(r({"core", "enabled", "PlayerList"}), true);

  // The language: an offered one is taken; one not offered falls back.
  EXPECT_EQ(r({"core", "lang", "ru"}), "ru");
  EXPECT_EQ(Words::lang, "ru");
  const std::string fallback = r({"core", "lang", "xx"});
  EXPECT_NE(fallback, "xx");
  EXPECT_EQ(fallback, Words::lang);
  EXPECT_EQ(r({"core", "lang", "en"}), "en");

  // A notification with two buttons: the second one pressed is in the answers.
  EXPECT_EQ(r({"core",
               "notify",
               {{"Title", "Ready?"}, {"Text", "Pick one"}, {"Button1", "Yes"}, {"Button2", "No"}}}),
            true);
  EXPECT_EQ(r({"core", "notify", {{"Title", 5}, {"Text", "x"}}}), false);
  json button;
  ASSERT_TRUE(frames_until([&] {
    for (const json& t : r({"texts"}))
      if (t["text"] == "No") button = t;
    return !button.is_null();
  }));
  const json& rect = button["rect"];
  const json centre = {rect[0].get<double>() + rect[2].get<double>() / 2,
                       rect[1].get<double>() + rect[3].get<double>() / 2};
  EXPECT_EQ(r({"core", "drag", centre, centre}), true);
  ASSERT_TRUE(frames_until([&] { return !CoreSteps::answers.empty(); }));
  EXPECT_EQ(r({"core", "state"})["answers"], json::array({"No"}));

  // Test data for the hot bar: at most 15 tools, every third without an icon.
  EXPECT_EQ(r({"core", "tools", 20, true}), 15);
  ASSERT_NE(ui->hotbar, nullptr);
  ASSERT_EQ(ui->hotbar->tools.size(), 15u);
  for (std::int64_t id = 1; id <= 15; ++id) {
    ASSERT_TRUE(ui->hotbar->tools.count(id)) << id;
    EXPECT_EQ(ui->hotbar->tools[id].picture == nullptr, id % 3 == 0) << id;
  }
  EXPECT_EQ(why({"core", "nosuch"}), "unknown core step nosuch");
}

TEST_F(StepsE2e, TheStateMapReportsHealthPackPromptsAndGlassAndFeedStepsReachTheHud) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  UI* ui = main()->ui;
  ASSERT_NE(ui->hotbar, nullptr);

  // The own health bar shows only below full health.
  EXPECT_EQ(r({"core", "health", 40}), true);
  ASSERT_TRUE(frames_until([&] { return r({"core", "state"})["health"] == true; }));
  EXPECT_EQ(r({"core", "health", 100}), true);
  ASSERT_TRUE(frames_until([&] { return r({"core", "state"})["health"] == false; }));

  // The backpack pane's rectangle as left, top, right, bottom.
  EXPECT_EQ(r({"core", "tools", 4}), 4);
  ui->hotbar->toggle();
  ASSERT_TRUE(frames_until([&] { return r({"core", "state"})["bag"] == true; }));
  frames_for(std::chrono::milliseconds(100));
  json s = r({"core", "state"});
  ASSERT_EQ(s["pack"].size(), 4u) << s;
  EXPECT_GT(s["pack"][2].get<double>(), s["pack"][0].get<double>()) << s;
  EXPECT_GT(s["pack"][3].get<double>(), s["pack"][1].get<double>()) << s;
  EXPECT_EQ(s["glass"], Glass::copies);
  EXPECT_TRUE(s["tags"].is_object()) << s;

  // Drawn name tags by character key; the health share only where a bar was drawn.
  ASSERT_NE(ui->tags, nullptr);
  ui->tags->set_process(false);
  Tags::Drawn barred, bare;
  barred.text = "Bob";
  barred.name = barred.health = true;
  barred.px = 14;
  barred.part = 0.5;
  barred.at = {10, 20};
  bare.text = "Guard";
  bare.name = true;
  bare.px = 12;
  bare.at = {30, 40};
  ui->tags->drawn = {{"e5", barred}, {"h9", bare}};
  EXPECT_EQ(r({"core", "state"})["tags"], json::parse(R"({
      "e5": {"text": "Bob", "name": true, "health": true, "px": 14.0, "part": 0.5, "at": [10.0, 20.0]},
      "h9": {"text": "Guard", "name": true, "health": false, "px": 12.0, "at": [30.0, 40.0]}})"));
  ui->tags->drawn.clear();
  ui->tags->set_process(true);

  // The hot bar's drag: a tool dropped on another cell swaps with it; one held keeps the button
  // down until a later drag releases it; a part the bar does not have answers false.
  ui->hotbar->toggle();
  ASSERT_TRUE(frames_until([&] { return r({"core", "state"})["bag"] == false; }));
  frames_for(std::chrono::milliseconds(100));
  EXPECT_EQ(r({"core", "state"})["order"], json::parse("[1, 2, 3, 4]"));
  EXPECT_EQ(r({"core", "drag", "Slot1", "Slot3"}), true);
  EXPECT_EQ(r({"core", "state"})["order"], json::parse("[3, 2, 1, 4]"));
  EXPECT_EQ(r({"core", "drag", "Slot2", "Slot4", true}), true);
  EXPECT_TRUE(ui->hotbar->dragging());
  EXPECT_EQ(r({"core", "state"})["order"], json::parse("[3, 2, 1, 4]"));
  const Rect2 four = ui->hotbar->cells[3]->global_rect();
  const json at = {four.x + four.w / 2, four.y + four.h / 2};
  EXPECT_EQ(r({"core", "drag", at, at}), true);
  EXPECT_FALSE(ui->hotbar->dragging());
  EXPECT_EQ(r({"core", "state"})["order"], json::parse("[3, 4, 1, 2]"));
  EXPECT_EQ(r({"core", "drag", "NoSuchSlot", "Slot1"}), false);

  // Shown prompts in the order they appeared, the hold progress to two decimals.
  ASSERT_NE(main()->prompts, nullptr);
  Prompts::Card later, first;
  later.d = {{"key", "F"}, {"object", "Door"}, {"action", "Open"}};
  later.part = 0.4567;
  first.d = {{"object", "Crate"}, {"action", "Lift"}};
  // The prompts' own update would drop these made-up offers; it waits while the state is read.
  main()->prompts->set_process(false);
  main()->prompts->order = {900002, 900001, 900003};
  main()->prompts->shown = {{900001, later}, {900002, first}};
  EXPECT_EQ(r({"core", "state"})["prompts"],
            json::parse(R"([["E", "Crate", "Lift", 0.0], ["F", "Door", "Open", 0.46]])"));
  main()->prompts->order.clear();
  main()->prompts->shown.clear();
  main()->prompts->set_process(true);

  // Humanoid fields merge into the named player's character; an unknown name answers false.
  const EntPtr me = main()->me();
  ASSERT_TRUE(me && me->node);
  me->node->hum["DisplayName"] = "Tessa";
  EXPECT_EQ(r({"core", "hum", "Tess", {{"Health", 30}, {"MaxHealth", 60}}}), true);
  EXPECT_EQ(me->node->hum.value("Health", 0), 30);
  EXPECT_EQ(me->node->hum.value("MaxHealth", 0), 60);
  EXPECT_EQ(me->node->hum.value("DisplayName", ""), "Tessa");
  EXPECT_EQ(r({"core", "hum", "Nobody", {{"Health", 1}}}), false);

  // A game button on the top bar; the same id again replaces it.
  ASSERT_NE(ui->topbar, nullptr);
  const std::size_t buttons = ui->topbar->game->child_count();
  EXPECT_EQ(r({"core", "icon", "probe", "bell"}), true);
  EXPECT_EQ(r({"core", "icon", "probe", "heart"}), true);
  frames_for(std::chrono::milliseconds(100));
  ASSERT_NE(ui->topbar->button("probe"), nullptr);
  EXPECT_EQ(ui->topbar->button("probe")->tooltip, "probe");
  EXPECT_EQ(ui->topbar->game->child_count(), buttons + 1) << "one button for one id";

  // The speaking signal, as the voice component sends it.
  ASSERT_NE(main()->voice, nullptr);
  std::vector<std::pair<int, double>> heard;
  auto c = main()->voice->speaking.connect([&](int id, double level) { heard.emplace_back(id, level); });
  EXPECT_EQ(r({"core", "speaks", 7, 0.5}), true);
  c.disconnect();
  EXPECT_EQ(heard, (std::vector<std::pair<int, double>>{{7, 0.5}}));
}

TEST_F(StepsE2e, TheGpuStepTakesNoSamplesBelowSixFramesAndRestoresWhatItChanged) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  RenderServer* rs = Settings::view_server();
  ASSERT_NE(rs, nullptr);
  const float scale = rs->viewport_render_scale(rs->main_viewport());
  const std::string resolution = Settings::text("resolution");
  const std::string quality = Settings::text("quality");
  const json none = r({"core", "gpu", 5});
  for (const char* k : {"glass", "plain", "none"}) EXPECT_EQ(none[k], -1.0) << none;
  const json some = r({"core", "gpu", 12});
  for (const char* k : {"glass", "plain", "none"}) EXPECT_GE(some[k].get<double>(), 0.0) << some;
  EXPECT_NEAR(some["interface"].get<double>(), some["glass"].get<double>() - some["none"].get<double>(),
              0.0015);
  EXPECT_EQ(rs->viewport_render_scale(rs->main_viewport()), scale);
  EXPECT_EQ(Settings::text("resolution"), resolution);
  EXPECT_EQ(Settings::text("quality"), quality);
  EXPECT_TRUE(main()->ui->visible);
}

TEST_F(StepsE2e, TheToolsScriptDrivesTheClient) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  const auto script =
      std::filesystem::path(KIV_FIXTURES).parent_path().parent_path() / "tools" / "kiv-control";
  ASSERT_TRUE(std::filesystem::exists(script)) << script;
  const std::string command =
      "python3 " + script.string() + " --port " + std::to_string(port) +
      " '[\"dev\"]' '[\"core\", \"state\"]' '[\"edit\", \"e0\", \"Name\", \"x\"]' 2>&1; echo EXIT $?";
  // The script runs beside the frames that answer it.
  auto out = std::async(std::launch::async, [command] {
    std::string text;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
      ::pclose(p);
    }
    return text;
  });
  ASSERT_TRUE(frames_until([&] { return out.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                           std::chrono::seconds(20)));
  const std::string text = out.get();
  std::vector<json> answers;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    const json j = json::parse(text.substr(at, nl - at), nullptr, false);
    if (!j.is_discarded() && j.is_object()) answers.push_back(j);
  }
  ASSERT_EQ(answers.size(), 3u) << text;
  EXPECT_EQ(answers[0]["r"]["edit"], "yes") << text;
  EXPECT_EQ(answers[1]["r"]["you"], main()->you) << text;
  EXPECT_EQ(answers[2]["ok"], false) << text;
  EXPECT_NE(text.find("EXIT 1"), std::string::npos) << "a failed step shows in the exit status: " << text;
}

}  // namespace
}  // namespace kiv
