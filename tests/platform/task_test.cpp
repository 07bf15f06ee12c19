/*
 * Runs coroutine tasks against a scene tree and checks when they resume and what destroys them.
 * spawn runs a task up to its first wait and registers it; tree.frame then moves engine time on,
 * fires timers and resumes what is ready, so no test sleeps. A task ends by finishing, or is
 * destroyed with its node, its scene, its tree, its signal or its resolver, or by a cancel back to
 * a mark. The registry behind Tasks is shared by the tests, so a task left over from one would
 * upset the counts in the next.
 */
#include "platform/task.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/scene_tree.h"
#include "platform/signal.h"

namespace kiv {
namespace {

// Sets a flag when the frame holding it is destroyed: proves a cancelled task left nothing behind.
struct Witness {
  // Points at a flag of the test, which must outlive the coroutine frame because the destructor
  // writes to it.
  bool* gone;
  explicit Witness(bool* g) : gone(g) {}
  ~Witness() { *gone = true; }
};

// The tree is held by reference across the wait, so it must outlive the task, while a and b are
// copied into the frame.
Task<int> add_later(SceneTree& tree, int a, int b) {
  co_await tree.wait(0.1);
  co_return a + b;
}

Task<void> sum_into(SceneTree& tree, int* out, bool* gone) {
  Witness w(gone);
  // The result of the first task feeds the second: 1 + 2 = 3, then 3 + 10 = 13. The two waits run
  // one after the other, so at least 0.2 of engine time passes.
  int x = co_await add_later(tree, 1, 2);
  int y = co_await add_later(tree, x, 10);
  *out = y;
}

TEST(Task, NestedTasksResumeOnTimersOfEngineTime) {
  SceneTree tree;
  int out = 0;
  bool gone = false;
  spawn(sum_into(tree, &out, &gone));
  // The inner add_later is already waiting here, yet the spawned task alone is counted.
  EXPECT_EQ(Tasks::count(), 1u);
  tree.frame(0.05);
  tree.frame(0.06);  // first timer fires; its task resumes from the queue next frame
  // The first sum arrives in this frame and the second wait begins, so out is still untouched.
  tree.frame(0.01);
  EXPECT_EQ(out, 0);
  // Bounded at 20 frames, so a task that never resumes fails the test instead of hanging it.
  for (int i = 0; i < 20 && out == 0; ++i) tree.frame(0.05);
  EXPECT_EQ(out, 13);
  EXPECT_TRUE(gone);
  EXPECT_EQ(Tasks::count(), 0u);
}

Task<void> wait_then_touch(SceneTree& tree, Node* n, bool* touched, bool* gone) {
  Witness w(gone);
  co_await tree.wait(0.1);
  n->set_name("touched");  // would be a use after free if the task outlived its node
  *touched = true;
}

TEST(Task, BoundTaskIsDestroyedWhenItsNodeIsFreed) {
  SceneTree tree;
  auto* n = tree.root()->add<Node>("n");
  bool touched = false, gone = false;
  // The second argument binds the task to the node.
  spawn(wait_then_touch(tree, n, &touched, &gone), n);
  n->queue_free();
  // The step of 0.2 also passes the task's 0.1 timer, so the timer is due in the very frame that
  // frees the node, and the task must still not run on.
  tree.frame(0.2);
  EXPECT_TRUE(gone);
  // Further frames give a leftover timer the chance to resume a destroyed task.
  for (int i = 0; i < 5; ++i) tree.frame(0.1);
  EXPECT_FALSE(touched);
  EXPECT_EQ(Tasks::count(), 0u);
}

TEST(Task, BoundTaskIsDestroyedWhenTheSceneReloads) {
  SceneTree tree;
  // The scene is given as a factory, so that a reload can build it again.
  tree.set_scene([] { return std::make_unique<Node>("scene"); });
  bool touched = false, gone = false;
  Node* child = tree.scene()->add<Node>("child");
  // Bound to a child rather than to the scene's root: the reload must reach tasks of nodes further
  // down.
  spawn(wait_then_touch(tree, child, &touched, &gone), child);
  tree.reload_scene();
  tree.frame(0.01);
  EXPECT_TRUE(gone);
  for (int i = 0; i < 5; ++i) tree.frame(0.1);
  EXPECT_FALSE(touched);
}

TEST(Task, CancelSinceEndsOnlyWhatWasStartedAfterTheMark) {
  SceneTree tree;
  Node* n = tree.root()->add<Node>("n");
  bool old_touched = false, old_gone = false, new_touched = false, new_gone = false;
  int old_timer = 0, new_timer = 0;
  // Neither task is bound to the node, so the marks alone decide which one is cancelled.
  spawn(wait_then_touch(tree, n, &old_touched, &old_gone));
  tree.after(0.1, [&] { ++old_timer; });
  const auto tasks = Tasks::mark();
  const auto timers = tree.timer_mark();
  spawn(wait_then_touch(tree, n, &new_touched, &new_gone));
  tree.after(0.1, [&] { ++new_timer; });
  EXPECT_EQ(Tasks::count(), 2u);
  // Two waiting tasks hold a timer each, and the two callbacks add two more.
  EXPECT_EQ(tree.timers(), 4u);

  // Tasks and timers have separate marks and are cut back separately. What remains is the old
  // task, its timer and the old callback.
  Tasks::cancel_since(tasks);
  tree.drop_timers_since(timers);
  EXPECT_TRUE(new_gone);
  EXPECT_FALSE(old_gone);
  EXPECT_EQ(Tasks::count(), 1u);
  EXPECT_EQ(tree.timers(), 2u);

  for (int i = 0; i < 5; ++i) tree.frame(0.1);
  EXPECT_TRUE(old_touched);
  EXPECT_FALSE(new_touched);
  EXPECT_EQ(old_timer, 1);
  EXPECT_EQ(new_timer, 0);
  EXPECT_EQ(Tasks::count(), 0u);
}

// The pending value is taken by value, so it lives in the task's own frame.
Task<void> await_pending(Pending<int> p, int* out, bool* gone) {
  Witness w(gone);
  *out = co_await std::move(p);
}

TEST(Task, TaskWhoseOperationCanNeverCompleteIsDestroyed) {
  // The resolver goes without answering, before and after the task starts waiting.
  for (bool drop_first : {true, false}) {
    SceneTree tree;
    int out = 0;
    bool gone = false;
    auto [p, r] = make_pending<int>();
    // The optional lets the test destroy the resolver at a chosen moment. When it is dropped
    // first, the second reset below does nothing.
    std::optional<Resolver<int>> keep(std::move(r));
    if (drop_first) keep.reset();
    spawn(await_pending(std::move(p), &out, &gone));
    keep.reset();
    tree.frame(0.01);
    EXPECT_TRUE(gone) << drop_first;
    EXPECT_EQ(out, 0);
    EXPECT_EQ(Tasks::count(), 0u);
  }
}

TEST(Task, ResolvedFromAnotherThreadResumesOnTheMainThread) {
  // Names this thread as the one tasks resume on.
  Loop::set_main_thread();
  SceneTree tree;
  auto [p, r] = make_pending<int>();
  int out = 0;
  bool gone = false;
  spawn(await_pending(std::move(p), &out, &gone));
  // The thread works on its own copy of the resolver. The join puts both answers before the frame,
  // and the task resumes inside that frame, so out is read without a lock.
  std::thread t([r = r] { r.resolve(42); r.resolve(7); });  // the first answer wins
  t.join();
  tree.frame(0.01);
  EXPECT_EQ(out, 42);
  EXPECT_TRUE(gone);
}

Task<void> await_signal(Signal<int, std::string>& s, int* out) {
  auto [n, text] = co_await s.next();
  *out = n + static_cast<int>(text.size());
}

TEST(Task, AwaitsASignalAndEndsWhenTheSignalDies) {
  SceneTree tree;
  int out = 0;
  {
    Signal<int, std::string> s;
    spawn(await_signal(s, &out));
    // The task is already waiting by now, since spawn ran it up to s.next(). It stores 1 + 3
    // letters = 4.
    s.emit(1, "abc");
    tree.frame(0.01);
    EXPECT_EQ(out, 4);
  }
  {
    auto s = std::make_unique<Signal<int, std::string>>();
    spawn(await_signal(*s, &out));
    EXPECT_EQ(Tasks::count(), 1u);
    // The task's frame still refers to the signal, so it has to end with the signal and not wait
    // on.
    s.reset();
    tree.frame(0.01);
    EXPECT_EQ(Tasks::count(), 0u);
  }
}

TEST(Task, TreeDestructionEndsEveryWaitingTask) {
  // Declared outside the block because the witness writes its flag while the tree is being
  // destroyed.
  bool gone = false, touched = false;
  {
    SceneTree tree;
    Node* n = tree.root()->add<Node>("n");
    spawn(wait_then_touch(tree, n, &touched, &gone));  // unbound, waiting on a timer
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(touched);
  EXPECT_EQ(Tasks::count(), 0u);
  Loop::clear();
}

}  // namespace
}  // namespace kiv
