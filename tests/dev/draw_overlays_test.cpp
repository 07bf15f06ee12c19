// The overlays' frame work by a fake clock: lists built in 3 ms slices and capped, the shapes
// requests' pacing and answers, boxes coloured by collision and visibility, joints and their
// labels, who simulates each thing, the description under the cursor, and shadows switched off
// and given back.
#include "dev/draw_overlays.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dev/drawing.h"
#include "dev/things.h"
#include "ent.h"
#include "main_node.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using nlohmann::json;
using Set = std::set<std::string, std::less<>>;

// Packs the values as raw four-byte floats in the machine's own byte order, the form the shapes
// answers carry after their JSON line. Six values make 24 bytes, which is two points of x, y and
// z.
std::string floats(std::initializer_list<float> xs) {
  std::string out(xs.size() * 4, '\0');
  std::size_t i = 0;
  for (float x : xs) std::memcpy(out.data() + 4 * i++, &x, 4);
  return out;
}

// Status 0 with an empty body stands for a request that never got a reply; the overlays report it
// as "no connection".
HttpResponse answer(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Compares red, green and blue exactly and leaves alpha out, so a see-through owner box still
// matches its opaque palette colour. Where alpha matters, the test checks it separately.
bool same(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

TEST(DrawOverlaysSlices, AListIsTakenInThreeMillisecondSlicesUntilDoneOrFull) {
  struct Case {
    const char* what;
    std::size_t count;
    double per_read;                 // ms the fake clock moves at every reading
    std::size_t full_at;             // the item after which the list is full; 0: never
    std::vector<std::size_t> taken;  // items taken by each run until done
  };
  // With 1 ms per reading a run has time for three items, so ten items split 3, 3, 3, 1. A clock
  // that stands still never ends a slice, so all ten go in one run. A 50 ms item overruns the
  // slice yet still counts, so each run makes progress.
  const Case cases[] = {
      {"a slow list over four frames", 10, 1, 0, {3, 3, 3, 1}},
      {"a fast list in one frame", 10, 0, 0, {10}},
      {"a list that fills up stops at its cap", 10, 1, 5, {3, 2}},
      {"one slow item still finishes", 1, 50, 0, {1}},
      {"an empty list is done at once", 0, 1, 0, {0}},
  };
  for (const Case& c : cases) {
    double t = 0;
    // Time passes only when the slicer reads the clock, so the expected slices depend on how often
    // it does so: a further reading per item would shorten them.
    std::function<double()> clock = [&] { return t += c.per_read; };
    DrawOverlays::Slicer s;
    std::vector<std::size_t> runs;
    std::size_t taken = 0;
    // The limit of 20 frames keeps a slicer that never finishes from hanging the test; the check
    // of done after the loop reports it instead.
    for (int frame = 0; frame < 20 && !s.done; ++frame) {
      const std::size_t before = taken;
      // The callback's result says whether there is room for more. The item that returns false has
      // already been taken: with full_at 5 the second run takes items 3 and 4, then stops the
      // whole list, not just the slice.
      s.run(c.count, clock, [&](std::size_t i) {
        EXPECT_EQ(i, taken) << c.what << ": items out of order";
        ++taken;
        return c.full_at == 0 || taken < c.full_at;
      });
      runs.push_back(taken - before);
    }
    EXPECT_TRUE(s.done) << c.what;
    EXPECT_EQ(runs, c.taken) << c.what;
  }
}

// Requests go to the test's list; answers come back by hand.
class ShapesPacing : public ::testing::Test {
 protected:
  // The lambdas read members declared after the overlays object. That is sound because the
  // constructor's body, which calls start, runs once all members are initialised.
  ShapesPacing() {
    o.src.clock = [this] { return now; };
    o.src.focus = [this] { return focus; };
    o.src.server = "http://127.0.0.1:9";
    o.src.headers = {"Authorization: Bearer tok"};
    // Sending only records the request. It stays open until the test hands o.answer the same kind
    // and serial, so each test decides when an answer arrives.
    o.src.send = [this](int kind, const HttpRequest& req, std::uint64_t serial) {
      sent.push_back({kind, req, serial});
    };
    o.start("shapes");
  }
  struct Sent {
    int kind;
    HttpRequest req;
    std::uint64_t serial;
  };
  // The clock moves before the work is done, so the frame sees the new time. The radius of 100
  // passed here makes a fifth of it, the move that triggers a new fixed request, 20 studs.
  void frame(double ms) {
    now += ms;
    o.work(on, 100, nullptr);
  }
  // Counts the requests ever sent of this kind, answered or not; it doesn't tell how many are
  // open.
  int count(int kind) const {
    int n = 0;
    for (const Sent& s : sent) n += s.kind == kind;
    return n;
  }
  DrawOverlays o;
  Set on{"shapes"};
  double now = 10000;
  Vec3 focus{1, 2, 3};
  std::vector<Sent> sent;
};

TEST_F(ShapesPacing, EachKindHasOneRequestOpenAndFixedShapesFollowTheFocusOrTheClock) {
  // The first frame sends both kinds, fixed (0) before moving (1). The tests rely on that order
  // when they take serials from sent[0] and sent[1].
  frame(0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].req.url, "http://127.0.0.1:9/dev/shapes?x=1.00&y=2.00&z=3.00&r=100&m=0");
  EXPECT_EQ(sent[1].req.url, "http://127.0.0.1:9/dev/shapes?x=1.00&y=2.00&z=3.00&r=100&m=1");
  ASSERT_EQ(sent[0].req.headers.size(), 1u);
  // The source gives the header as one "Name: value" line; the request holds it split into a name
  // and value pair.
  EXPECT_EQ(sent[0].req.headers[0].first, "Authorization");
  EXPECT_FALSE(sent[0].req.follow_redirects);
  // Nothing more while both are open, however long.
  frame(5000);
  EXPECT_EQ(sent.size(), 2u);

  // Moving shapes follow one another at once.
  o.answer(1, sent[1].serial, answer(200, "[]\n"));
  frame(16);
  EXPECT_EQ(count(1), 2);
  // Fixed shapes: asked again at once when 2 s have passed since the last request ...
  o.answer(0, sent[0].serial, answer(200, "[]\n"));
  // The last fixed request left at 10000 ms and the clock now reads 15032, so the 2 s are long
  // over and no move is needed.
  frame(16);
  EXPECT_EQ(count(0), 2);
  // ... else only after a move of more than a fifth of the radius, or 2 s later.
  o.answer(0, sent.back().serial, answer(200, "[]\n"));
  // The focus goes from x = 1 to 20, a move of 19, which is within the 20 studs allowed.
  focus.x += 19;
  frame(16);
  EXPECT_EQ(count(0), 2);
  // Now x is 22. The step since the last frame is only 2, but the distance is taken from the point
  // of the last request, x = 1, and 21 is more than 20.
  focus.x += 2;
  frame(16);
  EXPECT_EQ(count(0), 3);
  o.answer(0, sent.back().serial, answer(200, "[]\n"));
  // The focus stands still from here, so only the clock can bring a request: 1900 ms after the
  // last one is too soon, and the next frame makes it 2100.
  frame(1900);
  EXPECT_EQ(count(0), 3);
  frame(200);
  EXPECT_EQ(count(0), 4);
}

TEST_F(ShapesPacing, AFailedKindWaitsASecondAndAnAnswerAfterSwitchingOffIsDropped) {
  frame(0);
  o.answer(1, sent[1].serial, answer(0, ""));
  EXPECT_EQ(o.problem, "no shapes: no connection");
  // After a success the moving kind would ask again in the next frame; after a failure it is still
  // waiting at 500 ms and asks at 1100.
  frame(500);
  EXPECT_EQ(count(1), 1);
  frame(600);
  EXPECT_EQ(count(1), 2);

  // Off and on again: the first switch-on's answer finds nothing to fill.
  const std::uint64_t old = sent[0].serial;
  // The fixed request is still open at this point. Stopping must retire its serial as well as
  // clear the problem text, or its late answer would be taken for the new switch-on's.
  o.stop("shapes");
  EXPECT_TRUE(o.problem.empty());
  o.start("shapes");
  // The body is well formed, one group of two points in 24 bytes, so it would set "world" to 1 if
  // it were taken. Empty counts therefore show that the old serial alone had it dropped.
  o.answer(0, old, answer(200, "[[\"world\",2,1]]\n" + floats({0, 0, 0, 1, 1, 1})));
  EXPECT_TRUE(o.counts.empty());
  // The new switch-on asks afresh.
  frame(16);
  // The request left open from before the restart must not hold back a new one, though only one
  // per kind may be open.
  EXPECT_EQ(count(0), 2);
}

TEST_F(ShapesPacing, ABridgeIsAskedOnLoopbackWithItsKeyAndNoHeader) {
  // A bridge port takes precedence over the server address and headers that the fixture has
  // already set: the key travels in the query and the Authorization line is left out.
  o.src.bridge_port = 4555;
  o.src.bridge_key = "00112233aabbccdd";
  // The float nearest to -1.005 lies slightly closer to zero, so two decimals give -1.00 rather
  // than -1.01.
  focus = {-1.005f, 0, 250};
  frame(0);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].req.url,
            "http://127.0.0.1:4555/shapes?k=00112233aabbccdd&x=-1.00&y=0.00&z=250.00&r=100&m=0");
  EXPECT_TRUE(sent[0].req.headers.empty());
}

TEST(DrawOverlaysShapes, AnswersFillCountsAndLinesByKindAndProblemsSayWhy) {
  DrawOverlays o;
  double now = 0;
  o.src.clock = [&] { return now; };
  o.start("shapes");
  const std::string two = floats({0, 0, 0, 1, 1, 1});
  // Each row holds a group's name, its number of points and its number of shapes. Here 2 + 2
  // points at 12 bytes each need 48 bytes, exactly the two blocks appended. The counts shown are
  // the shapes, so "car" reads 4, not 2.
  o.take(0, answer(200, "[[\"world\",2,1],[\"car\",2,4]]\n" + two + two));
  o.take(1, answer(200, "[[\"char\",4,2]]\n" + two + two));
  EXPECT_EQ(o.counts,
            (std::map<std::string, long long, std::less<>>{{"world", 1}, {"car", 4}, {"*char", 2}}));
  // The points are kept as flat floats: four points of three coordinates make 12. The star marks a
  // moving group's key and keeps it apart from a fixed group of the same name, but the colour is
  // looked up without it.
  EXPECT_EQ(o.groups["*char"].points.size(), 12u);
  EXPECT_TRUE(same(o.groups["*char"].colour, Drawing::group_color("char")));
  EXPECT_TRUE(same(o.groups["world"].colour, Drawing::group_color("world")));

  // A fixed answer without "car" removes it, and leaves the moving groups alone.
  o.take(0, answer(200, "[[\"world\",2,3]]\n" + two));
  EXPECT_EQ(o.counts, (std::map<std::string, long long, std::less<>>{{"world", 3}, {"*char", 2}}));
  EXPECT_FALSE(o.groups.contains("car"));

  // The last case announces 200 points and brings no bytes for them, so it must be refused
  // although its status is 200.
  const struct {
    HttpResponse res;
    const char* problem;
  } cases[] = {
      {answer(403, "Developer access required"), "no shapes: Developer access required"},
      {answer(0, ""), "no shapes: no connection"},
      {answer(200, "[[\"world\",200,1]]\n"), "no shapes: the points do not match the counts"},
  };
  for (const auto& c : cases) {
    o.take(0, c.res);
    EXPECT_EQ(o.problem, c.problem);
    // A failed answer keeps what was drawn.
    EXPECT_EQ(o.counts.at("world"), 3);
  }
  // An empty list is a valid answer, not a failure, so it clears the problem left by the last
  // case.
  o.take(0, answer(200, "[]\n"));
  EXPECT_TRUE(o.problem.empty());
}

// The bytes of a parts file: floats of every row, then their ints.
std::string parts_file(const std::vector<std::int32_t>& flags) {
  const std::size_t n = flags.size();
  // A row takes 76 bytes: 13 floats (52) and 6 ints (24). The two are not interleaved, so with
  // four rows the ints begin at byte 208 and those of row 2 at 256.
  std::string out(n * 76, '\0');
  for (std::size_t p = 0; p < n; ++p) {
    const float f[13] = {float(p) * 10, 0, 0, 0, 0, 0, 1, 2, 2, 2, 0, 0, 0};
    const std::int32_t i[6] = {0, 0, -1, 0xff0000, 0, flags[p]};
    std::memcpy(out.data() + 52 * p, f, 52);
    std::memcpy(out.data() + 52 * n + 24 * p, i, 24);
  }
  return out;
}

// Runs the overlays on a real replicated tree with a null render backend. The clock moves only
// through frames() or by hand, so within one frame no time passes and a slice never runs out.
class OverlayScene : public ::testing::Test {
 protected:
  OverlayScene() : rs(std::make_unique<NullBackend>()), tree(*st.root()->add<Tree_>()) {
    log::set_quiet(true);
    tree.render = &rs;
    o.src.clock = [this] { return now; };
    o.src.eye = [] { return Vec3{}; };
    o.src.tree = &tree;
    o.src.things = &things;
    tree.apply(json::array({json::array({"new", 2, "Workspace", 1, {{"Name", "Workspace"}}})}), true);
  }
  static json at(float x, float y, float z) {
    return json::array({"cf", x, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1});
  }
  // Adds a part under the Workspace (id 2) as a 2-stud cube at height 1. Properties in `more`
  // replace the defaults of the same name, since update overwrites existing keys.
  void part(Tree_::Id id, float x, json more = json::object()) {
    json p = {{"Name", "P"}, {"CFrame", at(x, 1, 0)}, {"Size", json::array({"v3", 2, 2, 2})}};
    p.update(more);
    tree.apply(json::array({json::array({"new", id, "Part", 2, p})}), true);
  }
  void frames(int n, const Set& on, double radius = 100) {
    for (int i = 0; i < n; ++i) {
      now += 16;
      o.work(on, radius, nullptr);
    }
  }
  // The order of these members matters: tree is bound to a node that st owns, so st must come
  // first, and rs is declared before both because the tree keeps a pointer to it and must be
  // destroyed before it.
  RenderServer rs;
  SceneTree st;
  Tree_& tree;
  DrawOverlays o;
  double now = 0;
  Things things;
};

TEST_F(OverlayScene, MapBoxesWaitForTheModelAndAreColouredByCollisionAndVisibility) {
  // The flags choose the colour: 8 is set on the visible rows and 1 on the collidable ones. So 9
  // is solid, 8 is visible without collision, and 1 and 0 are both hidden.
  ASSERT_TRUE(things.learn_parts(parts_file({9, 8, 1, 0}), {{"count", 4}}));
  o.start("bounds");
  frames(3, {"bounds"});
  EXPECT_TRUE(o.map_boxes.empty()) << "the model was not ready yet";
  things.ready = true;
  // The overlay was started before the model was ready and is not started again; it has to pick up
  // the model by itself in the next frame.
  frames(1, {"bounds"});
  ASSERT_EQ(o.map_boxes.size(), 4u);
  EXPECT_TRUE(same(o.map_boxes[0].colour, Drawing::SOLID));
  EXPECT_TRUE(same(o.map_boxes[1].colour, Drawing::AIRY));
  // Collidable but invisible.
  EXPECT_TRUE(same(o.map_boxes[2].colour, Drawing::HIDDEN));
  EXPECT_TRUE(same(o.map_boxes[3].colour, Drawing::HIDDEN));
  EXPECT_FLOAT_EQ(o.map_boxes[1].at.origin.x, 10);
  o.stop("bounds");
  EXPECT_TRUE(o.map_boxes.empty());
}

TEST_F(OverlayScene, ReplicatedBoxesWithinReachAreColouredAndCapped) {
  part(10, 5);
  part(11, 8, {{"Transparency", 1}});
  part(12, 11, {{"CanCollide", false}});
  part(13, 500);  // beyond 1.5 × the radius
  o.start("bounds");
  frames(2, {"bounds"});
  // The fully transparent part is not drawn at all, so it has no box either.
  ASSERT_EQ(o.dm_boxes.size(), 2u);
  // Keyed by x so that the checks don't depend on the order in which the tree yields its parts.
  // The positions are small whole numbers, which floats hold exactly, so looking them up is
  // reliable.
  std::map<float, Color> by_x;
  for (const auto& b : o.dm_boxes) by_x[b.at.origin.x] = b.colour;
  EXPECT_TRUE(same(by_x.at(5), Drawing::SOLID));
  EXPECT_FALSE(by_x.contains(8));
  EXPECT_TRUE(same(by_x.at(11), Drawing::AIRY));
  EXPECT_FLOAT_EQ(o.dm_boxes[0].size.x, 2);

  json ops = json::array();
  for (int i = 0; i < int(DrawOverlays::MOST_DM_BOXES) + 200; ++i)
    ops.push_back(json::array(
        {"new",
         1000 + i,
         "Part",
         2,
         {{"CFrame", at(float(i % 50), 1, float(i / 50))}, {"Size", json::array({"v3", 1, 1, 1})}}}));
  tree.apply(ops, true);
  // The next set is built over frames (the clock stands still here, so in one) and replaces the last.
  frames(40, {"bounds"}, 400);
  EXPECT_EQ(o.dm_boxes.size(), DrawOverlays::MOST_DM_BOXES);
}

TEST_F(OverlayScene, JointsJoinTheirPartsOrAttachmentsAndLabelsAreCappedAndCut) {
  part(10, 0);
  part(11, 6);
  tree.apply(json::array({
                 json::array({"new",
                              20,
                              "Weld",
                              10,
                              {{"Part0", json::array({"ref", 10})}, {"Part1", json::array({"ref", 11})}}}),
                 json::array({"new",
                              21,
                              "Motor6D",
                              10,
                              {{"Part0", json::array({"ref", 10})},
                               {"Part1", json::array({"ref", 99})},
                               {"Enabled", false}}}),
                 json::array({"new",
                              22,
                              "RopeConstraint",
                              10,
                              {{"Part0", json::array({"ref", 11})},
                               {"Part1", json::array({"ref", 10})},
                               {"Enabled", false}}}),
             }),
             true);
  o.start("joints");
  frames(1, {"joints"});
  // The motor's second part is missing: it draws nothing.
  ASSERT_EQ(o.joint_lines.size(), 2u);
  ASSERT_EQ(o.labels.size(), 2u);
  std::set<std::string> texts;
  for (const auto& l : o.labels) texts.insert(l.text);
  EXPECT_EQ(texts, (std::set<std::string>{"Weld", "RopeConstraint (off)"}));
  // The weld runs from x = 0 to 6 and the rope from 6 to 0, hence the absolute value. A
  // switched-off joint still gets its line; only its label says "(off)".
  for (const auto& s : o.joint_lines) EXPECT_FLOAT_EQ(std::abs(s.a.x - s.b.x), 6);

  // Many attachments: lines for all, at most 80 labels, each name cut to a bound.
  json ops = json::array();
  const std::string long_name(500, 'n');
  for (int i = 0; i < 100; ++i)
    ops.push_back(json::array({"new", 100 + i, "Attachment", 10, {{"Name", long_name}}}));
  tree.apply(ops, true);
  frames(1, {"joints"});
  EXPECT_EQ(o.labels.size(), 2u) << "joints are redrawn four times a second, not every frame";
  // The frame above came just 16 ms after the last drawing, which is why it kept the two old
  // labels; this step passes the 250 ms between drawings.
  now += 250;
  frames(1, {"joints"});
  EXPECT_EQ(o.labels.size(), DrawOverlays::MOST_LABELS);
  for (const auto& l : o.labels) EXPECT_LT(l.text.size(), 100u);
  // Each attachment adds three lines, so 100 of them give 300 on top of the two joints. The cap
  // applies to the labels only.
  EXPECT_GE(o.joint_lines.size(), 2u + 300u);
  o.stop("joints");
  EXPECT_TRUE(o.joint_lines.empty());
  EXPECT_TRUE(o.labels.empty());
}

TEST_F(OverlayScene, ShadowsStayOffEveryFrameAndComeBackFromTheLighting) {
  int off = 0, relit = 0;
  // Counts only the calls that switch shadows off: five frames must give five calls, not one at
  // the start.
  o.src.sun_shadows = [&](bool on) { off += on ? 0 : 1; };
  o.src.relight = [&] { ++relit; };
  o.start("shadows");
  frames(5, {"shadows"});
  EXPECT_EQ(off, 5);
  o.stop("shadows");
  EXPECT_EQ(relit, 1);
}

TEST_F(OverlayScene, OwnersFillEntitiesInTheirSimulatorsColourAndUnanchoredPartsInTheServers) {
  std::vector<PlayerRecord> players(1);
  players[0].id = 5, players[0].name = "ana";
  std::map<int, EntPtr> ents;
  auto mine = std::make_shared<Ent>(), hers = std::make_shared<Ent>();
  // The first three values are the position and the next four the rotation, here the identity.
  mine->id = 1, mine->owner = 3, mine->cur.v = {0, 3, 0, 0, 0, 0, 1};
  hers->id = 2, hers->owner = 5, hers->cur.v = {10, 3, 0, 0, 0, 0, 1};
  ents = {{1, mine}, {2, hers}};
  things.live = {&tree, &players, &ents, nullptr, false};
  o.src.ents = &ents;
  // Player 3 is not in the players list, yet the label reads "me": the client's own id is matched
  // without needing a record there.
  o.src.you = 3;
  // Three alike, so that the part batch draws them at once.
  for (int id : {10, 12, 13}) part(id, 5);
  part(11, 8, {{"Anchored", true}});
  o.start("owners");
  frames(1, {"owners"});
  EXPECT_EQ(o.loose_ids, (std::vector<std::int64_t>{10, 12, 13})) << "the anchored part stays out";
  ASSERT_EQ(o.owner_boxes.size(), 5u);
  // The entities first, then the loose part, each grown past its thing and see-through.
  const auto ent_box = things.box(Things::ENT + 1);
  ASSERT_TRUE(ent_box);
  EXPECT_FLOAT_EQ(o.owner_boxes[0].size.y, ent_box->size.y * DrawOverlays::OWNER_GROW);
  EXPECT_TRUE(same(o.owner_boxes[0].colour, Drawing::owner_color(3)));
  EXPECT_TRUE(same(o.owner_boxes[1].colour, Drawing::owner_color(5)));
  // Owner 0 stands for the server, which is what a loose part is coloured as.
  EXPECT_TRUE(same(o.owner_boxes[2].colour, Drawing::owner_color(0)));
  EXPECT_FLOAT_EQ(o.owner_boxes[2].size.x, 2 * DrawOverlays::OWNER_GROW);
  for (const auto& b : o.owner_boxes) EXPECT_FLOAT_EQ(b.colour.a, DrawOverlays::OWNER_ALPHA);
  // Only the two entities are labelled; the three loose parts get boxes without text.
  ASSERT_EQ(o.owner_labels.size(), 2u);
  EXPECT_EQ(o.owner_labels[0].text.substr(0, 4), "me: ");
  EXPECT_EQ(o.owner_labels[1].text.substr(0, 5), "ana: ");
  EXPECT_NEAR(o.owner_labels[0].at.y, ent_box->at.origin.y + ent_box->size.y * 0.5f * DrawOverlays::OWNER_GROW + 1,
              1e-4)
      << "a stud above the box's top";

  // Entities follow every frame; the loose parts are listed again only every 500 ms, at most 3000.
  hers->cur.v[0] = 20;
  json ops = json::array();
  for (int i = 0; i < int(DrawOverlays::MOST_LOOSE) + 100; ++i)
    ops.push_back(json::array({"new", 1000 + i, "Part", 2,
                               {{"CFrame", at(float(i % 50), 1, float(i / 50))}, {"Size", json::array({"v3", 1, 1, 1})}}}));
  tree.apply(ops, true);
  frames(1, {"owners"});
  // One frame of 16 ms shows both rates at once: the entity's box is already at its new x, while
  // the list of loose parts still holds the old three.
  EXPECT_FLOAT_EQ(o.owner_boxes[1].at.origin.x, 20);
  EXPECT_EQ(o.loose_ids.size(), 3u);
  now += DrawOverlays::LOOSE_EVERY_MS;
  frames(1, {"owners"});
  EXPECT_EQ(o.loose_ids.size(), DrawOverlays::MOST_LOOSE);
  EXPECT_EQ(o.owner_boxes.size(), 2 + DrawOverlays::MOST_LOOSE);
  o.stop("owners");
  EXPECT_TRUE(o.owner_boxes.empty());
  EXPECT_TRUE(o.owner_labels.empty());
}

TEST_F(OverlayScene, UnderTheCursorDescribesThePickedThingAndNothingOverAPanel) {
  things.live = {&tree, nullptr, nullptr, nullptr, false};
  part(10, 5, {{"Name", "Crate"}, {"Material", json::array({"en", "Material", "Wood"})}, {"Anchored", true},
               {"Transparency", 0.25}, {"CanCollide", false}});
  tree.apply(json::array({json::array({"new", 30, "SpecialMesh", 10,
                                       {{"MeshId", "rbxassetid://4411"}, {"TextureId", "rbxassetid://99"}}})}),
             true);
  std::optional<DrawOverlays::Sources::Aim> aim = DrawOverlays::Sources::Aim{{100, 80}, false};
  std::vector<Vec2> picked_at;
  o.src.aim = [&] { return aim; };
  // The stub returns the same hit for every point and records each call, so the size of picked_at
  // tells how often the overlay really picked.
  o.src.pick = [&](Vec2 p) -> std::optional<Pick::Result> {
    picked_at.push_back(p);
    return Pick::Result{10, 12.34f, {5, 1, 0}};
  };
  o.start("names");
  frames(1, {"names"});
  EXPECT_FALSE(o.under) << "the model is not ready";
  things.ready = true;
  now += DrawOverlays::NAMES_EVERY_MS;
  frames(1, {"names"});
  ASSERT_TRUE(o.under);
  EXPECT_EQ(o.under->hit.id, 10);
  // One call after two frames: while the model was not ready the overlay didn't even pick, rather
  // than picking and discarding the result.
  ASSERT_EQ(picked_at.size(), 1u);
  EXPECT_EQ(picked_at[0].x, 100);
  // The path, material and colour texts are taken from the model itself, so this list fixes the
  // order and the joining of the lines but not how the model words those values.
  const std::vector<std::string> want = {
      "Crate   Part   10",
      things.path(10),
      "size 2, 2, 2",
      "at 5, 1, 0",
      things.show(things.prop(10, "Material")) + "   " + things.show(things.prop(10, "Color")) + "   transparency 0.25",
      "mesh 4411   not loaded",
      "texture none",
      "collides false   anchored true",
      "12.3 studs away",
  };
  EXPECT_EQ(o.under->lines, want);
  ASSERT_TRUE(o.under->box);
  EXPECT_TRUE(same(o.under->box->colour, DrawOverlays::CURSOR));
  // Picked again only every 50 ms.
  frames(2, {"names"});
  EXPECT_EQ(picked_at.size(), 1u);
  // Over a developer panel nothing is under the cursor.
  aim.reset();
  now += DrawOverlays::NAMES_EVERY_MS;
  frames(1, {"names"});
  EXPECT_FALSE(o.under);
  // An aim with its flag set still yields a description, unlike a missing aim, which clears it.
  aim = DrawOverlays::Sources::Aim{{0, 0}, true};
  now += DrawOverlays::NAMES_EVERY_MS;
  frames(1, {"names"});
  ASSERT_TRUE(o.under);
  o.stop("names");
  EXPECT_FALSE(o.under);
}

TEST(DrawOverlaysDescribe, AnEntityTellsWhoControlsAndSimulatesItAndHowFastItMoves) {
  std::vector<PlayerRecord> players(1);
  players[0].id = 4, players[0].name = "bo";
  auto car = std::make_shared<Ent>();
  car->id = 9, car->kind = "car", car->ctl = 4, car->owner = 0;
  // The last three values are the velocity: 3, 0, 4 has length 5, the speed expected below.
  car->cur.v = {1, 2, 3, 0, 0, 0, 1, 3, 0, 4};
  std::map<int, EntPtr> ents = {{9, car}};
  Things things;
  things.live = {nullptr, &players, &ents, nullptr, false};
  // No tree is given here: an entity is described from the players and entities alone. Its id is
  // offset by ENT, as a pick would name it, and owner 0 reads as "server".
  const auto lines = DrawOverlays::describe(things, Things::ENT + 9);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "controlled by bo, simulated by server");
  EXPECT_EQ(lines[3], "5 studs/s at 1, 2, 3");
}

}  // namespace
}  // namespace kiv
