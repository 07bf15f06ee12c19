// The Explorer in a joined client against kiv-testserver: with full access, F3 opens it over the
// replicated tree and the map's groups, a search typed into its field finds a part, and a colour
// edited in its sheet reaches the server and comes back as the op that changes the part, and a
// click into the picture picks the part and marks its row, a ray through a hole in the part's
// drawn mesh is let through to what lies behind; without access the same edit is refused and
// nothing is sent.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/insets.h"
#include "dev/dev_host.h"
#include "dev/explorer.h"
#include "dev/field.h"
#include "dev/things.h"
#include "main_node.h"
#include "platform/camera.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "scene/part_mesh.h"
#include "scene/tree_.h"
#include "platform/ui_event.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

using nlohmann::json;
using Id = Things::Id;

constexpr Id BOARD = 6'000'010;  // a part directly inside the Workspace
constexpr int F3 = 60;

UiEvent f3() {
  UiEvent e;
  e.kind = UiEvent::Kind::key;
  e.device = UiEvent::Device::keyboard;
  e.physical = F3;
  e.pressed = true;
  return e;
}

class ExplorerE2e : public JoinedClient {
 protected:
  bool joined(const TestServer& server) {
    start(server);
    return frames_until([&] { return playing(main()); }, std::chrono::seconds(20));
  }
  Explorer* explorer() { return dynamic_cast<Explorer*>(main()->dev->make("explorer")); }
  bool listed(Explorer* x, Id id) { return std::find(x->rows.begin(), x->rows.end(), id) != x->rows.end(); }
  int line(Explorer* x, const std::string& name) {
    for (std::size_t i = 0; i < x->lines.size(); ++i)
      if (x->lines[i].name == name && x->lines[i].kind == "prop") return int(i);
    return -1;
  }
};

TEST_F(ExplorerE2e, ListsTheTreeFindsAPartAndAnEditComesBackAsAnOp) {
  TestServer server({"--dev", "t0ken", "--live", "40"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  DevHost* dev = main()->dev;
  ASSERT_TRUE(frames_until([&] { return main()->dm && main()->dm->get(BOARD); }));
  ASSERT_TRUE(dev->input(f3()));
  Explorer* x = explorer();
  ASSERT_NE(x, nullptr);
  ASSERT_TRUE(x->visible());
  ASSERT_TRUE(frames_until([&] { return dev->things && dev->things->ready; }, std::chrono::seconds(10)));
  // The Workspace opens by itself: the board stands in the tree; the map shows its kind groups.
  ASSERT_TRUE(frames_until([&] { return listed(x, BOARD); }));
  x->open_.insert(Things::WORLD);
  x->rebuild();
  const std::vector<Id> kinds = dev->things->kids(Things::WORLD);
  ASSERT_FALSE(kinds.empty());
  EXPECT_TRUE(listed(x, kinds[0]));
  EXPECT_EQ(x->row_at(int(std::find(x->rows.begin(), x->rows.end(), kinds[0]) - x->rows.begin())).cls,
            "Group");

  // A search typed into the field finds the board by its name; Enter selects it.
  const std::string name = dev->things->title(BOARD);
  x->search->grab_focus();
  x->search->type(name);
  ASSERT_TRUE(frames_until([&] { return x->found && !x->searching && listed(x, BOARD); }));
  x->search->submitted.emit(name);
  EXPECT_NE(dev->selected, 0);
  EXPECT_EQ(dev->selected, x->row_at(0).id);
  dev->select(BOARD);
  ASSERT_TRUE(frames_until([&] { return line(x, "Color") >= 0; }));

  // The colour edited in the sheet: the server's op brings the new value back.
  x->begin(line(x, "Color"));
  ASSERT_TRUE(x->editor->visible());
  x->commit("255, 0, 0");
  EXPECT_TRUE(server.wait_line("recv dev set"));
  ASSERT_TRUE(frames_until(
      [&] { return dev->things->show(dev->things->prop(BOARD, "Color")) == "255, 0, 0  #ff0000"; }));
  ASSERT_TRUE(frames_until([&] {
    return line(x, "Color") >= 0 &&
           x->lines[std::size_t(line(x, "Color"))].right.text == "255, 0, 0  #ff0000";
  }));
  // A double click on the value of a Bool property flips it at once.
  ASSERT_GE(line(x, "Anchored"), 0);
  const bool anchored = x->lines[std::size_t(line(x, "Anchored"))].value == true;
  x->sheet_click(line(x, "Anchored"), float(Explorer::VALUE_AT + 2) * DevType::cw, true);
  ASSERT_TRUE(frames_until(
      [&] { return (main()->dm->get(BOARD)->p.value("Anchored", !anchored) == true) != anchored; }));
  // The tag editor adds a tag, and "-" takes it off again.
  x->begin(-1, "+tag");
  x->commit("Shiny");
  ASSERT_TRUE(frames_until([&] { return x->tags == std::vector<std::string>{"Shiny"}; }));
  x->begin(-1, "+tag");
  x->commit("-Shiny");
  ASSERT_TRUE(frames_until([&] { return x->tags.empty(); }));
  // A new attribute is "name = value".
  x->begin(-1, "+att");
  x->commit("Score = 3");
  ASSERT_TRUE(frames_until([&] { return main()->dm->get(BOARD)->a.value("Score", 0) == 3; }));

  // A text the colour type cannot read sends nothing and says why.
  x->begin(line(x, "Color"));
  x->commit("reddish");
  EXPECT_EQ(dev->toast_text().rfind("Color: ", 0), 0u) << dev->toast_text();
}

TEST_F(ExplorerE2e, WithoutAccessTheSameEditIsRefusedAndNothingIsSent) {
  TestServer server({"--diagnostics", "--live", "40"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  DevHost* dev = main()->dev;
  ASSERT_TRUE(frames_until([&] { return main()->dm && main()->dm->get(BOARD); }));
  // The Explorer needs full access: F3 reaches the game and no panel opens.
  EXPECT_FALSE(dev->input(f3()));
  EXPECT_EQ(dev->open("explorer"), nullptr);
  // A request sent through the channel all the same is refused by the client.
  json reply;
  bool done = false;
  spawn(
      [](DevHost* d, json* out, bool* flag) -> Task<void> {
        auto job = d->ask(Things::set_request(BOARD, "Color", json::array({"c3", 1, 0, 0})));
        *out = co_await job;
        *flag = true;
      }(dev, &reply, &done),
      main());
  ASSERT_TRUE(frames_until([&] { return done; }));
  EXPECT_EQ(reply.value("why", ""), "Developer access required");
  frames_for(std::chrono::milliseconds(200));
  for (const std::string& l : server.lines()) EXPECT_EQ(l.rfind("recv dev set", 0), std::string::npos) << l;
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST_F(ExplorerE2e, AClickPicksAPartAndSelectsItsRow) {
  TestServer server({"--dev", "t0ken", "--live", "40"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  DevHost* dev = main()->dev;
  ASSERT_TRUE(frames_until([&] { return main()->dm && main()->dm->get(BOARD); }));
  Explorer* x = dynamic_cast<Explorer*>(dev->open("explorer"));
  ASSERT_NE(x, nullptr);
  ASSERT_TRUE(frames_until([&] { return dev->things && dev->things->ready; }, std::chrono::seconds(10)));
  // A ray at the board from in front of it picks the board.
  std::optional<Pick::Result> hit;
  ASSERT_TRUE(frames_until([&] {
    hit = dev->things->pick({0, 4, -20}, {0, 0, -1});
    return hit.has_value();
  }));
  EXPECT_EQ(hit->id, BOARD);
  EXPECT_NEAR(hit->at.z, -29.5f, 0.1f);

  // A click where the camera sees the board's centre selects it, and the tree marks its row.
  DevHost::unlocked = true;
  main()->mouse();
  Camera lens;
  lens.transform = main()->cam->global_transform();
  lens.fov = float(main()->rig.fov);
  const auto seen = lens.project({0, 4, -30}, {Insets::size.x, Insets::size.y});
  ASSERT_TRUE(seen) << "the board is behind the camera";
  const Vec2 point{seen->x, seen->y};
  const auto under = dev->pick_at(point);
  ASSERT_TRUE(under);
  EXPECT_TRUE(dev->input(UiEvent::press(point)));
  EXPECT_EQ(dev->selected, under->id);
  EXPECT_EQ(under->id, BOARD);
  x->tick(0.2);
  ASSERT_GE(x->tree->sel, 0);
  EXPECT_EQ(x->row_at(x->tree->sel).id, BOARD);
  // Picking off: the click is the game's.
  x->press("pick");
  EXPECT_FALSE(dev->input(UiEvent::press(point)));
  DevHost::unlocked = false;
}

TEST_F(ExplorerE2e, ARayThroughAHoleInThePartsMeshGoesOnToWhatLiesBehind) {
  TestServer server({"--dev", "t0ken", "--live", "40"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  DevHost* dev = main()->dev;
  ASSERT_TRUE(frames_until([&] { return main()->dm && main()->dm->get(BOARD) && main()->dm->get(BOARD)->node; }));
  ASSERT_NE(dev->open("explorer"), nullptr);
  ASSERT_TRUE(frames_until([&] { return dev->things && dev->things->ready; }, std::chrono::seconds(10)));
  // This client draws nothing, so the board (8 × 6 × 1 at 0, 4, −30) is given a drawn mesh here:
  // a frame of its size with the middle half of its face cut out. Its collision box stays whole.
  Tree_::N* board = main()->dm->get(BOARD);
  RenderServer rs(std::make_unique<NullBackend>());
  MeshArrays frame;
  auto quad = [&](float x0, float y0, float x1, float y1) {
    const auto base = std::uint32_t(frame.positions.size());
    frame.positions.insert(frame.positions.end(), {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}});
    frame.indices.insert(frame.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  };
  quad(-0.5f, 0.25f, 0.5f, 0.5f);
  quad(-0.5f, -0.5f, 0.5f, -0.25f);
  quad(-0.5f, -0.25f, -0.25f, 0.25f);
  quad(0.25f, -0.25f, 0.5f, 0.25f);
  PartMesh drawn(&rs);
  drawn.set_mesh(rs.mesh_create(std::move(frame)));
  Transform3D size;
  size.basis.rows[0] = {8, 0, 0};
  size.basis.rows[1] = {0, 6, 0};
  drawn.set_transform(board->node->global_transform() * size);
  board->mesh = &drawn;

  // Onto the frame's top strip: the board, where its mesh is, not where its box begins.
  auto onto = dev->things->pick({0, 6.5f, -20}, {0, 0, -1});
  ASSERT_TRUE(onto);
  EXPECT_EQ(onto->id, BOARD);
  EXPECT_NEAR(onto->at.z, -30, 0.1f);
  // Through the hole the box's collision hit is passed over, to whatever lies behind.
  const Vec3 down = Vec3{0, -0.6f, -10}.normalized();
  auto through = dev->things->pick({0, 4, -20}, down);
  EXPECT_TRUE(!through || through->id != BOARD) << "picked the board through its hole";
  if (through) EXPECT_GT(through->d, 10.5f) << "what was picked lies behind the board";
  // Without a drawn mesh to test, the same ray picks the board where its collision box begins.
  board->mesh = nullptr;
  auto whole = dev->things->pick({0, 4, -20}, down);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->id, BOARD);
  EXPECT_NEAR(whole->at.z, -29.5f, 0.1f);
}

}  // namespace
}  // namespace kiv
