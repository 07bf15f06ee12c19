// The HUD headless: notification cards and their queue, the top bar's groups, badges and health
// bar, the place's switches for built-in parts, the Studio notice, the status line, screenshot
// files, and the garage's cards and the car dash.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/menu.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/shop.h"
#include "core/topbar.h"
#include "core/ui.h"
#include "core/voice.h"
#include "core/words.h"
#include "main_node.h"
#include "platform/button.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/grid_container.h"
#include "platform/label.h"
#include "platform/scene_tree.h"
#include "platform/text_field.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

using nlohmann::json;

// Shared ground for the fixtures below. Settings, Look, Insets and Words hold static state, so
// each test starts from the headless look at 1280 by 720 and puts all four back at the end. A
// derived fixture calls this SetUp first, because its nodes need the look and the insets, and this
// TearDown last, because the frame run here disposes of the nodes it has queued.
struct HudTest : ::testing::Test {
  SceneTree tree;
  void SetUp() override {
    test::headless_ui();
    test::fit_insets(1280, 720);
  }
  void TearDown() override {
    // Nodes passed to queue_free live until a frame runs. This zero-length frame frees them while
    // the statics they were built on are still in place.
    tree.frame(0);
    Settings::reset();
    Look::reset();
    Insets::reset();
    Words::reset();
  }
};

// ---- Notifications ----

struct NotifyTest : HudTest {
  Notify* notes = nullptr;
  void SetUp() override {
    HudTest::SetUp();
    notes = tree.root()->add<Notify>();
  }
  void TearDown() override {
    // Queued before the base TearDown, whose frame then does the freeing; the other way round the
    // node would outlive the resets.
    notes->queue_free();
    HudTest::TearDown();
  }
  // A valid record. The duration is json rather than a number, so a test can pass another kind of
  // value.
  static json note(const std::string& title, json duration = 5) {
    return {{"Title", title}, {"Text", "t"}, {"Duration", duration}};
  }
  // Titles of the cards on show, oldest first; cards still waiting in the queue are not included.
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (auto* c : notes->cards) out.push_back(c->title->text);
    return out;
  }
  void frames(int n, double dt = 1.0 / 60) {
    for (int i = 0; i < n; ++i) tree.frame(dt);
  }
};

TEST_F(NotifyTest, MalformedRecordsAreRefusedAndShowNothing) {
  // The shapes refused are an array, a missing Text, a missing Title, a Title that is a number, a
  // Text that is null, and a bare string.
  for (const json& bad :
       {json::array({1}), json{{"Title", "a"}}, json{{"Text", "b"}}, json{{"Title", 1}, {"Text", "b"}},
        json{{"Title", "a"}, {"Text", nullptr}}, json("x")}) {
    EXPECT_FALSE(notes->send(bad)) << bad.dump();
  }
  EXPECT_TRUE(notes->cards.empty());
  EXPECT_TRUE(notes->queue.empty());
  EXPECT_TRUE(notes->send(json{{"Title", ""}, {"Text", ""}}));  // empty texts are hidden, not refused
  ASSERT_EQ(notes->cards.size(), 1u);
  EXPECT_FALSE(notes->cards[0]->title->visible());
}

TEST_F(NotifyTest, AFourthNoticePushesTheOldestOutAndEntersAtTheBottom) {
  for (const char* t : {"a", "b", "c"}) ASSERT_TRUE(notes->send(note(t)));
  // Half a second uses up little of the 5.36 seconds each card has, so the departure that follows
  // comes from the fourth notice and not from a card running out.
  frames(30);
  ASSERT_TRUE(notes->send(note("d")));
  // The new notice waits in the queue while the oldest card's remaining time is cut to zero or
  // less at once. The next frame takes "a" out and lets "d" in.
  EXPECT_EQ(notes->queue.size(), 1u);
  EXPECT_LE(notes->cards.front()->left, 0);
  frames(1);
  EXPECT_EQ(titles(), (std::vector<std::string>{"b", "c", "d"}));
  frames(60);
  // Newest at the bottom, right-aligned 12 inside the device area, 6 apart.
  Rect2 d = Insets::device();
  auto* newest = notes->cards.back();
  EXPECT_NEAR(newest->position().y + newest->size().y, d.y + d.h - 16, 0.5);
  EXPECT_NEAR(newest->position().x + newest->size().x, d.x + d.w - Insets::SIDE, 0.5);
  auto* above = notes->cards[1];
  EXPECT_NEAR(above->position().y + above->size().y + 6, newest->position().y, 0.5);
}

TEST_F(NotifyTest, ABurstEndsWithTheThreeNewestAndAFloodIsBounded) {
  // No frame runs between the sends. The 12 frames after them last 0.2 seconds, far less than a
  // card's own time, so 0 to 6 are gone because newer notices displaced them.
  for (int i = 0; i < 10; ++i) notes->send(note(std::to_string(i)));
  frames(12);
  EXPECT_EQ(titles(), (std::vector<std::string>{"7", "8", "9"}));
  EXPECT_TRUE(notes->queue.empty());
  // Again no frame drains the queue during the loop, so its length must stop at WAITING_MOST, and
  // `dropped` shows that notices were discarded.
  for (int i = 0; i < 10000; ++i) notes->send(note("f"));
  EXPECT_LE(notes->queue.size(), Notify::WAITING_MOST);
  EXPECT_GT(notes->dropped, 0);
}

TEST_F(NotifyTest, DurationsAreReadClampedAndCountTheShowTime) {
  // The time left is the duration, held between 0 and LONGEST, plus 0.36 seconds. A text such as
  // "10" is not parsed; like a missing or infinite value it falls back to 5, giving 5.36. A finite
  // 1e300 is clamped to LONGEST instead.
  struct Case {
    json duration;
    double left;
  } cases[] = {{0, 0.36},
               {"10", 5.36},
               {json(), 5.36},
               {-4, 0.36},
               {1e300, Notify::LONGEST + 0.36},
               {std::numeric_limits<double>::infinity(), 5.36}};
  for (const auto& c : cases) {
    json r = {{"Title", "x"}, {"Text", "y"}};
    // A null row leaves the key out altogether, so it checks a record without a Duration.
    if (!c.duration.is_null()) r["Duration"] = c.duration;
    // A fresh list outside the tree: no frame counts its card down, so `left` can be compared
    // exactly.
    Notify n;
    ASSERT_TRUE(n.send(r));
    ASSERT_EQ(n.cards.size(), 1u);
    EXPECT_NEAR(n.cards[0]->left, c.left, 1e-9) << c.duration.dump();
  }
  // Duration 0 leaves after 0.36 seconds.
  notes->send(note("zero", 0));
  // 20 frames of 0.017 make 0.34 seconds, just short of 0.36; three more make 0.391, just past it.
  frames(20, 0.017);
  EXPECT_EQ(notes->cards.size(), 1u);
  frames(3, 0.017);
  EXPECT_TRUE(notes->cards.empty());
}

TEST_F(NotifyTest, AButtonPressedTwiceCallsBackOnceAndAGoneOwnerIsNotCalled) {
  int calls = 0;
  std::string pressed;
  NotificationRecord r(json{{"Title", "x"}, {"Text", "y"}, {"Button1", "Yes"}, {"Button2", "No"}});
  r.callback = [&](const std::string& s) {
    ++calls;
    pressed = s;
  };
  ASSERT_TRUE(notes->send(r));
  auto* card = notes->cards[0];
  ASSERT_EQ(card->buttons.size(), 2u);
  // The first click answers "No" and closes the card, so the later clicks find it already
  // answered. The card pointer stays usable only because no frame runs between the clicks.
  static_cast<Button*>(card->buttons[1])->click();
  static_cast<Button*>(card->buttons[1])->click();
  static_cast<Button*>(card->buttons[0])->click();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(pressed, "No");
  EXPECT_TRUE(notes->cards.empty());

  auto owner = std::make_shared<int>(1);
  NotificationRecord gone(json{{"Title", "x"}, {"Text", "y"}, {"Button1", "Go"}});
  gone.callback = [&](const std::string&) { ++calls; };
  gone.owner = owner;
  gone.owned = true;
  notes->send(gone);
  // This drops the only strong reference to the owner before the click, so the callback must stay
  // silent and the count stays 1. The earlier record set neither `owner` nor `owned`, and its
  // callback did run.
  owner.reset();
  static_cast<Button*>(notes->cards.back()->buttons[0])->click();
  EXPECT_EQ(calls, 1);
}

TEST_F(NotifyTest, IconPathsNameOnlyPackagedResources) {
  struct Case {
    const char* text;
    bool packaged;
  } cases[] = {{"res://icons/a.png", true},    {"res://a.png", true},      {"res:///etc/passwd", false},
               {"res://../secret.png", false}, {"res://a/../../b", false}, {"res://a//b", false},
               {"/etc/passwd", false},         {"res://a\\b", false},      {"rbxassetid://1234", false}};
  for (const auto& c : cases) EXPECT_EQ(Notify::resource(c.text).has_value(), c.packaged) << c.text;

  // A packaged picture is loaded; a path outside, or a text with no asset number, shows no icon.
  auto dir = Files::user_dir() / "packaged";
  std::filesystem::create_directories(dir / "icons");
  Image px{2, 2, 4, std::vector<uint8_t>(16, 200)};
  auto png = ImageCodec::encode_png(px);
  std::ofstream(dir / "icons" / "a.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  Notify::packaged = dir.string();
  for (const char* icon : {"res://icons/a.png", "/etc/passwd", "../../etc/passwd", "no number here"}) {
    notes->send(json{{"Title", icon}, {"Text", "y"}, {"Icon", icon}});
    auto* card = notes->cards.back();
    // A record with an Icon gets the icon control even when nothing can be loaded; only its
    // visibility tells the cases apart.
    ASSERT_NE(card->icon, nullptr);
    EXPECT_EQ(card->icon->visible(), std::string(icon) == "res://icons/a.png") << icon;
  }
  Notify::packaged.clear();
}

TEST_F(NotifyTest, AnAssetIconArrivesOnlyForACardThatStillExists) {
  // `fetch` is static, so the original is kept and put back at the end for the tests that follow.
  auto saved = Notify::fetch;
  std::vector<std::pair<std::string, std::function<void(std::shared_ptr<const Image>)>>> asked;
  // Keeps each request's callback instead of answering it, so the test decides when a picture
  // arrives, including after its card has gone.
  Notify::fetch = [&](const std::string& asset, std::function<void(std::shared_ptr<const Image>)> done) {
    asked.emplace_back(asset, std::move(done));
  };
  auto pic = std::make_shared<const Image>(Image{4, 4, 4, std::vector<uint8_t>(64, 255)});
  notes->send(json{{"Title", "a"}, {"Text", "b"}, {"Icon", "rbxassetid://123456"}, {"Duration", 0}});
  notes->send(json{{"Title", "c"}, {"Text", "d"}, {"Icon", "rbxassetid://654321"}});
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].first, "123456");
  // 40 frames last about 0.67 seconds: past the first card's 0.36, well inside the second card's
  // 5.36.
  frames(40);  // the first card has left and been freed
  ASSERT_EQ(notes->cards.size(), 1u);
  asked[0].second(pic);  // no card to take it: nothing happens
  // A null picture stands for a failed fetch, and the icon stays hidden.
  asked[1].second(nullptr);
  EXPECT_FALSE(notes->cards[0]->icon->visible());
  Notify::fetch = saved;
}

TEST_F(NotifyTest, TheLiftKeepsTheLowestCardAboveTheDash) {
  // The lift adds to the usual bottom margin of 16: 192 + 16 = 208, which is the 184 + 24 expected
  // below.
  notes->lift = 184 + 8;
  notes->send(note("a"));
  frames(60);
  Rect2 d = Insets::device();
  auto* c = notes->cards[0];
  EXPECT_NEAR(c->position().y + c->size().y, d.y + d.h - 184 - 24, 0.5);
}

TEST_F(NotifyTest, LongTextsAreBoundedBeforeLayout) {
  notes->send(json{{"Title", std::string(100000, 'x')}, {"Text", std::string(100000, 'y')}});
  auto* c = notes->cards[0];
  EXPECT_LE(c->title->text.size(), Notify::TITLE_MOST);
  EXPECT_LE(c->text->text.size(), Notify::TEXT_MOST);
}

// ---- Top bar ----

struct TopbarTest : HudTest {
  Topbar* bar = nullptr;
  void SetUp() override {
    HudTest::SetUp();
    bar = tree.root()->add<Topbar>();
    // Laid out by hand so that positions and the room noted in Insets::taken exist before any
    // frame has run.
    bar->layout();
  }
  void TearDown() override {
    bar->queue_free();
    HudTest::TearDown();
  }
};

TEST_F(TopbarTest, BadgesFollowTheUnreadCountAndTheVoiceState) {
  Tap* chat = bar->button("Chat");
  // The badge stops at "99+", while the tooltip keeps the exact count.
  bar->chat_badge(100);
  EXPECT_EQ(chat->badge->text, "99+");
  EXPECT_TRUE(chat->badge->visible());
  EXPECT_EQ(chat->tooltip, "Chat · 100 unread");
  bar->chat_badge(0);
  EXPECT_FALSE(chat->badge->visible());
  EXPECT_EQ(chat->tooltip, "Chat");

  bar->put(bar->core, "Voice", std::string("micoff"), "");
  // Availability is decided first: without it there is no badge, whatever the other two say.
  // Otherwise "+" means voice is off, "!" means on but muted, and on and unmuted shows nothing.
  struct Case {
    bool on, muted, available;
    const char* badge;
  } cases[] = {{false, true, true, "+"},
               {true, true, true, "!"},
               {true, false, true, ""},
               {true, true, false, ""},
               {false, true, false, ""}};
  for (const auto& c : cases) {
    bar->voice_badge(c.on, c.muted, c.available);
    EXPECT_EQ(bar->button("Voice")->badge->text, c.badge) << c.on << c.muted << c.available;
    EXPECT_EQ(bar->button("Voice")->badge->visible(), std::string(c.badge) != "");
  }
}

TEST_F(TopbarTest, HiddenGroupsTakeNoRoomAndTheReservationShrinks) {
  // Adding the same id twice must leave a single button in the group.
  bar->add("Garage", std::string("car"), "Garage  G");
  bar->add("Garage", std::string("car"), "Garage  G");
  tree.frame(0);
  int garages = 0;
  for (Control* c : bar->game->placed())
    if (c->name() == "Garage") ++garages;
  EXPECT_EQ(garages, 1);
  bar->layout();
  Rect2 d = Insets::device();
  float left = Insets::taken.at("left").w;
  // A group is 42 per button plus 2, and each is followed by a gap of 8. Groups of one, two and
  // one buttons give SIDE + 44 + 8 + 86 + 8 + 44 + 8. Hiding both buttons of the middle group
  // takes off its 86 and its gap, 94 in all.
  EXPECT_FLOAT_EQ(left, Insets::SIDE + (42 + 2) + 8 + (2 * 42 + 2) + 8 + (42 + 2) + 8);
  float game_x = bar->game->position().x;
  bar->show_button("Chat", false);
  bar->show_button("People", false);
  EXPECT_FALSE(bar->core->visible());
  EXPECT_FLOAT_EQ(bar->game->position().x, d.x + Insets::SIDE + 44 + 8);
  EXPECT_LT(bar->game->position().x, game_x);
  EXPECT_FLOAT_EQ(Insets::taken.at("left").w, Insets::SIDE + 44 + 8 + 44 + 8);
}

TEST_F(TopbarTest, AButtonRemovedByItsOwnPressIsFreedAfterTheHandler) {
  bar->add("Garage", std::string("car"), "");
  bool after = false;
  bar->pressed.connect([&](const std::string& id) {
    if (id != "Garage") return;
    // Fetched before remove(), since button() no longer finds it afterwards.
    Tap* own = bar->button("Garage");
    bar->remove("Garage");
    // The button is forgotten but still alive under its handler.
    after = own->name() == "Garage" && bar->button("Garage") == nullptr;
  });
  bar->button("Garage")->click();
  EXPECT_TRUE(after);
  // The next frame does the freeing; the game group, now empty, hides itself.
  tree.frame(0);
  EXPECT_TRUE(bar->game->placed().empty());
  EXPECT_FALSE(bar->game->visible());
}

TEST_F(TopbarTest, TheHealthBarShowsOnDamageAndHidesWhenHealedOrDisallowed) {
  Health* h = bar->health;
  h->put(100, 100);
  EXPECT_FALSE(h->shown);
  h->put(40, 100);
  EXPECT_TRUE(h->shown);
  EXPECT_TRUE(h->visible());
  // `shown` changes as soon as put() is called, but hiding the bar and giving back its room in
  // Insets::taken are checked only after half a second of frames.
  for (int i = 0; i < 30; ++i) tree.frame(1.0 / 60);
  EXPECT_TRUE(Insets::taken.count("health"));
  // 99.95 of 100 already counts as healed, so a fraction just short of full does not keep the bar
  // up.
  h->put(99.95, 100);
  EXPECT_FALSE(h->shown);
  for (int i = 0; i < 30; ++i) tree.frame(1.0 / 60);
  EXPECT_FALSE(h->visible());
  EXPECT_FALSE(Insets::taken.count("health"));
  // With `on` false even heavy damage leaves the bar hidden. It has to be true again before the
  // checks on odd values below.
  h->on = false;
  h->put(10, 100);
  EXPECT_FALSE(h->shown);
  // Values that are no numbers count as full; a top of 0 too.
  h->on = true;
  h->put(std::nan(""), 100);
  EXPECT_FLOAT_EQ(h->part, 1);
  h->put(5, 0);
  EXPECT_FLOAT_EQ(h->part, 1);
}

TEST_F(TopbarTest, TheFillAndTheTintFollowTheFraction) {
  // Zero draws nothing, but any health left draws at least 8: 124 × 0.001 is only 0.124, yet the
  // answer is 8. Half of 124 gives the plain 62.
  EXPECT_EQ(Health::fill(124, 0), 0);
  EXPECT_EQ(Health::fill(124, 0.001f), 8);
  EXPECT_FLOAT_EQ(Health::fill(124, 0.5f), 62);
  auto near = [](Color a, Color b) {
    return std::abs(a.r - b.r) < 1e-5f && std::abs(a.g - b.g) < 1e-5f && std::abs(a.b - b.b) < 1e-5f;
  };
  EXPECT_TRUE(near(Health::tint(1), Look::GREEN));
  EXPECT_TRUE(near(Health::tint(0.5f), Look::AMBER));
  EXPECT_TRUE(near(Health::tint(0), Look::RED));
}

TEST_F(TopbarTest, OnACompactScreenTheHealthBarIsNarrower) {
  Insets::Measure m;
  m.width = 800;
  m.height = 600;
  Insets::fit(m);
  // Damage is needed first, since a full bar is hidden. The room taken starts 8 further left than
  // the 112 wide bar, as a gap.
  bar->health->put(50, 100);
  for (int i = 0; i < 5; ++i) tree.frame(1.0 / 60);
  bar->layout();
  Rect2 d = Insets::device();
  EXPECT_FLOAT_EQ(bar->health->size().x, 112);
  EXPECT_FLOAT_EQ(Insets::taken.at("health").x, d.x + d.w - Insets::SIDE - 112 - 8);
}

// ---- The root's services ----

struct ServicesTest : HudTest {
  UI* ui = nullptr;
  std::unique_ptr<Main> main;
  void make(bool with_main = false) {
    Settings::reset();
    if (with_main) {
      main = std::make_unique<Main>(std::vector<std::string>{});
      main->hello = true;
      main->you = 1;
    }
    ui = tree.root()->add<UI>();
    ui->setup(main.get());
    // The settings are opened before build_settings() makes their rows.
    Settings::open(nullptr, "", "", false);
    ui->build_settings();
  }
  void TearDown() override {
    if (ui) ui->queue_free();
    tree.frame(0);
    main.reset();
    HudTest::TearDown();
  }
};

TEST_F(ServicesTest, AllOffHidesTheBarsPartsAndRefusesCaptures) {
  make();
  // The number 4 acts as "All": every part asked about below is off afterwards, and a screenshot
  // is refused, leaving `shooting` at 0.
  ui->set_core_gui_enabled(4, false);
  EXPECT_FALSE(ui->topbar->button("Chat")->visible());
  EXPECT_FALSE(ui->topbar->button("People")->visible());
  EXPECT_FALSE(ui->topbar->health->on);
  EXPECT_FALSE(ui->get_core_gui_enabled(7));
  EXPECT_FALSE(ui->get_core_gui_enabled("All"));
  ui->picture_();
  EXPECT_EQ(ui->shooting, 0);
  // Names and numbers outside the table are ignored and answer true.
  for (const json& t : {json(10), json(-1), json("Nope"), json(std::numeric_limits<double>::infinity()),
                        json(1e300), json::array()}) {
    ui->set_core_gui_enabled(t, false);
    EXPECT_TRUE(ui->get_core_gui_enabled(t)) << t.dump();
  }
  ui->set_core_gui_enabled(3.7, true);  // read as 3: "Chat"
  EXPECT_TRUE(ui->topbar->button("Chat")->visible());
}

TEST_F(ServicesTest, TheTopBarSwitchKeepsThePlacesWishes) {
  make();
  ui->set_core_gui_enabled("PlayerList", false);
  ui->set_core("TopbarEnabled", false);
  EXPECT_FALSE(ui->topbar->visible());
  // A wish made while the bar is off is kept apart from what is shown. Once the bar returns, Chat
  // appears, and People stays hidden because of the earlier PlayerList wish.
  ui->set_core_gui_enabled("Chat", true);  // stored, nothing shown
  EXPECT_TRUE(ui->get_core_gui_enabled("Chat"));
  EXPECT_FALSE(ui->topbar->button("Chat")->visible());
  ui->set_core("TopbarEnabled", true);
  EXPECT_TRUE(ui->topbar->visible());
  EXPECT_TRUE(ui->topbar->button("Chat")->visible());
  EXPECT_FALSE(ui->topbar->button("People")->visible());
  EXPECT_FALSE(ui->get_core_gui_enabled("PlayerList"));
}

TEST_F(ServicesTest, OnlyFalseDisablesTheResetRow) {
  make();
  Button* row = ui->menu_->nav.at("Reset character");
  ui->set_core("ResetButtonCallback", false);
  EXPECT_TRUE(row->disabled);
  EXPECT_EQ(row->tooltip, "This game does not allow it");
  // Any value other than false would not do as a reason to disable: here an empty object enables
  // the row again and clears its tooltip.
  ui->set_core("ResetButtonCallback", json::object());
  EXPECT_FALSE(row->disabled);
  EXPECT_EQ(row->tooltip, "");
}

TEST_F(ServicesTest, TwoSignedOutReportsGiveOneNotice) {
  make();
  ui->studio({{"t", "sim"}, {"signin", true}});
  // The first report leaves `signed_out` set, so this one adds no second card. A report without
  // "signin" clears it again.
  ui->studio({{"t", "sim"}, {"signin", true}});
  ASSERT_EQ(ui->notes->cards.size(), 1u);
  EXPECT_EQ(ui->notes->cards[0]->title->text, "Studio is signed out");
  // A duration of 12 plus the 0.36 seconds added to every card.
  EXPECT_NEAR(ui->notes->cards[0]->left, 12.36, 1e-9);
  static_cast<Button*>(ui->notes->cards[0]->buttons[0])->click();
  EXPECT_EQ(ui->asked, 1);
  ui->studio({{"t", "sim"}});
  EXPECT_FALSE(ui->signed_out);
}

TEST_F(ServicesTest, TheStatusLineNamesTheBuildTheJobAndAMismatch) {
  make(true);
  main->server_version = std::string(Main::VERSION());
  main->rtt = 31.6;
  main->at = {{"job", "abcd1234"}};
  // Sets the offset so that local time plus offset is 7.5 hours in milliseconds. It is cut to the
  // 7 at the end of the line, and the half hour to spare keeps the passing of time during the test
  // from changing it.
  main->offset = 7.5 * 3600000 - Main::ms();
  // 59.7 rounds to 60 and 31.6 to 32, and the job is cut to its first four letters. Without a job
  // the whole suffix goes; a NaN frame rate reads as 0.
  EXPECT_EQ(ui->status_text(59.7), "60 fps   32 ms   " + std::string(Main::VERSION()) + "-abcd-7");
  main->at = json::object();
  EXPECT_EQ(ui->status_text(60), "60 fps   32 ms   " + std::string(Main::VERSION()));
  main->server_version = "other";
  main->at = {{"job", "abcd1234"}};
  EXPECT_EQ(ui->status_text(60), "60 fps   32 ms   Kiv " + std::string(Main::VERSION()) +
                                     ", server other: not the same, things can be missing");
  EXPECT_EQ(ui->status_text(std::nan("")).substr(0, 6), "0 fps ");
}

TEST_F(ServicesTest, ScreenshotsInTheSameSecondNeverOverwrite) {
  auto dir = Files::user_dir() / "shots" / "Kiv";
  // Files left by an earlier run would already hold the first name and push this run's to "(2)"
  // and beyond.
  std::filesystem::remove_all(dir);
  auto a = UI::save_new(dir, "2026-12-31 10.00.00", "first");
  auto b = UI::save_new(dir, "2026-12-31 10.00.00", "second");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->filename(), "Kiv 2026-12-31 10.00.00.png");
  EXPECT_EQ(b->filename(), "Kiv 2026-12-31 10.00.00 (2).png");
  EXPECT_EQ(*Files::read(*a), "first");
  EXPECT_EQ(*Files::read(*b), "second");
  // No temporary is left behind.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 2);
  // A folder that cannot be made answers none.
  std::ofstream(Files::user_dir() / "shots" / "plain") << "x";
  EXPECT_FALSE(UI::save_new(Files::user_dir() / "shots" / "plain" / "Kiv", "s", "x"));
}

TEST_F(ServicesTest, KeysTheInterfaceDoesNotActOnAreNotClaimed) {
  make();
  // M is unclaimed here because no Voice button exists yet; the voice test below shows the same
  // key claimed after joining.
  for (int code : {UI::KEY_1, UI::KEY_0, UI::KEY_GRAVE, UI::KEY_M})
    EXPECT_FALSE(ui->key(code)) << code;
  EXPECT_TRUE(ui->key(UI::KEY_PRINT));
  EXPECT_TRUE(ui->key(UI::KEY_TAB));  // the player list
}

TEST_F(ServicesTest, TheVoiceButtonTurnsOnTellsOnceAndOffersARestart) {
  make(true);
  auto* v = tree.root()->add<Voice>();
  // The voice node is attached before joined(), which is where the Voice button gets added.
  main->voice = v;
  v->on = false;
  ui->joined();
  Tap* b = ui->topbar->button("Voice");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->tooltip, "Turn on voice chat (mic stays muted)  M");
  EXPECT_EQ(b->badge->text, "+");
  EXPECT_TRUE(ui->key(UI::KEY_M));  // claimed once the button exists
  EXPECT_TRUE(v->on);
  ASSERT_EQ(ui->notes->cards.size(), 1u);
  EXPECT_EQ(ui->notes->cards[0]->title->text, "Voice chat is on");
  EXPECT_EQ(ui->notes->cards[0]->text->text, "Click the mic or press M to unmute.");
  EXPECT_EQ(b->tooltip, "Unmute microphone  M");
  EXPECT_EQ(b->badge->text, "!");
  EXPECT_EQ(Settings::v["hear"], Settings::Value(true));
  // The button lights while the own voice is heard, never while muted.
  v->speaking.emit(main->you, 0.5);
  EXPECT_FALSE(b->on);
  v->muted = false;
  v->speaking.emit(main->you + 1, 0.5);  // someone else
  EXPECT_FALSE(b->on);
  v->speaking.emit(main->you, 0.5);
  EXPECT_TRUE(b->on);
  v->speaking.emit(main->you, 0.0);
  EXPECT_FALSE(b->on);
  v->muted = true;

  // A problem is told once; a restart offer comes with its buttons and shows again after a tap.
  v->restart = true;
  // Two identical changes must give one card, whereas the tap through microphone() below adds a
  // second. With "Voice chat is on" that makes three cards, as many as fit at once, so none is
  // pushed out.
  v->changed.emit();
  v->changed.emit();
  auto voice_cards = [&] {
    std::vector<Notify::Card*> out;
    for (auto* c : ui->notes->cards)
      if (c->title->text == "Voice") out.push_back(c);
    return out;
  };
  ASSERT_EQ(voice_cards().size(), 1u);
  EXPECT_EQ(voice_cards()[0]->text->text, "Restart Kiv to use the microphone");
  EXPECT_EQ(voice_cards()[0]->buttons.size(), 2u);
  EXPECT_EQ(b->badge->text, "");  // not available while a restart is needed
  ui->microphone();
  EXPECT_EQ(voice_cards().size(), 2u);
  v->queue_free();
  // The node is queued for freeing, and TearDown still runs a frame with `main` alive, so the
  // pointer must not be left behind.
  main->voice = nullptr;
}

// ---- Garage and dash ----

TEST(Dash, GearScaleArcAndWildValues) {
  // Negative is reverse; zero and NaN are neutral; a huge number is held at 99 so the text stays
  // short.
  EXPECT_EQ(Dash::gear_of(-1), "R");
  EXPECT_EQ(Dash::gear_of(0), "N");
  EXPECT_EQ(Dash::gear_of(3), "3");
  EXPECT_EQ(Dash::gear_of(std::nan("")), "N");
  EXPECT_EQ(Dash::gear_of(1e300), "99");

  Dash d;
  std::array<double, 17> v{};
  // Slot 15 holds the revolutions, 16 the gear, and 7 and 9 parts of the velocity. 7600 stretches
  // the scale to the next full thousand, 8000.
  v[15] = 7600;
  d.take(v, false);
  EXPECT_EQ(d.top, 8000);
  EXPECT_EQ(d.ticks(), 8);  // 0 to 8: nine numbered ticks
  // Brings the scale back to 7000, on which the fractions below are based: on 8000, 6020 would be
  // only 0.75 and not red.
  d.idle();
  EXPECT_EQ(d.top, 7000);
  v[15] = 0;
  d.take(v, false);
  // At zero revolutions the arc keeps a sliver of 0.004 rather than vanishing.
  EXPECT_DOUBLE_EQ(d.arc(), 0.004);
  // Red starts above 0.85 of the scale: 6020 of 7000 is red, 5950 is not.
  v[15] = 0.86 * 7000;
  d.take(v, false);
  EXPECT_TRUE(d.red());
  v[15] = 0.85 * 7000;
  d.take(v, false);
  EXPECT_FALSE(d.red());
  // The scale stays within TOP_MOST whatever is sent, an infinite speed reads as 0 and a NaN gear
  // as neutral.
  v[15] = 1e300;
  v[7] = std::numeric_limits<double>::infinity();
  v[16] = std::nan("");
  d.take(v, true);
  EXPECT_LE(d.ticks(), static_cast<int>(Dash::TOP_MOST / 1000));
  EXPECT_EQ(d.speed, 0);
  EXPECT_EQ(d.gear, "N");
  EXPECT_TRUE(d.lights);
  v = {};
  v[7] = 3;
  v[9] = 4;
  d.take(v, false);
  // Speed is the length of the velocity: 3 and 4 give 5.
  EXPECT_DOUBLE_EQ(d.speed, 5);
}

TEST(CarCard, PowerIsShortenedFromTenThousand) {
  // Thousands are cut, not rounded: 12500 becomes 12k. Without a drive the three spaces remain at
  // the end.
  EXPECT_EQ(CarCard::power_line({{"hp", 12500}, {"drive", "AWD"}}), "12k hp   AWD");
  EXPECT_EQ(CarCard::power_line({{"hp", 9999}}), "9999 hp   ");
  EXPECT_EQ(CarCard::power_line(json::object()), "0 hp   ");
  EXPECT_EQ(CarCard::power_line({{"hp", std::nan("")}}), "0 hp   ");
}

TEST_F(ServicesTest, JoiningLaysTheInterfaceOutOnce) {
  make(true);
  main->car_names = {"Hatch"};
  Insets::Measure m;
  m.width = 1600, m.height = 900;
  Insets::fit(m);
  // Joined again (a second welcome): the top bar's Garage button is taken out and put back, the
  // list and the chat are shown again; each of these asks for a layout, and the interface is
  // laid out once, after all of them.
  for (int round = 0; round < 2; ++round) {
    // Read after the new size is set, so that only layouts caused by joined() are counted.
    int before = ui->layouts;
    ui->joined();
    ASSERT_NE(ui->topbar->button("Garage"), nullptr);
    EXPECT_EQ(ui->layouts, before + 1) << round;
  }
}

TEST_F(ServicesTest, TheGarageSearchesAndSendsNothingWithoutCars) {
  make(true);
  ui->garage();
  EXPECT_FALSE(ui->garage_shown());
  ui->joined();
  EXPECT_EQ(ui->topbar->button("Garage"), nullptr);
  main->car_names = {"Hatch", "Pickup", "Roadster"};
  // Details are given for one car only, yet three cards appear: the cards come from `car_names`.
  main->cars = {{"Hatch", {{"id", 77}, {"hp", 120}, {"drive", "FWD"}}}};
  ui->garage();
  EXPECT_TRUE(ui->garage_shown());
  auto visible = [&] {
    std::vector<std::string> out;
    // Children of the grid that are not car cards are skipped, as are cards the search has hidden.
    for (auto& c : ui->grid->children())
      if (auto* card = dynamic_cast<CarCard*>(c.get()); card && card->visible()) out.push_back(card->car);
    return out;
  };
  EXPECT_EQ(visible().size(), 3u);
  ui->find->type("   ");
  EXPECT_EQ(visible().size(), 3u);
  // Clears the spaces typed before. The search ignores case and outer spaces, so " PICK " finds
  // Pickup, and spaces alone match every car.
  ui->find->set_text("");
  ui->find->type(" PICK ");
  EXPECT_EQ(visible(), std::vector<std::string>{"Pickup"});
  ui->garage();
  EXPECT_FALSE(ui->garage_shown());
  // Before this, garage() opened and closed the panel in turn; afterwards it stays closed although
  // cars are known.
  ui->no_garage();
  ui->garage();
  EXPECT_FALSE(ui->garage_shown());
}

}  // namespace
}  // namespace kiv
