// The player and team index, the player list's board, folding and number format, and the list
// as a control.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/index.h"
#include "core/people.h"
#include "core/settings.h"
#include "main_node.h"
#include "platform/label.h"
#include "platform/scene_tree.h"
#include "platform/ui_event.h"
#include "scene/tree_.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

using nlohmann::json;

// Values that are not plain JSON are arrays with a tag in front: "ref" and an instance id here,
// "bc" and a palette number below.
json ref(long long id) { return json::array({"ref", id}); }
json brick(int n) { return json::array({"bc", n}); }

// A place's people: teams, players (their user ids) and leaderstats.
struct Place {
  Tree_ tree;
  // Declared after the tree it points to, so it is made later and destroyed earlier.
  Index index{&tree};
  long long next = 100;

  void add(const json& ops) {
    // Both need every batch: the index picks the ids of people out of it, and the tree makes the
    // instances which the index then lists.
    index.take(ops);
    tree.apply(ops, true);
  }
  long long team(const std::string& name, json colour = brick(21)) {
    long long id = next++;
    add(json::array({json::array({"new", id, "Team", 2, {{"Name", name}, {"TeamColor", colour}}})}));
    return id;
  }
  long long player(long long uid, json team = nullptr) {
    long long id = next++;
    json p = {{"Name", "p" + std::to_string(uid)}, {"UserId", uid}};
    // Without a team the property is left out altogether, which makes the player a loose one.
    if (!team.is_null()) p["Team"] = team;
    add(json::array({json::array({"new", id, "Player", 3, p})}));
    return id;
  }
  long long folder(long long player) {
    long long id = next++;
    add(json::array({json::array({"new", id, "Folder", player, {{"Name", "leaderstats"}}})}));
    return id;
  }
  long long stat(long long folder, const std::string& name, json value, const char* cls = "IntValue") {
    long long id = next++;
    json p = {{"Name", name}};
    // A null value leaves the property out, so the stat exists without a Value.
    if (!value.is_null()) p["Value"] = value;
    add(json::array({json::array({"new", id, cls, folder, p})}));
    return id;
  }
  void mark(long long stat, const std::string& name, json value, const char* cls = "BoolValue") {
    // Marks such as IsPrimary or Priority are children of the stat itself, not of the folder.
    add(json::array({json::array({"new", next++, cls, stat, {{"Name", name}, {"Value", value}}})}));
  }
  void setup() {
    add(json::array({json::array({"new", 2, "Teams", nullptr, json::object()}),
                     json::array({"new", 3, "Players", nullptr, json::object()})}));
  }
};

// Without a user id the record matches no Player instance, so on the board it has no team and no
// stats.
PlayerRecord rec(int id, const std::string& name, std::optional<long long> uid = {}) {
  PlayerRecord r;
  r.id = id;
  r.name = name;
  r.uid = uid;
  return r;
}

// Turns the rows into short texts, so that the order and kind of a whole board can be compared at
// once.
std::vector<std::string> shape(const std::vector<BoardRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) switch (r.kind) {
      case BoardRow::Kind::team: out.push_back("team " + r.head); break;
      case BoardRow::Kind::neutral: out.push_back("neutral"); break;
      case BoardRow::Kind::player: out.push_back(r.name); break;
      case BoardRow::Kind::more: out.push_back("more " + std::to_string(r.more)); break;
    }
  return out;
}

TEST(Index, TakesOnlyNewPeopleAndForgetsWhatTheTreeDropped) {
  Tree_ tree;
  Index index(&tree);
  json ops = json::array({json::array({"new", 7, "Team", nullptr, json::object()}),
                          json::array({"new", 8, "Part", nullptr, json::object()})});
  // One Team in the batch is enough for true, even with a Part beside it.
  EXPECT_TRUE(index.take(ops));
  // Neither a new Part nor a changed name on a known team is a new person.
  EXPECT_FALSE(index.take(json::array({json::array({"new", 9, "Part", nullptr, json::object()}),
                                       json::array({"set", 7, "Name", "x"})})));
  // Ops that are no array are refused without an error.
  EXPECT_FALSE(index.take(json("not ops")));
  tree.apply(ops, true);
  ASSERT_EQ(index.list("Team").size(), 1u);
  EXPECT_EQ(index.list("Team")[0]->id, 7);
  EXPECT_TRUE(index.list("Part").empty());
  tree.apply(json::array({json::array({"del", 7})}), true);
  EXPECT_TRUE(index.list("Team").empty());
  // Forgotten: the same id made again as another class is not listed as a team.
  tree.apply(json::array({json::array({"new", 7, "Folder", nullptr, json::object()})}), true);
  EXPECT_TRUE(index.list("Team").empty());
}

TEST(Index, ColoursOfColor3AndBrickColor) {
  // Parts of a Color3 run from 0 to 1: 0.5 × 255 = 127.5 rounds to 128. A part that is no number
  // counts as 0, and 2 and -1 are held to 1 and 0. A number outside the palette, such as 4, gives
  // the same grey as a malformed one, while a missing value has a colour of its own.
  struct Case {
    json value;
    int r, g, b;
  } cases[] = {
      {json::array({"c3", 1, 0.5, 0}), 255, 128, 0},  {brick(21), 196, 40, 28},
      {brick(4), 163, 162, 165},                      {json(nullptr), 242, 243, 243},
      {json::array({"bc", "x"}), 163, 162, 165},      {json::array({"c3", "bad", 2, -1}), 0, 255, 0},
      // Rows from across the whole palette, not only its best-known few.
      {brick(2), 161, 165, 162},                      {brick(106), 218, 133, 65},
      {brick(365), 106, 57, 9},                       {brick(1004), 255, 0, 0},
      {brick(1010), 0, 0, 255},                       {brick(1031), 98, 37, 209},
  };
  for (const auto& c : cases) {
    Color k = Index::colour(c.value);
    EXPECT_EQ(std::lround(k.r * 255), c.r) << c.value;
    EXPECT_EQ(std::lround(k.g * 255), c.g) << c.value;
    EXPECT_EQ(std::lround(k.b * 255), c.b) << c.value;
  }
}

TEST(Index, PaletteHoldsEveryPublishedNumber) {
  std::vector<int> numbers = {1,   2,   3,   5,   6,   9,   11,  12,  18,  21,  22,  23,  24,  25,  26,  27,
                              28,  29,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  47,  48,  49,  50,
                              100, 101, 102, 103, 104, 105, 106, 107, 108, 110, 111, 112, 113, 115, 116, 118,
                              119, 120, 121, 123, 124, 125, 126, 127, 128, 131, 133, 134, 135, 136, 137, 138,
                              140, 141, 143, 145, 146, 147, 148, 149, 150, 151, 153, 154, 157, 158, 168, 176,
                              178, 179, 180, 190, 191, 192, 193, 194, 195, 196, 198, 199, 200, 208, 209, 210,
                              211, 212, 213, 216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 226, 232, 268};
  for (int n = 301; n <= 325; ++n) numbers.push_back(n);
  for (int n = 327; n <= 365; ++n) numbers.push_back(n);
  for (int n = 1001; n <= 1032; ++n) numbers.push_back(n);
  // Checks the list above rather than the palette: 112 written out plus 25 + 39 + 32 from the
  // ranges make 208, so a number lost here would be noticed.
  EXPECT_EQ(numbers.size(), 208u);
  for (int n : numbers) EXPECT_TRUE(Index::brick(n).has_value()) << n;
  // These lie just outside the ranges or in their gaps, where an off-by-one would show.
  for (int n : {0, 4, 326, 1000, 1033, -1}) EXPECT_FALSE(Index::brick(n).has_value()) << n;
}

TEST(PeopleShort, NumberFormat) {
  const double inf = std::numeric_limits<double>::infinity();
  // Below 100000 the number is written out with commas; from there on it is shortened and cut, not
  // rounded, so 1999999 is 1.9M. Fractions are rounded to two places and lose their trailing
  // zeros: 2.999 becomes 3. A value that rounds to zero also loses its sign, as -0.001 does.
  std::pair<json, std::string> cases[] = {
      {nullptr, "-"},          {true, "true"},           {"abc", "abc"},         {99999, "99,999"},
      {100000, "100K"},        {123456, "123K"},         {1234567, "1.2M"},      {1999999, "1.9M"},
      {2300000, "2.3M"},       {2500000000.0, "2.5B"},   {-150000, "-150K"},     {1.5, "1.5"},
      {3.14159, "3.14"},       {2.5, "2.5"},             {2.999, "3"},           {-0.25, "-0.25"},
      {999, "999"},            {1000, "1,000"},          {-1500, "-1,500"},      {0, "0"},
      {-0.001, "0"},           {1e300, std::string()},   {inf, "inf"},           {-inf, "-inf"},
  };
  for (const auto& [v, want] : cases) {
    std::string got = People::short_(v);
    // An empty text marks the one case whose digits do not matter: 1e300 fits no integer type, so
    // only the B at the end is checked.
    if (want.empty())
      EXPECT_EQ(got.back(), 'B') << v;  // enormous values stay text, never an integer cast
    else
      EXPECT_EQ(got, want) << v;
  }
  EXPECT_EQ(People::short_(std::nan("")), "NaN");
}

TEST(PeopleBoard, WithoutTeamsOnlyPlayersAndWithoutLoosePlayersNoNeutralRow) {
  Place place;
  place.setup();
  std::vector<PlayerRecord> players{rec(1, "Bob", 11), rec(2, "alice", 12)};
  // Names are sorted without regard to case; by plain bytes the capital B would come before the
  // small a. An index without teams gives the same rows as no index at all.
  EXPECT_EQ(shape(People::board(players, 1, &place.index).rows), (std::vector<std::string>{"alice", "Bob"}));
  EXPECT_EQ(shape(People::board(players, 1, nullptr).rows), (std::vector<std::string>{"alice", "Bob"}));

  long long red = place.team("Red");
  place.player(11, ref(red));
  place.player(12, ref(red));
  auto b = People::board(players, 1, &place.index);
  EXPECT_EQ(shape(b.rows), (std::vector<std::string>{"team Red", "alice", "Bob"}));
  // The mark follows the id passed to board, not the position: Bob has id 1 and stands last.
  EXPECT_TRUE(b.rows[2].you);
  ASSERT_TRUE(b.rows[1].color);
  // The player's row carries the colour of its team, palette number 21, whose red part is 196.
  EXPECT_NEAR(b.rows[1].color->r, 196 / 255.0f, 1e-3);

  // The neutral heading appears only now, when a player without a team stands beside a team.
  players.push_back(rec(3, "Cy"));  // no Player instance: loose
  b = People::board(players, 1, &place.index);
  EXPECT_EQ(shape(b.rows), (std::vector<std::string>{"team Red", "alice", "Bob", "neutral", "Cy"}));
}

TEST(PeopleBoard, ColumnsFollowPrimaryThenPriorityThenFirstSeenAndStopAtFour) {
  Place place;
  place.setup();
  long long p = place.player(11);
  long long f = place.folder(p);
  // Kills is seen first but has no mark, so the primary Coins and then Level with its priority
  // move ahead of it. A follows as the next one seen.
  place.stat(f, "Kills", 3);
  long long coins = place.stat(f, "Coins", 10);
  place.mark(coins, "IsPrimary", true);
  long long level = place.stat(f, "Level", 2);
  place.mark(level, "Priority", 5, "NumberValue");
  place.stat(f, "A", 1);
  place.stat(f, "B", 1);  // the fifth name never shows
  auto b = People::board({rec(1, "Bob", 11)}, 1, &place.index);
  EXPECT_EQ(b.cols, (std::vector<std::string>{"Coins", "Level", "Kills", "A"}));
  ASSERT_EQ(b.rows.size(), 1u);
  // The stats are in the order of the columns, not of the folder, and still raw values; the number
  // format is applied later.
  EXPECT_EQ(b.rows[0].stats, (std::vector<json>{10, 2, 3, 1}));
}

TEST(PeopleBoard, RowsByFirstColumnThenNameAndSumsOnlyForNumberColumns) {
  Place place;
  place.setup();
  long long blue = place.team("Blue");
  // A null leaves the stat out while the leaderstats folder stays, so a player can have an empty
  // folder.
  auto with = [&](long long uid, json kills, json title) {
    long long f = place.folder(place.player(uid, ref(blue)));
    if (!kills.is_null()) place.stat(f, "Kills", kills);
    if (!title.is_null()) place.stat(f, "Title", title, "StringValue");
  };
  with(1, 5, "x");
  with(2, 5, nullptr);
  with(3, nullptr, nullptr);
  with(4, 9, nullptr);
  std::vector<PlayerRecord> players{rec(1, "Bob", 1), rec(2, "alice", 2), rec(3, "Al", 3), rec(4, "Zed", 4)};
  auto b = People::board(players, 2, &place.index);
  EXPECT_EQ(b.cols, (std::vector<std::string>{"Kills", "Title"}));
  // Zed has the most; alice and Bob tie on 5 and go by name; Al has no Kills, so it goes by name
  // against every other row.
  EXPECT_EQ(shape(b.rows), (std::vector<std::string>{"team Blue", "Al", "Zed", "alice", "Bob"}));
  // 5 + 5 + 9 = 19, with Al adding nothing. Title holds text, so its sum is null and not 0.
  EXPECT_EQ(b.rows[0].sums, (std::vector<json>{19.0, nullptr}));
}

// The order does not depend on the order the players came in, where rows with and without a
// number meet too.
TEST(PeopleBoard, RowOrderDoesNotDependOnTheSessionsOrder) {
  Place place;
  place.setup();
  struct Row {
    const char* name;
    json kills;
  };
  const std::vector<Row> rows{{"zed", 10}, {"Mia", nullptr}, {"amy", 5},
                              {"Bo", 5},   {"kit", 7},       {"Cy", nullptr}};
  std::vector<PlayerRecord> players;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    long long f = place.folder(place.player(static_cast<long long>(100 + i)));
    if (!rows[i].kills.is_null()) place.stat(f, "Kills", rows[i].kills);
    players.push_back(rec(static_cast<int>(i + 1), rows[i].name, 100 + static_cast<long long>(i)));
  }
  // Players without Kills come first, by name; the rest follow from most to least, and amy and Bo
  // tie on 5 and go by name. Comparing by name only where a number is missing would run in a
  // circle: zed before amy by Kills, amy before Mia and Mia before zed by name. The result would
  // then hang on the starting order.
  const std::vector<std::string> want{"Cy", "Mia", "zed", "kit", "amy", "Bo"};
  // next_permutation goes on from the order it is given and stops after the last one, so all 720
  // orders of the six players are seen only when starting from the lowest.
  std::sort(players.begin(), players.end(), [](auto& a, auto& b) { return a.id < b.id; });
  do {
    // ASSERT ends the loop at the first wrong order instead of reporting hundreds of them.
    ASSERT_EQ(shape(People::board(players, 1, &place.index).rows), want);
  } while (
      std::next_permutation(players.begin(), players.end(), [](auto& a, auto& b) { return a.id < b.id; }));
}

// A server full of players: the list is ordered in one pass of sorting, not a comparison of
// every pair, each of which folded both names.
TEST(PeopleBoard, FifteenThousandPlayersAreOrderedQuickly) {
  std::vector<PlayerRecord> players;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 15000; ++i) {
    // The unsigned product wraps by the rules of the language, so the names are mixed up but the
    // same in every run. The index at the end of each name keeps them all different.
    seed = seed * 1664525u + 1013904223u;
    players.push_back(rec(i + 1, "Player" + std::to_string(seed % 1000000) + "_" + std::to_string(i)));
  }
  // The steady clock is not moved by changes to the system time, and only the call to board lies
  // between the two readings.
  const auto start = std::chrono::steady_clock::now();
  auto b = People::board(players, 1, nullptr);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(b.rows.size(), players.size());
  // Comparing neighbours is enough to prove the whole order. The names are copied before being put
  // in lower case, and the cast to unsigned char is needed because tolower is not defined for
  // negative values.
  for (std::size_t i = 1; i < b.rows.size(); ++i) {
    std::string a = b.rows[i - 1].name, z = b.rows[i].name;
    for (auto* s : {&a, &z})
      for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_LE(a, z) << i;
  }
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
}

TEST(PeopleFold, EmptyTeamsGoLastAndTwoOrMoreFoldIntoAMoreRow) {
  auto team = [](const char* n) {
    BoardRow r;
    r.kind = BoardRow::Kind::team;
    r.head = n;
    return r;
  };
  // No kind is set, since a new row is a player by default.
  auto player = [](const char* n) {
    BoardRow r;
    r.name = n;
    return r;
  };
  // A team is empty when no player row follows its heading: A is followed by B, C by D, and D by
  // nothing. Only B has somebody.
  std::vector<BoardRow> rows{team("A"), team("B"), player("x"), team("C"), team("D")};
  EXPECT_EQ(shape(People::fold(rows, false)), (std::vector<std::string>{"team B", "x", "more 3"}));
  // Unfolded, the more row stays and the empty teams follow it, so it can still be pressed.
  EXPECT_EQ(shape(People::fold(rows, true)),
            (std::vector<std::string>{"team B", "x", "more 3", "team A", "team C", "team D"}));
  // A single empty team is not folded, as a more row would take just as much room; it only moves
  // to the end.
  std::vector<BoardRow> one{team("A"), team("B"), player("x")};
  EXPECT_EQ(shape(People::fold(one, false)), (std::vector<std::string>{"team B", "x", "team A"}));
}

// Runs the list as a control in a scene, with two players who have no Player instances until a
// test adds one.
struct PeopleList : ::testing::Test {
  SceneTree scene;
  Place place;
  Main main{{}};
  People* list = nullptr;
  void SetUp() override {
    test::headless_ui();
    test::fit_insets(1280, 720);
    place.setup();
    main.you = 1;
    main.players = {rec(1, "Kay", 11), rec(2, "Lee", 12)};
    list = scene.root()->add<People>();
    list->setup(&main, &place.index);
  }
  void TearDown() override {
    // The list points to main and to the index, which are declared after the scene and so
    // destroyed before it. Freeing it here, with one frame to carry that out, makes it go first.
    list->queue_free();
    scene.frame(0);
    Settings::reset();
    Look::reset();
    Insets::reset();
    Words::reset();
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    // A std::function, because the lambda calls itself.
    std::function<void(Node*)> walk = [&](Node* n) {
      if (auto* l = dynamic_cast<Label*>(n)) out.push_back(l->text);
      for (std::size_t i = 0; i < n->child_count(); ++i) walk(n->child(i));
    };
    walk(list);
    return out;
  }
  Label* label(const std::string& text) {
    Label* found = nullptr;
    std::function<void(Node*)> walk = [&](Node* n) {
      // The search does not stop at a match, so the last label with this text wins. The pointer
      // holds only until the rows are made again, which is why the tests ask for the label anew
      // each time.
      if (auto* l = dynamic_cast<Label*>(n); l && l->text == text) found = l;
      for (std::size_t i = 0; i < n->child_count(); ++i) walk(n->child(i));
    };
    walk(list);
    return found;
  }
  bool shows(const std::string& t) {
    auto all = texts();
    return std::find(all.begin(), all.end(), t) != all.end();
  }
};

TEST_F(PeopleList, TabShowsAndHidesAndThePlacesSwitchWins) {
  EXPECT_FALSE(list->visible());
  list->tab();
  scene.frame(0.01);
  EXPECT_TRUE(list->visible());
  EXPECT_TRUE(shows("Kay"));
  EXPECT_TRUE(shows("Lee"));
  list->tab();
  EXPECT_FALSE(list->visible());
  list->enable(false);
  // A tab while the place has the list switched off must leave no wish behind, or enable(true)
  // would bring the list up.
  list->tab();
  EXPECT_FALSE(list->visible());
  list->enable(true);  // still not wanted
  EXPECT_FALSE(list->visible());
  list->show_list(true);
  EXPECT_TRUE(list->visible());
}

TEST_F(PeopleList, RebuildsWhenDirtyOrEveryQuarterSecondAndShowsSums) {
  list->show_list(true);
  scene.frame(0.01);
  long long red = place.team("Red");
  long long f = place.folder(place.player(11, ref(red)));
  place.stat(f, "Coins", 1500);
  // Only 0.11 s have passed in all, and the new instances went into the index without marking the
  // list dirty.
  scene.frame(0.1);
  EXPECT_FALSE(shows("Red"));  // not dirty and within the quarter second
  list->dirty = true;
  scene.frame(0.01);
  EXPECT_TRUE(shows("Red"));
  EXPECT_TRUE(shows("Coins"));
  auto all = texts();
  // Kay is the only one in Red, so the team's sum equals the player's own value and the text
  // appears twice.
  EXPECT_EQ(std::count(all.begin(), all.end(), "1,500"), 2);  // the row and the team's sum
  // Lee still has no Player instance and is therefore loose.
  EXPECT_TRUE(shows("Neutral"));
}

TEST_F(PeopleList, APressOnTheMoreRowUnfoldsTheEmptyTeams) {
  place.team("A");
  place.team("B");
  place.team("C");
  list->show_list(true);
  scene.frame(0.01);
  // Neither player is in a team, so all three teams are empty and fold into the last row.
  ASSERT_EQ(list->rows().back().kind, BoardRow::Kind::more);
  EXPECT_TRUE(shows("3 teams without people"));
  // -1 stands for the more row; a player row passes the player's id.
  list->choose(-1);
  scene.frame(0.01);
  EXPECT_TRUE(list->all());
  EXPECT_TRUE(shows("A"));
  // A press on a player row opens nothing until the character preview exists.
  list->choose(1);
  EXPECT_FALSE(list->preview);
}

TEST_F(PeopleList, AHiddenListMakesNoRowsUntilItIsShown) {
  list->show_list(true);
  ASSERT_NE(label("Kay"), nullptr);
  // A mark put on the label itself: a label made afresh would not carry it, even with the same
  // text.
  label("Kay")->meta["made"] = 1;
  // The layout runs every frame, the list hidden or not: hidden, it leaves its rows alone.
  list->show_list(false);
  list->layout_tree();
  list->layout_tree();
  EXPECT_FALSE(list->visible());
  ASSERT_NE(label("Kay"), nullptr);
  EXPECT_TRUE(label("Kay")->meta.count("made"));
  EXPECT_GT(list->offsets.right - list->offsets.left, 0);  // its place is still worked out
  // Shown again, its rows are made afresh at once, before any frame.
  main.players.push_back(rec(3, "Max", 13));
  list->show_list(true);
  EXPECT_TRUE(shows("Max"));
  ASSERT_NE(label("Kay"), nullptr);
  EXPECT_FALSE(label("Kay")->meta.count("made"));
}

TEST_F(PeopleList, AShownListKeepsItsRowsThroughLayoutsUntilWhatTheyShowChanges) {
  list->show_list(true);
  ASSERT_NE(label("Kay"), nullptr);
  // Taken as a copy, since the label it comes from is replaced further down.
  const Color was = label("Kay")->color_overrides.at("font_color");
  label("Kay")->meta["made"] = 1;
  // The layout runs every frame: with nothing changed, the rows stay as they are.
  for (int i = 0; i < 3; ++i) list->layout_tree();
  ASSERT_NE(label("Kay"), nullptr);
  EXPECT_TRUE(label("Kay")->meta.count("made"));
  // Each of these changes what the rows show, and only the frame's layout sees it.
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  // The changes add up and are not undone in between, so each one has to be noticed on top of
  // those before it.
  const std::vector<Change> changes{
      {"the light theme", [&] { Look::wear(true, scene.root()); }},
      {"a larger text size", [&] { Look::grow = 1.5f; }},
      {"the pointer over a row", [&] { list->over = 2; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    // The change before has replaced the label, so the mark has to be set again each time round.
    label("Kay")->meta["made"] = 1;
    c.make();
    list->layout_tree();
    ASSERT_NE(label("Kay"), nullptr);
    EXPECT_FALSE(label("Kay")->meta.count("made"));
  }
  EXPECT_NE(label("Kay")->color_overrides.at("font_color"), was);  // drawn in the light theme's text colour
}

}  // namespace
}  // namespace kiv
