#include "dev/prof_rec.h"

#include <gtest/gtest.h>

#include "dev/profile_zone.h"
#include "platform/clock.h"

namespace kiv {
namespace {

struct FakeClock {
  std::uint64_t t = 1'000'000;
  FakeClock() {
    Clock::set_source([this] { return t; });
  }
  ~FakeClock() { Clock::reset_source(); }
};

std::vector<SpanRecord> spans(const std::vector<std::int32_t>& raw) {
  std::vector<SpanRecord> out;
  for (std::size_t i = 0; i + 4 <= raw.size(); i += 4)
    out.push_back({raw[i], raw[i + 1], raw[i + 2], raw[i + 3]});
  return out;
}

std::string text(const ProfRec::Lane& l, const SpanRecord& s) { return std::string(l.text(s.label)); }

TEST(ProfRec, MakesTheStandardLanesInOrder) {
  FakeClock clock;
  ProfRec r;
  std::vector<std::string> names;
  for (const auto& l : r.lanes) names.push_back(l->name);
  EXPECT_EQ(names, (std::vector<std::string>{"main thread", "scripts", "physics", "network", "GPU", "bridge",
                                             "server", "server scripts"}));
  EXPECT_EQ(r.main->name, "main thread");
  EXPECT_EQ(r.phys->name, "physics");
  EXPECT_EQ(r.net->name, "network");
  r.lane("extra");
  EXPECT_EQ(r.lanes.back()->name, "extra");
  EXPECT_EQ(&r.lane("extra"), r.lanes.back().get());
}

// Nesting and order: inner spans finish first and carry their depth; `next` divides a depth into
// consecutive zones and keeps a running zone with the same label; `end` on nothing is nothing.
TEST(ProfRec, RecordsInFinishingOrderWithDepths) {
  FakeClock clock;
  ProfRec r;
  ProfRec::Lane& l = *r.main;
  l.end();  // nothing open
  EXPECT_TRUE(l.raw.empty());
  l.begin("J9");  // t = 0
  clock.t += 10;
  l.begin("J14");  // nested under J9
  clock.t += 5;
  l.next("J14");  // same label: keeps running
  clock.t += 5;
  l.next("J15");  // J14 ends at 20
  clock.t += 7;
  l.begin("J25");  // depth 2
  clock.t += 3;
  l.close();  // J25, then J15, then J9
  auto s = spans(l.raw);
  ASSERT_EQ(s.size(), 4u);
  struct Want {
    const char* label;
    int start, duration, depth;
  } want[] = {{"J14", 10, 10, 1}, {"J25", 27, 3, 2}, {"J15", 20, 10, 1}, {"J9", 0, 30, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text(l, s[i]), want[i].label);
    EXPECT_EQ(s[i].start, want[i].start);
    EXPECT_EQ(s[i].duration, want[i].duration);
    EXPECT_EQ(s[i].depth, want[i].depth);
  }
  EXPECT_TRUE(l.open.empty());
  // Labels are interned once per text.
  EXPECT_EQ(l.labels.size(), 4u);
  // At the outermost depth `next` ends the running zone and opens the new one beside it.
  l.raw.clear();
  l.next("J16");
  clock.t += 2;
  l.next("J17");
  l.close();
  s = spans(l.raw);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(text(l, s[0]), "J16");
  EXPECT_EQ(s[0].depth, 0);
  EXPECT_EQ(s[0].duration, 2);
  EXPECT_EQ(text(l, s[1]), "J17");
  EXPECT_EQ(s[1].depth, 0);
}

TEST(ProfRec, CutDropsOpenSpansAndMakesNoEmptyChunk) {
  FakeClock clock;
  ProfRec r;
  ProfRec::Lane& l = *r.main;
  l.begin("J9");
  l.cut(0, 10);
  EXPECT_TRUE(l.open.empty());
  EXPECT_TRUE(l.chunks.empty());
  l.begin("J9");
  clock.t += 4;
  l.end();
  l.begin("J14");  // still open at the cut: dropped
  l.cut(0, 4);
  ASSERT_EQ(l.chunks.size(), 1u);
  EXPECT_EQ(l.chunks[0].records.size(), 4u);
  EXPECT_EQ(l.chunks[0].shift, 0);
  EXPECT_TRUE(l.raw.empty());
  EXPECT_TRUE(l.open.empty());
}

// A remote delivery: the shift maps the sender's base onto the recorder's zero, less the drift
// of that source; the chunk's start is the earliest of its first records; partial records and
// empty lists are not read; `anew` clears the earlier labels and chunks.
TEST(ProfRec, FarTakesRemoteSpansWithShiftAndDrift) {
  FakeClock clock;
  ProfRec r;
  r.unix = 1'000'000'000.0;
  r.drift["server"] = 500;
  // Starts 300 and 100 (out of order: the later record contains the earlier one), plus a part.
  r.far("server", 1'000'002'000.0, {0, 300, 50, 1, 1, 100, 400, 0, 9, 9}, {"tick", "msg"}, "server", true);
  ProfRec::Lane& s = *r.find("server");
  ASSERT_EQ(s.chunks.size(), 1u);
  EXPECT_EQ(s.chunks[0].shift, 1500);
  EXPECT_EQ(s.chunks[0].records.size(), 8u);
  EXPECT_EQ(s.chunks[0].start, 100 + 1500);
  EXPECT_EQ(s.chunks[0].end, 100 + 400 + 1500);
  EXPECT_EQ(s.labels, (std::vector<std::string>{"tick", "msg"}));
  // The bridge runs at offset 0; a record naming a label never delivered reads "?".
  r.far("bridge", r.unix, {7, 10, 5, 0}, {}, "bridge");
  EXPECT_EQ(r.find("bridge")->chunks[0].shift, 0);
  EXPECT_EQ(r.find("bridge")->text(7), "?");
  // Nothing whole: ignored.
  r.far("server", 1'000'002'000.0, {1, 2, 3}, {"more"}, "server");
  EXPECT_EQ(s.chunks.size(), 1u);
  EXPECT_EQ(s.labels.size(), 3u);
  // Started over.
  r.far("server", 1'000'002'000.0, {0, 0, 1, 0}, {"fresh"}, "server", true);
  ASSERT_EQ(s.chunks.size(), 1u);
  EXPECT_EQ(s.labels, (std::vector<std::string>{"fresh"}));
  // A new remote lane comes after the standard ones.
  r.far("server physics", r.unix, {0, 0, 1, 0}, {"x"}, "server");
  EXPECT_EQ(r.lanes.back()->name, "server physics");
}

TEST(ProfRec, ForgetDropsFromTheFrontOnly) {
  FakeClock clock;
  ProfRec r;
  auto chunk = [&](ProfRec::Lane& l, std::int64_t a, std::int64_t b) {
    l.add(l.id("x"), r.zero + a, r.zero + b);
    l.cut(a, b);
  };
  chunk(*r.main, 0, 10);
  chunk(*r.main, 10, 50);
  chunk(*r.main, 50, 60);
  chunk(*r.phys, 0, 5);
  r.forget(20);
  ASSERT_EQ(r.main->chunks.size(), 2u);
  EXPECT_EQ(r.main->chunks.front().start, 10);
  EXPECT_TRUE(r.phys->chunks.empty());
  r.forget(1000);
  for (const auto& l : r.lanes) EXPECT_TRUE(l->chunks.empty()) << l->name;
}

// The recorder never grows without bound: raw records stop at their ceiling and the oldest
// chunks leave once a lane keeps too much.
TEST(ProfRec, MemoryIsBounded) {
  FakeClock clock;
  ProfRec r;
  ProfRec::Lane& l = *r.main;
  const int x = l.id("x");
  for (std::size_t i = 0; i < ProfRec::MOST_RAW / 4 + 10; ++i) l.add(x, r.zero, r.zero + 1);
  EXPECT_EQ(l.raw.size(), ProfRec::MOST_RAW);
  EXPECT_EQ(l.dropped, 10u);
  std::int64_t t = 0;
  for (int c = 0; c < 8; ++c) {
    while (l.raw.size() < ProfRec::MOST_RAW) l.add(x, r.zero, r.zero + 1);
    l.cut(t, t + 1);
    ++t;
  }
  std::size_t kept = 0;
  for (const auto& c : l.chunks) kept += c.records.size();
  EXPECT_LE(kept, ProfRec::MOST_KEPT);
  EXPECT_EQ(l.chunks.back().start, 7);
}

TEST(ProfileZone, MarksOnlyWhileTheSlotHoldsARecorder) {
  FakeClock clock;
  ProfileZone::begin("J14");
  ProfileZone::close();  // nothing to mark into: no crash, no effect
  auto r = std::make_shared<ProfRec>();
  ProfileZone::slot = r;
  ProfileZone::begin("J14");
  clock.t += 3;
  ProfileZone::next("J15");
  ProfileZone::network_begin("state");
  ProfileZone::network_end();
  ProfileZone::physics_begin("J27");
  ProfileZone::physics_end();
  ProfileZone::close();
  ProfileZone::slot.reset();
  ProfileZone::begin("J16");
  EXPECT_EQ(r->main->raw.size(), 8u);
  EXPECT_TRUE(r->main->open.empty());
  ASSERT_EQ(r->net->raw.size(), 4u);
  EXPECT_EQ(r->net->text(r->net->raw[0]), "J11state");
  EXPECT_EQ(r->phys->text(r->phys->raw[0]), "J27");
}

}  // namespace
}  // namespace kiv
