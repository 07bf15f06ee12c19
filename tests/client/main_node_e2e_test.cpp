#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "core/ui.h"
#include "dev/dev_host.h"
#include "launch/account.h"
#include "launch/launch.h"
#include "main_node.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/render_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/tree_.h"
#include "store.h"
#include "support/test_server.h"
#include "world/world.h"

namespace kiv {
namespace {

Main* start(SceneTree& tree, std::vector<std::string> args) {
  tree.set_scene([args] { return std::make_unique<Main>(args); });
  return static_cast<Main*>(tree.scene());
}

// Frames until `done`, for at most `max_ms` of wall time.
bool frames_until(SceneTree& tree, const std::function<bool()>& done, int max_ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  while (!done() && std::chrono::steady_clock::now() < end) {
    Loop::wait(std::chrono::milliseconds(5));
    tree.frame(0.005);
  }
  return done();
}

// The test process's store, emptied: the next start finds nothing cached.
std::filesystem::path cold_store() {
  std::error_code ec;
  std::filesystem::remove_all(Files::user_dir() / "store", ec);
  std::filesystem::remove(Files::user_dir() / "store.json", ec);
  return Files::user_dir() / "store";
}

HttpResponse ask(const TestServer& server, const std::string& path, std::string post = {}) {
  HttpRequest req;
  req.url = server.url() + path;
  if (!post.empty()) {
    req.method = HttpMethod::post;
    req.headers = {{"Content-Type", "application/json"}};
    req.body = std::move(post);
  }
  req.timeout_ms = 5000;
  return Http::perform(req);
}

TEST(MainStartup, CreatesEveryPartInOrder) {
  SceneTree tree;
  Main* m = start(tree, {"--server", "http://127.0.0.1:1"});
  ASSERT_NE(m, nullptr);
  std::vector<std::string> names;
  for (auto& c : m->children()) names.push_back(c->name());
  std::vector<std::string> want = {"World", "Tree",     "Camera", "UI",    "Voice",
                                   "Crash", "PerfSnap", "Report", "FKeys", "Pad"};
  EXPECT_EQ(names, want);
  // The developer host is kept for the whole run, beside the scene rather than in it.
  ASSERT_NE(m->dev, nullptr);
  EXPECT_EQ(m->dev->parent(), tree.root());
  EXPECT_TRUE(m->dev->keep_on_reload);
  EXPECT_EQ(m->dev->main, m);
  // The account layer is made before the interface and shows over the start screen.
  ASSERT_NE(m->account, nullptr);
  EXPECT_EQ(m->account->parent(), static_cast<Node*>(m->ui->start));
  EXPECT_EQ(m->dm->world, m->world);
  EXPECT_EQ(m->cam->position(), (Vec3{60, 45, 80}));
  EXPECT_EQ(m->vm, nullptr);  // no `vm` option
  tree.frame(0.016);
  EXPECT_EQ(m->child(m->child_count() - 1)->name(), "FKeys");  // the filter keeps itself last
  EXPECT_FALSE(m->live);
  EXPECT_EQ(m->best, 1e9);
}

TEST(MainStartup, FetchGivesTheBodyOnlyOn200) {
  TestServer server;
  ASSERT_TRUE(server.started());
  SceneTree tree;
  Main* m = start(tree, {"--server", server.url()});
  std::optional<std::string> status, missing = std::string("sentinel");
  bool done = false;
  spawn(
      [](Main* m, std::optional<std::string>* status, std::optional<std::string>* missing,
         bool* done) -> Task<void> {
        *status = co_await m->fetch("/status");
        *missing = co_await m->fetch("/no-such-file");
        *done = true;
      }(m, &status, &missing, &done),
      m);
  ASSERT_TRUE(frames_until(tree, [&] { return done; }));
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->find("\"version\""), std::string::npos);
  EXPECT_FALSE(missing.has_value());  // a 404 gives none, not the error page
}

// How many times the server was asked for the file of this id.
int asked_times(TestServer& server, const std::string& id) {
  auto j = nlohmann::json::parse(ask(server, "/test/files/asked?key=" + id).body, nullptr, false);
  return j.is_object() ? j.value("times", -1) : -1;
}

// A join at once asks for the status, the file list and the map files before the first frame,
// on a thread of its own, so none of it waits for the renderer to come up; the join then takes
// them without asking again.
TEST(MainStartup, AJoinAtOnceFetchesTheListAndTheMapBeforeTheFirstFrame) {
  cold_store();
  TestServer server;
  ASSERT_TRUE(server.started());
  SceneTree tree;
  Main* m = start(tree, {"--server", server.url(), "--auto"});
  ASSERT_TRUE(server.wait_line("files 1"));  // the list
  ASSERT_TRUE(server.wait_line("files 3"));  // the map head, the map rows and the car list
  ASSERT_TRUE(frames_until(tree, [&] { return m->live; }));
  EXPECT_TRUE(m->ui->last_error.empty());
  EXPECT_TRUE(Store::missing.empty());
  // Nothing of the list or the map went over the store's lines again: each was asked for once,
  // however the other files the session fetches were gathered into requests.
  EXPECT_EQ(asked_times(server, Store::version), 1) << "the list";
  for (const char* name : HeadStart::MAP_FILES)
    EXPECT_EQ(asked_times(server, Store::hashes(name).front()), 1) << name;
  EXPECT_TRUE(Store::has("data/world.bin"));
}

// A start on a warm store asks the server for its status and nothing else before the hello: the
// list and the map files are read from the store.
TEST(MainStartup, AWarmStoreLeavesTheHeadStartOnlyTheStatus) {
  cold_store();
  TestServer server;
  ASSERT_TRUE(server.started());
  {
    SceneTree tree;
    Main* m = start(tree, {"--server", server.url(), "--auto"});
    ASSERT_TRUE(frames_until(
        tree, [&] { return m->live; }, 15000));
  }  // the store writes what it holds as it stops
  // The list and the map files, as the first run asked for them.
  std::vector<std::string> ids = {Store::version};
  for (const char* name : HeadStart::MAP_FILES) ids.push_back(Store::hashes(name).front());
  auto times = [&](const std::string& id) { return asked_times(server, id); };
  for (const auto& id : ids) ASSERT_EQ(times(id), 1) << id;
  SceneTree tree;
  Main* m = start(tree, {"--server", server.url(), "--auto"});
  ASSERT_TRUE(frames_until(
      tree, [&] { return m->live; }, 15000));
  for (const auto& id : ids) EXPECT_EQ(times(id), 1) << "asked again: " << id;
  EXPECT_TRUE(m->ui->last_error.empty());
}

// The head start hands each file to the store as it comes: while the map's answer is still on
// its way (held open for 4 s after its first bytes), the list is already in the store's folder.
TEST(MainStartup, TheHeadStartKeepsTheListWhileTheMapIsStillComing) {
  const auto store = cold_store();
  TestServer server;
  ASSERT_TRUE(server.started());
  auto status = nlohmann::json::parse(ask(server, "/status").body, nullptr, false);
  ASSERT_TRUE(status.is_object());
  const std::string version = status.value("files", "");
  ASSERT_FALSE(version.empty());
  // The list's answer goes whole; the map's stops after its first bytes and hangs.
  ASSERT_EQ(ask(server, "/test/files/cut?at=100&ms=4000&times=1&skip=1").status, 200);
  SceneTree tree;
  Main* m = start(tree, {"--server", server.url(), "--auto"});
  EXPECT_TRUE(frames_until(
      tree, [&] { return std::filesystem::exists(store / version); }, 3000))
      << "the list was not kept while the map was coming";
  EXPECT_FALSE(m->live);
  // Once the map's answer breaks off, the join fetches what it lacks through the store.
  ASSERT_TRUE(frames_until(
      tree, [&] { return m->live; }, 20000))
      << m->ui->last_error;
  EXPECT_TRUE(m->ui->last_error.empty());
}

// A status that never comes (the server hangs up after 3 s) is waited for once: the head
// start's wait is the join's, not the first of two.
TEST(MainStartup, AStalledStatusIsWaitedForOnce) {
  TestServer server;
  ASSERT_TRUE(server.started());
  ASSERT_EQ(ask(server, "/test/status/stall?ms=3000&times=-1").status, 200);
  SceneTree tree;
  auto t0 = std::chrono::steady_clock::now();
  Main* m = start(tree, {"--server", server.url(), "--auto"});
  ASSERT_TRUE(frames_until(
      tree, [&] { return !m->ui->last_error.empty(); }, 15000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(5500));
  EXPECT_NE(m->ui->last_error.find(server.url()), std::string::npos) << m->ui->last_error;
  EXPECT_FALSE(m->joining);
  ask(server, "/test/status/stall?times=0");
}

// An answer to the head start holds the records asked for and nothing more: each of its two
// answers going on with 256 MiB of zero bytes is ended right after its records, which are kept.
TEST(MainStartup, AHeadStartAnswerThatGoesOnPastItsRecordsIsEndedThere) {
  cold_store();
  TestServer server;
  ASSERT_TRUE(server.started());
  std::vector<std::string> warnings;
  int hook = log::add_hook([&](log::Level, std::string_view l) {
    if (l.starts_with("DOWNLOAD") && l.find("went on past") != std::string_view::npos)
      warnings.emplace_back(l);
  });
  ASSERT_EQ(ask(server, "/test/files/tail?bytes=268435456&times=2").status, 200);
  SceneTree tree;
  Main* m = start(tree, {"--server", server.url(), "--auto"});
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(server.wait_line("tail ", std::chrono::seconds(20)));
  ASSERT_TRUE(frames_until(
      tree, [&] { return m->live; }, 15000))
      << m->ui->last_error;
  log::remove_hook(hook);
  for (const auto& line : server.lines())
    if (line.starts_with("tail ")) {
      ASSERT_TRUE(line.starts_with("tail ended after ")) << line;
      EXPECT_LT(std::stoll(line.substr(17)), std::int64_t{32} << 20) << line;
    }
  ASSERT_EQ(warnings.size(), 2u);
  for (const char* name : HeadStart::MAP_FILES) EXPECT_TRUE(Store::has(name)) << name;
}

TEST(MainStartup, AutoJoinOfADeadServerReportsIt) {
  SceneTree tree;
  Main* m = start(tree, {"--server", "http://127.0.0.1:1", "--auto"});
  ASSERT_TRUE(frames_until(tree, [&] { return !m->ui->last_error.empty(); }));
  EXPECT_NE(m->ui->last_error.find("127.0.0.1:1"), std::string::npos);
}

// A status answer past its cap (on the wire or unpacked) ends the join as "No server at" with
// the reason in the log, and soon: the client never holds more than the cap.
TEST(MainStartup, AStatusPastItsCapIsNoServer) {
  TestServer server;
  ASSERT_TRUE(server.started());
  std::vector<std::string> warnings;
  int hook = log::add_hook([&](log::Level, std::string_view l) {
    if (l.starts_with("JOIN /status")) warnings.emplace_back(l);
  });
  for (std::string kind : {"bomb&bytes=67108864", "endless&bytes=0", "deep&bytes=100000"}) {
    HttpRequest set;
    set.url = server.url() + "/test/flood/status?kind=" + kind;
    ASSERT_EQ(Http::perform(set).status, 200);
    warnings.clear();
    SceneTree tree;
    Main* m = start(tree, {"--server", server.url(), "--auto"});
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(frames_until(tree, [&] { return !m->ui->last_error.empty(); })) << kind;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << kind;
    EXPECT_NE(m->ui->last_error.find(server.url()), std::string::npos) << m->ui->last_error;
    EXPECT_FALSE(m->live);
    if (kind.starts_with("deep")) continue;  // a whole answer, refused by the JSON reader
    ASSERT_EQ(warnings.size(), 1u) << kind;
    EXPECT_NE(warnings[0].find(kind.starts_with("bomb") ? "unpacks to more than 1048576 bytes"
                                                        : "larger than 1048576 bytes"),
              std::string::npos)
        << warnings[0];
  }
  log::remove_hook(hook);
}

TEST(MainFrame, EngineNotificationsPhysicsSwitchAndDiagnostics) {
  SceneTree tree;
  Main* m = start(tree, {"--server", "http://127.0.0.1:1"});
  // Going to the background and back: the return after waking counts from then.
  Engine::background(true);
  EXPECT_FALSE(m->awake);
  EXPECT_FALSE(m->here);
  EXPECT_EQ(m->woke, 0);
  Engine::background(false);
  EXPECT_TRUE(m->awake);
  EXPECT_GT(m->woke, 0);

  // The engine's own physics runs on one physics tick in 60, also before any session.
  int on = 0, ticks = 0;
  for (int i = 0; i < 150; ++i) {
    tree.frame(1.0 / 60);
    ticks = int(tree.physics_frames());
    if (tree.physics_active()) {
      ++on;
      EXPECT_EQ(tree.physics_frames() % 60, 0);
    }
  }
  EXPECT_EQ(on, ticks / 60);

  // Diagnostics answer what the renderer measures, not fixed values.
  RenderServer* rs = Engine::render();
  ASSERT_NE(rs, nullptr);
  rs->viewport_set_render_scale(rs->main_viewport(), 0.77f);
  nlohmann::json info = m->info();
  EXPECT_DOUBLE_EQ(info["scale"].get<double>(), 0.77);
  EXPECT_DOUBLE_EQ(info["gpu"].get<double>(), std::round(rs->backend().gpu_ms() * 10) / 10);
  // The settings' record: the quality text, the frame cap in force and the five buses, and no
  // made-up figures for what the quality levels do not keep yet.
  EXPECT_EQ(info["gfx"]["quality"], "auto");
  EXPECT_EQ(info["gfx"]["limit"].get<double>(), Engine::frame_cap());
  EXPECT_EQ(info["gfx"]["db"].size(), 5u);
  EXPECT_FALSE(info["gfx"].contains("msaa"));
  rs->viewport_set_render_scale(rs->main_viewport(), 1.0f);
}

}  // namespace
}  // namespace kiv
