// The inspection model in a joined client against kiv-testserver: with developer access it loads
// the server's developer files and lists the replicated tree and the map's groups; an edit of a
// part's colour reaches the server and comes back as the op that changes the part; without
// access the files and edits are refused, by the client and by the server alike.
#include <gtest/gtest.h>

#include <optional>

#include "dev/dev_host.h"
#include "dev/things.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

using nlohmann::json;
using Id = Things::Id;

constexpr Id CROWD = 7'000'000;  // the live place's crowd model
constexpr Id BOARD = 6'000'010;  // a part directly inside the Workspace

class ThingsE2e : public JoinedClient {
 protected:
  bool joined(const TestServer& server) {
    start(server);
    return frames_until([&] { return playing(main()); }, std::chrono::seconds(20));
  }
  // Opens the model and waits for it to be ready.
  bool opened() {
    spawn(things.open(*main()), main());
    return frames_until([&] { return things.ready; }, std::chrono::seconds(10));
  }
  std::shared_ptr<std::optional<json>> ask(json request) {
    auto out = std::make_shared<std::optional<json>>();
    spawn(
        [](DevHost* dev, json request, std::shared_ptr<std::optional<json>> out) -> Task<void> {
          *out = co_await dev->ask(std::move(request));
        }(main()->dev, std::move(request), out),
        main());
    return out;
  }
  json answer(json request) {
    auto a = ask(std::move(request));
    return frames_until([&] { return a->has_value(); }) ? **a : json();
  }
  Things things;
};

TEST_F(ThingsE2e, WithAccessTheModelListsTheTreeAndTheMapAndAnEditComesBackAsAnOp) {
  TestServer server({"--dev", "t0ken", "--live", "40"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  ASSERT_TRUE(frames_until([&] { return main()->dm && main()->dm->get(BOARD); }));
  ASSERT_TRUE(opened());
  EXPECT_TRUE(server.wait_line("recv http /dev/parts.bin bearer ok"));

  // The tree: the Workspace's children stand at the top, sorted by the explorer file's order.
  const std::vector<Id> roots = things.roots();
  EXPECT_NE(std::find(roots.begin(), roots.end(), CROWD), roots.end());
  EXPECT_EQ(things.title(CROWD), "Crowd");
  EXPECT_EQ(things.size(CROWD), 40u);
  EXPECT_EQ(things.resolve("Crowd"), CROWD);
  // The classes file gives the chain and types; the explorer file the categories.
  EXPECT_TRUE(things.class_("Part").chain.count("BasePart"));
  EXPECT_EQ(things.head("Part", "Size"), "Part");
  EXPECT_EQ(things.enum_items("Material").front(), "Plastic");

  // The map: the served town's rows, shown through kind and material groups.
  ASSERT_GT(things.parts, Things::FLAT_MOST);
  const std::vector<Id> kinds = things.kids(Things::WORLD);
  ASSERT_FALSE(kinds.empty());
  ASSERT_FALSE(things.kids(kinds[0]).empty());
  EXPECT_EQ(things.cls(kinds[0]), "Group");
  std::size_t rows = 0;
  for (Id k : kinds)
    for (Id m : things.kids(k)) rows += things.size(m);
  EXPECT_EQ(rows, std::size_t(things.parts));
  EXPECT_TRUE(things.box(Things::WORLD));

  // An edit of the part's colour: read from the editor's text, sent, answered, and applied when
  // the server's op comes back.
  auto colour = things.read("Color3", "255, 0, 0", things.prop(BOARD, "Color"));
  ASSERT_EQ(colour.index(), 0u);
  const json red = std::get<0>(colour);
  const json reply = answer(Things::set_request(BOARD, "Color", red));
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(reply["r"]["v"], red);
  ASSERT_TRUE(frames_until([&] { return things.prop(BOARD, "Color") == red; }));
  EXPECT_EQ(things.show(things.prop(BOARD, "Color")), "255, 0, 0  #ff0000");

  // Attributes, tags and deletion.
  EXPECT_EQ(answer(Things::att_request(BOARD, "Score", 3))["ok"], true);
  ASSERT_TRUE(frames_until([&] { return main()->dm->get(BOARD)->a.value("Score", 0) == 3; }));
  const json tagged = answer(Things::tag_request(BOARD, "Shiny", true));
  EXPECT_EQ(tagged["r"]["tags"], json::array({"Shiny"})) << tagged.dump();
  EXPECT_EQ(answer(Things::get_request(BOARD))["r"]["tags"], json::array({"Shiny"}));
  const json missing = answer(Things::set_request(424242, "Color", red));
  EXPECT_EQ(missing.value("ok", true), false);
  EXPECT_EQ(missing.value("why", ""), "No such instance");
  EXPECT_EQ(answer(Things::del_request(BOARD))["ok"], true);
  ASSERT_TRUE(frames_until([&] { return !things.exists(BOARD); }));
}

TEST_F(ThingsE2e, WithoutAccessTheFilesAndEditsAreRefused) {
  TestServer server({"--live", "40"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(server));
  ASSERT_TRUE(frames_until([&] { return main()->dm && main()->dm->get(BOARD); }));
  const json before = main()->dm->get(BOARD)->p.value("Color", json());
  ASSERT_TRUE(opened());
  EXPECT_TRUE(server.wait_line("recv http /dev/explorer.json bearer none"));
  // Nothing came: no classes, no categories, no map parts.
  EXPECT_EQ(things.parts, 0);
  EXPECT_TRUE(things.kids(Things::WORLD).empty());
  EXPECT_EQ(things.head("Part", "Size"), "Data");
  // The tree is read live all the same.
  EXPECT_EQ(things.title(CROWD), "Crowd");

  // The client does not send an edit without full access...
  const json refused = answer(Things::set_request(BOARD, "Color", json::array({"c3", 1, 0, 0})));
  EXPECT_EQ(refused.value("why", ""), "Developer access required");
  // ...and the server refuses one sent past the client's check.
  main()->say(
      json{{"t", "dev"}, {"n", 77}, {"do", "set"}, {"id", BOARD}, {"k", "Color"}, {"v", {"c3", 1, 0, 0}}});
  EXPECT_TRUE(server.wait_line("recv dev set"));
  frames_for(std::chrono::milliseconds(300));
  EXPECT_EQ(main()->dm->get(BOARD)->p.value("Color", json()), before);
}

}  // namespace
}  // namespace kiv
