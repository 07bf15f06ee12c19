// The profile page and the help overlay drawn offscreen through Mesa, with the whole client signed
// in at the test hub: the profile's round faces and its scrolling device list, and the help
// overlay on a small screen (stacked columns, short tabs) and a wide one (columns side by side).
// The frames go to gpu-shots/ in the build folder, to be looked at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/insets.h"
#include "core/words.h"
#include "launch/account.h"
#include "launch/beta.h"
#include "launch/launch_help.h"
#include "launch/profile.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/canvas_gl.h"
#include "platform/config_file.h"
#include "platform/control_tree.h"
#include "platform/files.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "platform/label.h"
#include "platform/opener.h"
#include "platform/scroll_container.h"
#include "platform/tcp_listener.h"
#include "platform/text_field.h"
#include "support/gpu_shots.h"
#include "support/headless_ui.h"
#include "support/account_client.h"
#include "support/joined_client.h"
#include "support/test_hub.h"

namespace kiv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

Task<void> open_profile(Account* account, std::string address) { co_await account->open(address); }

class AccountGpu : public AccountClient {
 protected:
  void TearDown() override {
    Insets::reset();
    AccountClient::TearDown();
  }
  Control* at(const std::string& path) { return find<Control>(path); }
  // Lays the interface out at the size, draws it and writes the frame.
  std::vector<std::uint8_t> shot(GlContext& ctx, int w, int h, const char* name) {
    test::fit_insets(w, h);
    ctx.resize(w, h);
    frames_for(150ms);  // the interface lays itself out for the new size
    ControlTree::layout(main()->ui, {float(w), float(h)});
    ControlTree::layout(main()->ui, {float(w), float(h)});
    Canvas canvas;
    ControlTree::draw(main()->ui, canvas);
    CanvasGl gl;
    EXPECT_TRUE(gl.draw(canvas, w, h, 1));
    auto px = ctx.read_rgba();
    std::error_code ec;
    std::filesystem::create_directories(test::shots_dir(), ec);
    auto png = ImageCodec::encode_png(Image{w, h, 4, px});
    std::ofstream(test::shots_dir() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return px;
  }
};

std::array<int, 3> pixel(const std::vector<std::uint8_t>& px, int w, Vec2 at) {
  const std::uint8_t* p = px.data() + (std::size_t(at.y) * w + std::size_t(at.x)) * 4;
  return {p[0], p[1], p[2]};
}

TEST_F(AccountGpu, TheProfileAndTheHelpOverlayAtTwoScreenSizes) {
  auto ctx = GlContext::offscreen(960, 540);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  TestHub hub(TestHub::with_branches({"--approve"}));
  TestServer server({"--hub", hub.url()});
  hub.control("/test/hub/admin?name=Tess");
  ASSERT_TRUE(signed_in_idle(hub, server));
  // Four more computers signed in as Tess: five rows, more than the list's window holds.
  for (const char* device : {"Tess phone", "Tess laptop", "Office", "Tablet"}) {
    const std::string body = json{{"name", "Tess"}, {"roblox", "Tess"}, {"device", {{"name", device}}}}.dump();
    ASSERT_EQ(hub.control("/v1/claim", &body)["status"], 201);
  }
  Profile::faces().clear();
  test::fit_insets(960, 540);
  spawn(open_profile(account(), server.url()), account());
  const std::string page = "ProfileScroll/Profile/";
  ASSERT_TRUE(frames_until(
      [&] {
        auto* l = dynamic_cast<Label*>(at(page + "Person/Who/Name"));
        return l && l->text == "Tess";
      },
      10s));
  // Playing as somebody brings a second, small face with a picture.
  auto* as = dynamic_cast<TextField*>(at(page + "AdminCard/PlayAs"));
  ASSERT_TRUE(as);
  as->set_text("Builder");
  dynamic_cast<Button*>(at(page + "AdminCard/PlayAsGo"))->click();
  ASSERT_TRUE(frames_until([&] { return Profile::faces().count(2000) > 0; }, 10s));
  frames_for(200ms);

  auto px = shot(*ctx, 960, 540, "profile.png");
  // The page's window stays within the screen; the device list scrolls in 144 points.
  auto* scroll = dynamic_cast<ScrollContainer*>(at("ProfileScroll"));
  ASSERT_TRUE(scroll);
  EXPECT_LE(scroll->size().y, 540 - 120 + 0.5f);
  EXPECT_GE(scroll->size().y, 100);
  auto* devices = dynamic_cast<ScrollContainer*>(at(page + "DeviceScroll"));
  ASSERT_TRUE(devices);
  EXPECT_FLOAT_EQ(devices->size().y, 144);
  EXPECT_GT(devices->reach().y, 0);
  // The own face (no picture: the hub's answer is a redirect, not followed) is a dark grey disc:
  // grey beside its centre, not at its corner.
  auto* face = at(page + "Person/Face");
  ASSERT_TRUE(face);
  const Rect2 f = face->global_rect();
  const auto disc = pixel(px, 960, {f.x + 6, f.y + f.h / 2});
  EXPECT_NEAR(disc[0], 0x3a, 3);
  EXPECT_NEAR(disc[1], 0x3d, 3);
  EXPECT_NEAR(disc[2], 0x46, 3);
  const auto corner = pixel(px, 960, {f.x + 1, f.y + 1});
  EXPECT_GT(std::abs(corner[0] - 0x3a) + std::abs(corner[1] - 0x3d) + std::abs(corner[2] - 0x46), 12)
      << corner[0] << " " << corner[1] << " " << corner[2];
  // The person icon's strokes cross the disc's middle column: lighter than the disc.
  int lightest = 0;
  for (float y = f.y + f.h * 0.2f; y < f.y + f.h * 0.8f; ++y) {
    const auto p = pixel(px, 960, {f.x + f.w / 2, y});
    lightest = std::max(lightest, p[0] + p[1] + p[2]);
  }
  EXPECT_GT(lightest, disc[0] + disc[1] + disc[2] + 60);

  // The help overlay, first on a small screen.
  dynamic_cast<Button*>(at("Back"))->click();
  ASSERT_TRUE(frames_until([&] { return account()->state.empty(); }, 5s));
  Launch* start = main()->ui->start;
  auto* topic = dynamic_cast<Button*>(start->front->find("Tail/Topic0"));
  ASSERT_TRUE(topic);
  shot(*ctx, 960, 540, "start_topics.png");
  topic->click();
  LauncherHelp* help = nullptr;
  ASSERT_TRUE(frames_until([&] { return (help = dynamic_cast<LauncherHelp*>(start->Node::find("LauncherHelp"))); },
                           5s));
  shot(*ctx, 960, 540, "help_small.png");
  auto* intro = dynamic_cast<Control*>(help->find("Card/Column/HelpScroll/Columns/Intro"));
  auto* questions = dynamic_cast<Control*>(help->find("Card/Column/HelpScroll/Columns/Questions"));
  ASSERT_TRUE(intro && questions);
  EXPECT_TRUE(help->small);
  EXPECT_EQ(help->tabs[1]->text, "Roblox");
  EXPECT_GE(questions->global_rect().y, intro->global_rect().y + intro->global_rect().h - 0.5f);
  EXPECT_EQ(help->find("Card")->name(), "Card");

  // Then wide: side by side, the full captions.
  shot(*ctx, 1400, 800, "help_wide.png");
  EXPECT_FALSE(help->small);
  EXPECT_EQ(help->tabs[1]->text, help->pages[1].tab);
  EXPECT_GE(questions->global_rect().x, intro->global_rect().x + intro->global_rect().w);
  EXPECT_NEAR(questions->global_rect().w / intro->global_rect().w, 1.55f, 0.02f);
  // On a low wide screen the longest page scrolls; the intro stays in view meanwhile.
  help->select_page(2);
  shot(*ctx, 1400, 540, "help_low.png");
  ASSERT_FALSE(help->small);
  auto* pages = dynamic_cast<ScrollContainer*>(help->find("Card/Column/HelpScroll"));
  ASSERT_TRUE(pages);
  ASSERT_GT(pages->reach().y, 0);
  const float intro_y = intro->global_rect().y, questions_y = questions->global_rect().y;
  pages->set_scroll({0, pages->reach().y});
  ControlTree::layout(main()->ui, {1400, 540});
  EXPECT_NEAR(intro->global_rect().y, intro_y, 0.5f);
  EXPECT_LT(questions->global_rect().y, questions_y - 1);
  shot(*ctx, 1400, 540, "help_low_scrolled.png");
  // Every paragraph is as tall as its text at its width, so none runs into the next.
  for (auto* column : {intro, questions})
    for (auto& row : column->children())
      if (auto* l = dynamic_cast<Label*>(row.get()); l && l->wrap) {
        EXPECT_GE(l->size().y, l->lay(l->size().x).size().y - 0.5f) << l->text;
      }

  // The branch list: a card fitted to the screen, its rows in a window of their own.
  EXPECT_TRUE(help->key(41));
  ASSERT_TRUE(frames_until([&] { return !start->help_open(); }, 5s));
  auto* entry = dynamic_cast<Button*>(start->front->find("Tail/Branches"));
  ASSERT_TRUE(entry && entry->visible());
  entry->click();
  Control* list = nullptr;
  ASSERT_TRUE(frames_until(
      [&] {
        list = dynamic_cast<Control*>(start->Node::find("Branches/Card/Column/Rows/List"));
        return list && list->child_count() == 2;
      },
      10s));
  shot(*ctx, 960, 540, "branches.png");
  auto* card = dynamic_cast<Control*>(start->Node::find("Branches/Card"));
  ASSERT_TRUE(card);
  const Rect2 c = card->global_rect();
  EXPECT_NEAR(c.w, 620, 1);
  EXPECT_NEAR(c.x + c.w / 2, 480, 1);
  EXPECT_NEAR(c.y + c.h / 2, 270, 1);
  shot(*ctx, 500, 540, "branches_narrow.png");
  // The safe area's width less 24 (in logical points: a narrow window is drawn at a smaller density).
  EXPECT_NEAR(card->global_rect().w, Insets::device().w - 24, 1);
  EXPECT_LT(card->global_rect().w, 600);
}

TEST_F(AccountGpu, TheStatsToggleSitsInTheSidePanelAndLightsUpWhenOn) {
  auto ctx = GlContext::offscreen(960, 540);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  TestHub hub({"--approve"});
  TestServer server({"--hub", hub.url()});
  hub.control("/test/hub/admin?name=Tess");
  ASSERT_TRUE(signed_in_idle(hub, server));
  Launch* start = main()->ui->start;
  auto* toggle = dynamic_cast<Button*>(start->front->find("Tail/StatsOnJoin"));
  ASSERT_TRUE(toggle);
  ASSERT_TRUE(frames_until([&] { return toggle->visible(); }, 10s));
  auto off = shot(*ctx, 960, 540, "stats_off.png");
  const Rect2 t = toggle->global_rect();
  auto* words = dynamic_cast<Control*>(toggle->find("Inside/Words"));
  auto* state = dynamic_cast<Label*>(toggle->find("Inside/State"));
  auto* side = dynamic_cast<Control*>(start->front->find("Side"));
  ASSERT_TRUE(words && state && side);
  // Within the side panel, its two lines and its state side by side and inside it.
  EXPECT_LE(t.x + t.w, side->global_rect().x + side->global_rect().w + 0.5f);
  const Rect2 w = words->global_rect(), s = state->global_rect();
  EXPECT_LE(w.x + w.w, s.x + 0.5f);
  EXPECT_GE(w.y, t.y - 0.5f);
  EXPECT_LE(w.y + w.h, t.y + t.h + 0.5f);
  EXPECT_LE(s.x + s.w, t.x + t.w + 0.5f);
  EXPECT_GE(w.h, words->min_size().y - 0.5f);
  // The entries above and below do not run into it.
  auto* dev = dynamic_cast<Control*>(start->front->find("Tail/Branches"));
  auto* quit = dynamic_cast<Control*>(start->front->find("Tail/Quit"));
  ASSERT_TRUE(dev && quit);
  EXPECT_LE(dev->global_rect().y + dev->global_rect().h, t.y + 0.5f);
  EXPECT_GE(quit->global_rect().y, t.y + t.h - 0.5f);

  toggle->click();
  ASSERT_EQ(state->text, "On");
  auto on = shot(*ctx, 960, 540, "stats_on.png");
  // Highlighted: the fill behind it is lighter than when off.
  const Vec2 edge{t.x + t.w / 2, t.y + 2};
  const auto a = pixel(off, 960, edge), b = pixel(on, 960, edge);
  EXPECT_GT(b[0] + b[1] + b[2], a[0] + a[1] + a[2] + 6) << a[0] << " " << b[0];

  // In Russian, whose caption is longer, it still keeps within the side panel.
  Words::use("ru");
  ASSERT_EQ(Words::lang, "ru");
  shot(*ctx, 960, 540, "stats_on_ru.png");
  Words::use("en");
  EXPECT_LE(toggle->global_rect().x + toggle->global_rect().w, side->global_rect().x + side->global_rect().w + 0.5f);
  EXPECT_LE(state->global_rect().x + state->global_rect().w, toggle->global_rect().x + toggle->global_rect().w + 0.5f);
}

}  // namespace
}  // namespace kiv
