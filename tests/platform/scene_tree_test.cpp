#include "platform/scene_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kiv {
namespace {

// Records every callback into a shared journal.
struct Probe : Node3D {
  Probe(std::string n, std::vector<std::string>* j) : Node3D(std::move(n)), journal(j) {}
  void enter_tree() override { journal->push_back("enter " + name()); }
  void ready() override { journal->push_back("ready " + name()); }
  void exit_tree() override { journal->push_back("exit " + name()); }
  void process(double) override { journal->push_back("process " + name()); }
  void physics_process(double) override { ++ticks; }
  std::vector<std::string>* journal;
  int ticks = 0;
};

TEST(SceneTree, CallbacksRunInTreeOrderWithReadyChildrenFirst) {
  std::vector<std::string> j;
  SceneTree tree;
  auto a = std::make_unique<Probe>("a", &j);
  a->add<Probe>("a1", &j);
  a->add<Probe>("a2", &j);
  Probe* pa = static_cast<Probe*>(tree.root()->add_child(std::move(a)));
  tree.root()->add<Probe>("b", &j);
  EXPECT_EQ(j, (std::vector<std::string>{"enter a", "enter a1", "enter a2", "ready a1", "ready a2", "ready a",
                                         "enter b", "ready b"}));
  j.clear();
  tree.frame(0.001);
  EXPECT_EQ(j, (std::vector<std::string>{"process a", "process a1", "process a2", "process b"}));

  // Priority runs before tree order; equal priorities keep it.
  j.clear();
  static_cast<Probe*>(tree.root()->find("b"))->process_priority = -1;
  pa->find("a2")->set_process(false);
  tree.frame(0.001);
  EXPECT_EQ(j, (std::vector<std::string>{"process b", "process a", "process a1"}));
}

TEST(SceneTree, EachFrameProcessesTheTreeAsItStandsThen) {
  std::vector<std::string> j;
  SceneTree tree;
  auto* a = tree.root()->add<Probe>("a", &j);
  auto* b = tree.root()->add<Probe>("b", &j);
  auto* c = tree.root()->add<Probe>("c", &j);
  auto frame = [&] {
    tree.frame(0.001);
    std::vector<std::string> seen;
    for (auto& line : j)
      if (line.rfind("process ", 0) == 0) seen.push_back(line.substr(8));
    j.clear();
    return seen;
  };
  using Seen = std::vector<std::string>;
  EXPECT_EQ(frame(), (Seen{"a", "b", "c"}));
  EXPECT_EQ(frame(), (Seen{"a", "b", "c"}));
  // Each change between frames shows in the next one.
  tree.root()->move_child(c, 0);
  EXPECT_EQ(frame(), (Seen{"c", "a", "b"}));
  b->add<Probe>("b1", &j);
  EXPECT_EQ(frame(), (Seen{"c", "a", "b", "b1"}));
  std::unique_ptr<Node> out = tree.root()->remove_child(a);
  EXPECT_EQ(frame(), (Seen{"c", "b", "b1"}));
  c->add_child(std::move(out));
  EXPECT_EQ(frame(), (Seen{"c", "a", "b", "b1"}));
  b->move_child(b->child(0), 0);  // already first: nothing moves
  c->set_process(false);
  b->process_priority = -1;
  EXPECT_EQ(frame(), (Seen{"b", "a", "b1"}));
  c->set_process(true);
  b->process_priority = 0;
  EXPECT_EQ(frame(), (Seen{"c", "a", "b", "b1"}));

  // A node that a callback adds waits for the next frame; one that a callback frees at once is
  // not called after it.
  struct Changer : Node {
    std::function<void()> once;
    void process(double) override {
      if (auto f = std::move(once)) {
        once = nullptr;
        f();
      }
    }
  };
  auto* changer = tree.root()->add<Changer>();
  changer->process_priority = -10;
  EXPECT_EQ(frame(), (Seen{"c", "a", "b", "b1"}));
  changer->once = [&] {
    tree.root()->add<Probe>("d", &j);
    b->remove_child(b->child(0));
  };
  EXPECT_EQ(frame(), (Seen{"c", "a", "b"}));
  EXPECT_EQ(frame(), (Seen{"c", "a", "b", "d"}));
}

TEST(SceneTree, QueueFreeWaitsForTheEndOfTheFrameAndTakesTheSubtree) {
  std::vector<std::string> j;
  SceneTree tree;
  auto* a = tree.root()->add<Probe>("a", &j);
  a->add<Probe>("a1", &j);
  LifetimeRef life = a->lifetime();
  LifetimeRef child_life = a->child(0)->lifetime();

  struct Freer : Node {
    Node* victim = nullptr;
    bool saw_alive = false;
    void process(double) override {
      if (!victim) return;
      victim->queue_free();
      victim->queue_free();  // twice is once
      saw_alive = victim->inside_tree();
      victim = nullptr;
    }
  };
  auto* f = tree.root()->add<Freer>();
  f->process_priority = -10;
  f->victim = a;
  j.clear();
  tree.frame(0.001);
  EXPECT_TRUE(f->saw_alive);
  EXPECT_TRUE(life.expired());
  EXPECT_TRUE(child_life.expired());
  // The queued node itself is not processed again; its subtree leaves children first.
  EXPECT_EQ(j, (std::vector<std::string>{"process a1", "exit a1", "exit a"}));
}

TEST(SceneTree, TheFrameListsAreMadeAgainOnlyAfterTheTreeChanged) {
  std::vector<std::string> j;
  SceneTree tree;
  auto* a = tree.root()->add<Probe>("a", &j);
  auto* b = tree.root()->add<Probe>("b", &j);
  tree.frame(1.0 / 60);
  const auto built = tree.list_builds();
  for (int i = 0; i < 5; ++i) tree.frame(1.0 / 60);
  EXPECT_EQ(tree.list_builds(), built) << "frames without a change reuse the lists";

  // Each change is seen by the very next frame, whose order shows it.
  struct Change {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> order;
    int builds = 1;
  };
  Probe* c = nullptr;
  const std::vector<Change> changes = {
      {"a node joins",
       [&] { c = tree.root()->add<Probe>("c", &j); },
       {"process a", "process b", "process c"}},
      {"a node moves", [&] { tree.root()->move_child(c, 0); }, {"process c", "process a", "process b"}},
      {"a priority is set", [&] { a->process_priority = -5; }, {"process a", "process c", "process b"}},
      // Stopping is skipped where the node stands; leaving clears its entry: neither is a build.
      {"a node stops", [&] { c->set_process(false); }, {"process a", "process b"}, 0},
      {"a node leaves", [&] { tree.root()->remove_child(b); }, {"process a"}, 0},
  };
  for (const Change& ch : changes) {
    ch.make();
    j.clear();
    const auto before = tree.list_builds();
    tree.frame(1.0 / 60);
    EXPECT_EQ(tree.list_builds(), before + ch.builds) << ch.what;
    EXPECT_EQ(j, ch.order) << ch.what;
  }
  // Switching a callback to what it already is changes nothing.
  const auto before = tree.list_builds();
  a->set_process(true);
  tree.frame(1.0 / 60);
  EXPECT_EQ(tree.list_builds(), before);
}

// Counts its calls and can switch itself off from inside them, as a node that runs out of work.
struct Worker : Node3D {
  explicit Worker(std::string n) : Node3D(std::move(n)) {}
  void process(double) override {
    ++calls;
    if (idle_after >= 0 && calls >= idle_after) set_process(false);
  }
  int calls = 0;
  int idle_after = -1;
};

TEST(SceneTree, PlainNodesLeaveTheListsAndIdleNodesCostNoBuild) {
  SceneTree tree;
  // A crowd of plain holders (nothing to do in either callback) around a few working nodes.
  std::vector<Worker*> workers;
  for (int i = 0; i < 50; ++i) {
    auto* holder = tree.root()->add<Node3D>("holder");
    holder->add<Node3D>("limb")->add<Node3D>("mesh");
    if (i % 10 == 0) workers.push_back(holder->add<Worker>("worker"));
  }
  tree.frame(1.0 / 60);
  EXPECT_EQ(tree.listed(false), workers.size()) << "only the workers are called each frame";
  EXPECT_EQ(tree.listed(true), 0u) << "no one has fixed-rate work";
  const auto built = tree.list_builds();
  for (int i = 0; i < 6; ++i) tree.frame(1.0 / 60);
  EXPECT_EQ(tree.list_builds(), built);
  for (Worker* w : workers) EXPECT_EQ(w->calls, 7);

  // A worker that goes idle is not called, and is called again, in its place, once it gets work;
  // switching back and forth from frame to frame makes no list.
  Worker* w = workers[1];
  for (int round = 0; round < 6; ++round) {
    w->set_process(false);
    tree.frame(1.0 / 60);
    EXPECT_EQ(w->calls, 7 + round) << round;
    w->set_process(true);
    tree.frame(1.0 / 60);
    EXPECT_EQ(w->calls, 8 + round) << round;
  }
  EXPECT_EQ(tree.list_builds(), built);

  // One that switches itself off inside its call stops there; once most of the list is idle it
  // is tidied away without a build, and coming back then makes one list with it in tree order.
  for (Worker* x : workers) x->idle_after = x->calls + 1;
  tree.frame(1.0 / 60);
  tree.frame(1.0 / 60);
  EXPECT_EQ(tree.listed(false), 0u);
  EXPECT_EQ(tree.list_builds(), built);
  std::vector<int> before;
  for (Worker* x : workers) before.push_back(x->calls);
  workers[3]->idle_after = -1;
  workers[3]->set_process(true);
  workers[0]->idle_after = -1;
  workers[0]->set_process(true);
  tree.frame(1.0 / 60);
  EXPECT_EQ(tree.list_builds(), built + 1);
  EXPECT_EQ(tree.listed(false), 2u);
  for (std::size_t i = 0; i < workers.size(); ++i)
    EXPECT_EQ(workers[i]->calls, before[i] + (i == 0 || i == 3 ? 1 : 0)) << i;
}

TEST(SceneTree, AWalkSkipsNodesFreedDuringItAndLeavesNewOnesForTheNextFrame) {
  std::vector<std::string> j;
  SceneTree tree;
  // Frees a later sibling outright and adds a new node, both from inside its own process.
  struct Culler : Node {
    std::vector<std::string>* journal = nullptr;
    Node* victim = nullptr;
    bool spawned = false;
    void process(double) override {
      if (victim) victim->parent()->remove_child(victim);  // destroyed here, not queued
      victim = nullptr;
      if (!spawned) parent()->add_child(std::make_unique<Probe>("late", journal));
      spawned = true;
    }
  };
  auto* k = tree.root()->add<Culler>();
  k->journal = &j;
  auto* doomed = tree.root()->add<Probe>("doomed", &j);
  doomed->add<Probe>("doomed child", &j);
  tree.root()->add<Probe>("after", &j);
  k->victim = doomed;
  j.clear();
  tree.frame(1.0 / 60);
  EXPECT_EQ(j, (std::vector<std::string>{"exit doomed child", "exit doomed", "enter late", "ready late",
                                         "process after"}));
  j.clear();
  tree.frame(1.0 / 60);
  EXPECT_EQ(j, (std::vector<std::string>{"process after", "process late"}));
}

TEST(SceneTree, FixedPhysicsTicksPerFrame) {
  std::vector<std::string> j;
  SceneTree tree;
  auto* p = tree.root()->add<Probe>("p", &j);
  struct Case {
    double dt;
    int ticks;
  };
  // Zero, one or several ticks a frame, and never more than the cap after a stall.
  for (Case c : {Case{0.004, 0}, Case{0.004, 0}, Case{0.009, 1}, Case{1.0 / 60, 1}, Case{1.0 / 30, 2},
                 Case{5.0, SceneTree::MAX_PHYSICS_TICKS}, Case{1.0 / 60, 1}}) {
    int before = p->ticks;
    tree.frame(c.dt);
    EXPECT_EQ(p->ticks - before, c.ticks) << "dt " << c.dt;
  }
  EXPECT_EQ(tree.physics_frames(), 0 + 0 + 1 + 1 + 2 + SceneTree::MAX_PHYSICS_TICKS + 1);
}

TEST(SceneTree, TimersAndDeferredCallsFollowEngineTime) {
  SceneTree tree;
  std::vector<int> fired;
  tree.after(0.5, [&] { fired.push_back(2); });
  tree.after(0.1, [&] { fired.push_back(1); });
  {
    Node owner;
    tree.after(
        0.2, [&] { fired.push_back(99); }, owner.lifetime());
  }  // its owner is gone: never runs
  tree.call_deferred([&] {
    fired.push_back(0);
    tree.call_deferred([&] { fired.push_back(10); });  // deferred from deferred: same frame
  });
  tree.frame(0.05);
  EXPECT_EQ(fired, (std::vector<int>{0, 10}));
  tree.frame(0.05);
  EXPECT_EQ(fired, (std::vector<int>{0, 10, 1}));
  tree.frame(0.3);
  EXPECT_EQ(fired.size(), 3u);
  tree.frame(0.1);
  EXPECT_EQ(fired, (std::vector<int>{0, 10, 1, 2}));
  EXPECT_EQ(tree.timers(), 0u);
}

TEST(SceneTree, GroupsFollowTreeMembership) {
  SceneTree tree;
  auto n = std::make_unique<Node>("n");
  n->add_to_group("cars");
  EXPECT_TRUE(tree.group("cars").empty());
  Node* in = tree.root()->add_child(std::move(n));
  ASSERT_EQ(tree.group("cars").size(), 1u);
  auto* m = tree.root()->add<Node>("m");
  m->add_to_group("cars");
  int calls = 0;
  tree.call_group("cars", [&](Node*) { ++calls; });
  EXPECT_EQ(calls, 2);
  auto back = tree.root()->remove_child(in);
  EXPECT_EQ(tree.group("cars"), std::vector<Node*>{m});
  m->remove_from_group("cars");
  EXPECT_TRUE(tree.group("cars").empty());
}

TEST(SceneTree, TheNodeCountFollowsWholeSubtreesInAndOut) {
  SceneTree tree;
  EXPECT_EQ(tree.node_count(), 1u);  // the root
  // Nodes built outside the tree count once their subtree enters it.
  auto a = std::make_unique<Node>("a");
  a->add<Node>("a1")->add<Node>("a11");
  EXPECT_EQ(tree.node_count(), 1u);
  Node* pa = tree.root()->add_child(std::move(a));
  Node* b = tree.root()->add<Node>("b");
  EXPECT_EQ(tree.node_count(), 5u);
  // Taken out, the subtree leaves the count; put back, it counts again.
  std::unique_ptr<Node> out = tree.root()->remove_child(pa);
  EXPECT_EQ(tree.node_count(), 2u);
  pa = b->add_child(std::move(out));
  EXPECT_EQ(tree.node_count(), 5u);
  // A queued free counts until the end of the frame.
  pa->queue_free();
  EXPECT_EQ(tree.node_count(), 5u);
  tree.frame(0.001);
  EXPECT_EQ(tree.node_count(), 2u);
  tree.free_all();
  EXPECT_EQ(tree.node_count(), 1u);
}

TEST(SceneTree, ReloadMakesANewSceneAndKeepsWhatOutlivesIt) {
  SceneTree tree;
  int made = 0;
  tree.set_scene([&] {
    ++made;
    return std::make_unique<Node>("scene");
  });
  auto* kept = tree.root()->add<Node>("kept");
  kept->keep_on_reload = true;
  auto* dropped = tree.root()->add<Node>("dropped");
  LifetimeRef old_scene = tree.scene()->lifetime();
  LifetimeRef dropped_life = dropped->lifetime();
  tree.reload_scene();
  EXPECT_EQ(made, 1);  // not before the end of the frame
  tree.frame(0.01);
  EXPECT_EQ(made, 2);
  EXPECT_TRUE(old_scene.expired());
  EXPECT_TRUE(dropped_life.expired());
  EXPECT_EQ(tree.root()->find("kept"), kept);
  ASSERT_NE(tree.scene(), nullptr);
  EXPECT_EQ(tree.scene()->name(), "scene");
  EXPECT_EQ(tree.reloads(), 1);
}

TEST(SceneTree, QuitKeepsItsCode) {
  SceneTree tree;
  EXPECT_FALSE(tree.quitting());
  tree.quit(3);
  EXPECT_TRUE(tree.quitting());
  EXPECT_EQ(tree.exit_code(), 3);
}

TEST(Node, TransformsAndVisibilityComposeDownTheTree) {
  SceneTree tree;
  auto* a = tree.root()->add<Node3D>("a");
  a->set_position({1, 2, 3});
  auto* b = a->add<Node3D>("b");
  b->set_position({10, 0, 0});
  EXPECT_EQ(b->global_transform().origin, (Vec3{11, 2, 3}));
  a->set_visible(false);
  EXPECT_FALSE(b->visible_in_tree());
  // A plain node between two 3D ones passes the transform and visibility through.
  a->set_visible(true);
  auto* plain = b->add<Node>("plain");
  auto* c = plain->add<Node3D>("c");
  c->set_position({0, 0, 5});
  EXPECT_EQ(c->global_transform().origin, (Vec3{11, 2, 8}));
  EXPECT_TRUE(c->visible_in_tree());
  b->set_visible(false);
  EXPECT_FALSE(c->visible_in_tree());
  b->set_visible(true);
  // Below an ancestor: the chain up to it, not its own transform or visibility, nor what lies above.
  a->set_visible(false);
  Transform3D under;
  bool shown = false;
  ASSERT_TRUE(c->transform_under(a, under, shown));
  EXPECT_EQ(under.origin, (Vec3{10, 0, 5}));
  EXPECT_TRUE(shown);
  c->set_visible(false);
  ASSERT_TRUE(c->transform_under(b, under, shown));
  EXPECT_EQ(under.origin, (Vec3{0, 0, 5}));
  EXPECT_FALSE(shown);
  c->set_visible(true);
  auto* other = tree.root()->add<Node3D>("other");
  under.origin = {7, 7, 7};
  EXPECT_FALSE(c->transform_under(other, under, shown)) << "not an ancestor";
  EXPECT_FALSE(c->transform_under(nullptr, under, shown));
  EXPECT_EQ(under.origin, (Vec3{7, 7, 7})) << "nothing set";
  EXPECT_EQ(tree.root()->find("a/b"), b);
  EXPECT_EQ(tree.root()->find("a/x"), nullptr);
  a->move_child(b, 0);
  EXPECT_EQ(b->index(), 0);
}

}  // namespace
}  // namespace kiv
