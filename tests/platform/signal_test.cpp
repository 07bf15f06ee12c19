/*
 * Checks when a signal's handlers run and when they stop. Handlers add to counters captured by
 * reference, so each emit shows who was called. A connection can end through its handle, its
 * owner's lifetime, a single use or the signal's own end.
 */
#include "platform/signal.h"

#include <gtest/gtest.h>

#include "platform/node.h"

namespace kiv {
namespace {

TEST(Signal, ConnectionsEndWithEitherSide) {
  Signal<int> s;
  int plain = 0, owned = 0, once = 0;
  s.connect([&](int v) { plain += v; });
  auto owner = std::make_unique<Node>("owner");
  s.connect([&](int v) { owned += v; }, owner->lifetime());
  s.once([&](int v) { once += v; });
  s.emit(1);
  s.emit(2);
  EXPECT_EQ(plain, 3);
  EXPECT_EQ(owned, 3);
  EXPECT_EQ(once, 1);
  owner.reset();  // freeing the owner ends its connection
  s.emit(4);
  EXPECT_EQ(owned, 3);
  // Only the plain handler is left: the single-use one was spent by emit(1).
  EXPECT_EQ(s.connections(), 1u);

  Connection c;
  {
    Signal<> gone;
    c = gone.connect([] {});
    EXPECT_TRUE(c.connected());
  }
  EXPECT_FALSE(c.connected());  // the signal's end ends it too
}

TEST(Signal, ConnectAndDisconnectDuringEmit) {
  Signal<> s;
  int first = 0, late = 0, second = 0;
  Connection c2;
  s.connect([&] {
    ++first;
    s.connect([&] { ++late; });  // waits for the next emission
    c2.disconnect();             // skipped in this one
  });
  // Assigned before the first emit, because the earlier handler disconnects through this variable.
  c2 = s.connect([&] { ++second; });
  s.emit();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(late, 0);
  EXPECT_EQ(second, 0);
  s.emit();
  // The second emit connects another late handler, which waits too, so the count is 1.
  EXPECT_EQ(late, 1);
}

TEST(Signal, AnOwnerThatIsAlreadyGoneNeverRuns) {
  Signal<> s;
  LifetimeRef dead;
  {
    Node n;
    dead = n.lifetime();
  }
  int calls = 0;
  s.connect([&] { ++calls; }, dead);
  s.emit();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace kiv
