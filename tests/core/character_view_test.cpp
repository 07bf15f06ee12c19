// The character preview headless, opened from the player list: waiting for a character that has
// not appeared, three snapshots of one that has, again after a respawn, no "Report" without a hub
// or on the own row, a second press doing nothing, keys taken while open, and closing by itself
// when the player leaves.
#include "core/character_view.h"

#include <gtest/gtest.h>

#include "assets.h"
#include "core/people.h"
#include "core/settings.h"
#include "core/ui.h"
#include "core/voice.h"
#include "ent.h"
#include "keys.h"
#include "main_node.h"
#include "platform/button.h"
#include "platform/label.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/slider.h"
#include "platform/ui_event.h"
#include "scene/avatar.h"
#include "scene/part_mesh.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

MeshId box_mesh(RenderServer& rs) {
  MeshArrays a;
  a.positions = {{-1, 0, -0.5f}, {1, 0, -0.5f}, {1, 2, 0.5f}};
  a.normals = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
  a.indices = {0, 1, 2};
  return rs.mesh_create(std::move(a));
}

class CharacterViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::headless_ui();
    Settings::reset();
    test::fit_insets(1280, 720);
    was_ = Assets::render;
    Assets::render = &rs;
    main.hello = true;
    main.you = 1;
    main.players = {{1, 0, 0, "Huda", std::nullopt, 100}, {2, 0, 0, "Bo", std::nullopt, 100}};
    ui = tree.root()->add<UI>();
    main.ui = ui;
    ui->setup(&main);
    ui->joined();
    run(0.3);
  }
  void TearDown() override {
    main.ui = nullptr;
    Assets::render = was_;
    Insets::reset();
  }
  void run(double seconds) {
    for (double t = 0; t < seconds; t += 1.0 / 30) tree.frame(1.0 / 30);
  }
  // A drawn character for a player: an avatar with one mesh.
  void spawn(int player, int ent) {
    auto e = std::make_shared<Ent>();
    e->id = ent;
    e->kind = "char";
    auto* a = tree.root()->add<Avatar>();
    auto* m = a->add<PartMesh>(&rs, "Torso");
    m->set_mesh(mesh);
    e->node = a;
    main.ents[ent] = e;
    for (auto& p : main.players)
      if (p.id == player) p.char_ = ent;
  }

  RenderServer rs{std::make_unique<NullBackend>()};
  MeshId mesh = box_mesh(rs);
  Main main{{}};
  SceneTree tree;
  UI* ui = nullptr;
  RenderServer* was_ = nullptr;
};

TEST_F(CharacterViewTest, WaitsForTheCharacterThenSnapshotsItThreeTimes) {
  People* list = ui->people;
  list->choose(2);
  CharacterView* v = list->preview;
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(ui->preview(), v);
  EXPECT_TRUE(ui->blocking());
  EXPECT_EQ(v->title->text, "Bo");
  EXPECT_EQ(v->hint->text, "Waiting for character…");
  EXPECT_FALSE(v->image->visible());
  EXPECT_FALSE(v->report_button->visible());  // no hub
  // A second row press does nothing while the preview is open.
  list->choose(1);
  EXPECT_EQ(list->preview, v);

  spawn(2, 20);
  run(0.5);
  EXPECT_TRUE(v->image->visible());
  EXPECT_EQ(v->hint->text, "Drag to turn");
  EXPECT_EQ(v->copies, 1);
  EXPECT_GE(v->tries, 1);  // seen within 0.4 s, then again 0.4 s and 1.9 s after that
  run(2.0);
  EXPECT_EQ(v->tries, 3);
  const int renders = v->renders;
  run(3.0);
  EXPECT_EQ(v->tries, 3);
  EXPECT_EQ(v->renders, renders);  // nothing is drawn again while nothing changes

  // A respawn (a new character entity) is snapshotted again.
  spawn(2, 21);
  run(0.2);
  EXPECT_EQ(v->character, 21);
  EXPECT_EQ(v->tries, 1);

  // Turning by key renders once; every key is taken.
  const int before = v->renders;
  UiEvent right = UiEvent::key_press(0, Keys::RIGHT);
  EXPECT_TRUE(v->key(right));
  EXPECT_FLOAT_EQ(v->turn, CharacterView::TURN + CharacterView::KEY_TURN);
  EXPECT_EQ(v->renders, before + 1);
  EXPECT_TRUE(v->key(UiEvent::key_press(0, 4)));  // any other key: taken, nothing else

  // The player leaves: the preview closes by itself.
  main.players.pop_back();
  run(0.5);
  EXPECT_EQ(list->preview, nullptr);
  EXPECT_FALSE(ui->blocking());
}

TEST_F(CharacterViewTest, EscapeClosesAndTheOwnRowHasNoReport) {
  People* list = ui->people;
  list->choose(1);
  CharacterView* v = list->preview;
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(v->report_button->visible());
  EXPECT_TRUE(v->key(UiEvent::key_press(0, Keys::ESCAPE)));
  EXPECT_EQ(list->preview, nullptr);
  run(0.1);
  // The session ending closes a preview too.
  list->choose(2);
  ASSERT_NE(list->preview, nullptr);
  main.hello = false;
  run(0.5);
  EXPECT_EQ(list->preview, nullptr);
}

// Another player's voice has its controls in two places: the preview's mute button and volume
// slider, and the microphone on that player's row of the list.
TEST_F(CharacterViewTest, AnotherPlayersVoiceIsMutedAndTurnedDownFromThePreviewAndTheList) {
  People* list = ui->people;
  // Without voice chat there are no voice controls.
  list->choose(2);
  ASSERT_NE(list->preview, nullptr);
  EXPECT_FALSE(list->preview->voice_row->visible());
  list->preview->close();
  run(0.1);

  main.opt["voice"] = "off";  // no worker and no microphone in this test; the mutes still hold
  auto* voice = tree.root()->add<Voice>();
  voice->setup(&main);
  main.voice = voice;
  list->choose(2);
  CharacterView* v = list->preview;
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(v->voice_row->visible());
  EXPECT_EQ(v->mute->text, "Mute voice");
  EXPECT_FLOAT_EQ(v->volume->value(), 100);
  v->mute->clicked.emit();
  EXPECT_TRUE(voice->is_muted(2));
  EXPECT_EQ(v->mute->text, "Unmute voice");
  v->volume->set_value(50);
  EXPECT_DOUBLE_EQ(voice->volume_of(2), 0.5);
  v->volume->set_value(500);  // the slider stops at 200 %
  EXPECT_DOUBLE_EQ(voice->volume_of(2), 2.0);
  v->mute->clicked.emit();
  EXPECT_FALSE(voice->is_muted(2));
  v->close();
  run(0.1);
  // A preview opened again shows what was set.
  list->choose(2);
  ASSERT_NE(list->preview, nullptr);
  EXPECT_FLOAT_EQ(list->preview->volume->value(), 200);
  list->preview->close();
  run(0.1);
  // The own preview has none.
  list->choose(1);
  ASSERT_NE(list->preview, nullptr);
  EXPECT_FALSE(list->preview->voice_row->visible());
  list->preview->close();
  run(0.1);

  // The list: under the pointer, another player's row shows a microphone; a press on it mutes
  // that player without opening the preview, and the crossed-out microphone stays.
  list->show_list(true);
  run(0.3);
  auto row_of = [&](int id) -> std::optional<Vec2> {
    // Rows are found by walking down from the header until row_at names the player.
    for (float y = 0; y < list->size().y; y += 2)
      for (float x : {30.0f}) {
        list->gui_input(UiEvent::motion({x, y}), {x, y});
        if (list->over == id) return Vec2{x, y};
      }
    return std::nullopt;
  };
  auto at = row_of(2);
  ASSERT_TRUE(at);
  EXPECT_EQ(list->mics().size(), 1u) << "only the other player's row";
  auto mic_centre = [&](int id) -> std::optional<Vec2> {
    for (const auto& [who, r] : list->mics())
      if (who == id) return Vec2{r.x + r.w / 2, r.y + r.h / 2};
    return std::nullopt;
  };
  auto mic = mic_centre(2);
  ASSERT_TRUE(mic);
  list->gui_input(UiEvent::motion(*mic), *mic);
  list->gui_input(UiEvent::press(*mic), *mic);
  list->gui_input(UiEvent::release(*mic), *mic);
  EXPECT_TRUE(voice->is_muted(2));
  EXPECT_EQ(list->preview, nullptr);
  // The pointer leaves: the muted player's microphone still shows.
  list->cancel_press();
  ASSERT_TRUE(mic_centre(2));
  // Again: the voice comes back. A press elsewhere on the row opens the preview.
  list->gui_input(UiEvent::motion(*mic), *mic);
  list->gui_input(UiEvent::press(*mic), *mic);
  list->gui_input(UiEvent::release(*mic), *mic);
  EXPECT_FALSE(voice->is_muted(2));
  list->gui_input(UiEvent::press(*at), *at);
  list->gui_input(UiEvent::release(*at), *at);
  EXPECT_NE(list->preview, nullptr);
  main.voice = nullptr;
}

TEST_F(CharacterViewTest, EachMeshIsCopiedWithTheMaterialAndParametersItIsDrawnWith) {
  // A body of several surfaces is several meshes, each with its own material: a torso with the
  // skin colour, a hat under a holder with a tinted part look, a limb whose drawn material was
  // swapped on the render instance itself, and a hidden mesh left out.
  const MaterialId skin = rs.material_create(), hat = rs.material_create(), swapped = rs.material_create(),
                   hidden = rs.material_create();
  auto e = std::make_shared<Ent>();
  e->id = 30;
  e->kind = "char";
  auto* a = tree.root()->add<Avatar>();
  auto* torso = a->add<PartMesh>(&rs, "Torso");
  torso->set_mesh(mesh);
  torso->set_material(skin);
  torso->set_param("skin", Float4{0.8f, 0.6f, 0.5f, 1});
  auto* holder = a->add<Node3D>();
  holder->set_name("Hat");
  auto* brim = holder->add<PartMesh>(&rs, "Brim");
  brim->set_mesh(mesh);
  brim->set_material(hat);
  brim->set_param("tint", Float4{0.1f, 0.2f, 0.9f, 1});
  auto* arm = a->add<PartMesh>(&rs, "Arm");
  arm->set_mesh(mesh);
  arm->set_material(skin);
  rs.instance_set_material(arm->instance(), swapped);
  auto* ghost = a->add<PartMesh>(&rs, "Ghost");
  ghost->set_mesh(mesh);
  ghost->set_material(hidden);
  ghost->set_visible(false);
  e->node = a;
  main.ents[30] = e;
  main.players[1].char_ = 30;

  ui->people->choose(2);
  CharacterView* v = ui->people->preview;
  ASSERT_NE(v, nullptr);
  run(0.2);
  ASSERT_EQ(v->copies, 3);
  std::vector<MaterialId> mats;
  std::vector<ShaderValue> skins, tints;
  for (std::size_t i = 0; i < v->model()->child_count(); ++i) {
    auto* c = dynamic_cast<const PartMesh*>(v->model()->child(i));
    ASSERT_NE(c, nullptr);
    const InstanceRecord* drawn = rs.instance(c->instance());
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->mesh, mesh);
    mats.push_back(drawn->material);
    skins.push_back(rs.instance_param(c->instance(), "skin"));
    tints.push_back(rs.instance_param(c->instance(), "tint"));
  }
  EXPECT_EQ(mats, (std::vector<MaterialId>{skin, hat, swapped}));
  EXPECT_EQ(skins[0], ShaderValue(Float4{0.8f, 0.6f, 0.5f, 1}));
  EXPECT_EQ(tints[1], ShaderValue(Float4{0.1f, 0.2f, 0.9f, 1}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(tints[0]));
}

}  // namespace
}  // namespace kiv
