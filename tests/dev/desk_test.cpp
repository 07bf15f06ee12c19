// The desk's placement of panels by dock, and the desk file read back as untrusted text.
#include "dev/desk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kiv {
namespace {

constexpr Vec2 kDesk{1000, 700};
constexpr float kTop = 60;

TEST(Desk, SideDocksShareTheHeightAndTakeTheWidestCappedAtSeventyPercent) {
  Placement a, b;
  a.wide_ = 300;
  b.wide_ = 420;
  b.share = 3;
  Desk::arrange({&a, &b}, kDesk, kTop);
  EXPECT_EQ(a.rect.h + b.rect.h, kDesk.y - kTop);
  EXPECT_NEAR(b.rect.h / a.rect.h, 3.0, 0.02);
  EXPECT_EQ(a.rect.y, kTop);
  EXPECT_EQ(b.rect.y, a.rect.y + a.rect.h);
  EXPECT_EQ(a.rect.w, 420);
  EXPECT_EQ(a.wide_, 420);  // both take the larger width
  EXPECT_EQ(a.rect.x, kDesk.x - 420);

  Placement wide;
  wide.wide_ = 900;
  Desk::arrange({&wide}, kDesk, kTop);
  EXPECT_EQ(wide.rect.w, 700);
  EXPECT_EQ(wide.wide_, 700);  // what the next save writes
}

TEST(Desk, BelowFillsBetweenTheSidesAndLoosePanelsStayOnTheDesk) {
  Placement left, below, loose, dragged, big;
  left.dock = "left";
  left.wide_ = 250;
  below.dock = "below";
  below.tall = 2000;
  loose.dock = dragged.dock = big.dock = "loose";
  loose.home = loose.spot = {60, 60};
  dragged.moved = true;
  dragged.spot = {5000, -300};
  big.wide_ = 1400;
  big.tall = 1400;
  Desk::arrange({&left, &below, &loose, &dragged, &big}, kDesk, kTop);

  EXPECT_EQ(below.rect.x, 250);
  EXPECT_EQ(below.rect.w, kDesk.x - 250);
  EXPECT_EQ(below.rect.h, std::round(0.8f * (kDesk.y - kTop)));
  EXPECT_EQ(below.rect.y + below.rect.h, kDesk.y);
  // Never dragged: follows the left dock's width. Dragged off the desk: comes back inside.
  EXPECT_EQ(loose.rect.x, 60 + 250);
  EXPECT_EQ(loose.rect.y, 60);
  EXPECT_EQ(dragged.rect.x + dragged.rect.w, kDesk.x);
  EXPECT_EQ(dragged.rect.y, kTop);
  // Larger than the room below the top line: shrunk to it.
  EXPECT_EQ(big.rect.w, kDesk.x);
  EXPECT_EQ(big.rect.h, kDesk.y - kTop);
  EXPECT_EQ(big.rect.y, kTop);
}

TEST(Desk, TheFileKeepsPlacementsAndADamagedOneIsBroughtIntoRange) {
  ConfigFile file;
  Placement kept;
  kept.dock = "loose";
  kept.wide_ = 333;
  kept.tall = 222;
  kept.share = 2.5f;
  kept.spot = {12.5f, 80};
  kept.moved = true;
  Desk::keep(file, "console", kept);
  Placement back;
  back.spot = {7, 8};
  Desk::recall(file, "console", back);
  EXPECT_EQ(back.dock, "loose");
  EXPECT_EQ(back.wide_, 333);
  EXPECT_EQ(back.tall, 222);
  EXPECT_EQ(back.share, 2.5f);
  EXPECT_EQ(back.spot.x, 12.5f);
  EXPECT_EQ(back.spot.y, 80);
  EXPECT_TRUE(back.moved);
  EXPECT_EQ(back.home.x, 7) << "home is the built-in spot, not the kept one";

  ConfigFile bad;
  bad.set("explorer", "dock", std::string("sideways"));
  bad.set("explorer", "wide_", std::numeric_limits<double>::quiet_NaN());
  bad.set("explorer", "tall", -50.0);
  bad.set("explorer", "share", 1e9);
  bad.set("explorer", "spot", std::string("1e400, 3"));
  bad.set("explorer", "moved", std::string("yes"));
  Placement p;
  Desk::recall(bad, "explorer", p);
  EXPECT_EQ(p.dock, "right");
  EXPECT_EQ(p.wide_, 400);
  EXPECT_EQ(p.tall, Desk::LEAST_TALL);
  EXPECT_EQ(p.share, Desk::MOST_SHARE);
  EXPECT_EQ(p.spot.x, 60);
  EXPECT_FALSE(p.moved);
  // A section that is not there changes nothing.
  Placement fresh;
  Desk::recall(ConfigFile{}, "draw", fresh);
  EXPECT_EQ(fresh.dock, "right");
  EXPECT_EQ(fresh.wide_, 400);
}

}  // namespace
}  // namespace kiv
