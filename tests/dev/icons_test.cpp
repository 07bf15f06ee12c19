// Class icons: the choice by name, by the first listed ancestor, by service tag, the cache that
// waits for the classes file, and the dimmed painting.
#include "dev/icons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/canvas_layer.h"

namespace kiv {
namespace {

// The icon cache is shared by the whole process, so it is emptied before and after each test;
// otherwise an answer cached by one test could decide another. The file map and the counter are
// fresh each time, because gtest builds a new fixture object per test.
class IconChoice : public ::testing::Test {
 protected:
  IconChoice() { ClassIcons::forget(); }
  ~IconChoice() override { ClassIcons::forget(); }
  // The lookup reads the map at the moment it is called, so a class added later in a test is
  // found. An unknown name gives an empty Known, and every call is counted, found or not.
  ClassIcons::Classes classes() {
    return [this](std::string_view cls) {
      ++looked;
      auto it = file.find(std::string(cls));
      return it == file.end() ? ClassIcons::Known{} : it->second;
    };
  }
  // Each entry lists the class itself, then its ancestors from nearest to farthest, then its tags.
  // The order matters, as the first ancestor that has an icon decides.
  std::map<std::string, ClassIcons::Known> file{
      {"Part", {{"Part", "FormFactorPart", "BasePart", "PVInstance", "Instance"}, ""}},
      {"ScreenGui", {{"ScreenGui", "LayerCollector", "GuiBase2d", "GuiBase", "Instance"}, ""}},
      {"TextLabel", {{"TextLabel", "GuiLabel", "GuiObject", "GuiBase2d", "Instance"}, ""}},
      {"UICorner", {{"UICorner", "UIComponent", "UIBase", "Instance"}, ""}},
      {"IntValue", {{"IntValue", "ValueBase", "Instance"}, ""}},
      {"PointLight", {{"PointLight", "Light", "Instance"}, ""}},
      {"WedgePart", {{"WedgePart", "FormFactorPart", "BasePart", "PVInstance", "Instance"}, ""}},
      {"Seat", {{"Seat", "Part", "FormFactorPart", "BasePart", "PVInstance", "Instance"}, ""}},
      {"Accessory", {{"Accessory", "Accoutrement", "Instance"}, ""}},
      {"WorldModel", {{"WorldModel", "WorldRoot", "Model", "PVInstance", "Instance"}, ""}},
      {"Workspace", {{"Workspace", "WorldRoot", "Model", "PVInstance", "Instance"}, "Service, NotCreatable"}},
      {"HttpService", {{"HttpService", "Instance"}, "NotCreatable, Service"}},
      {"Instance", {{"Instance"}, "NotCreatable"}},
  };
  int looked = 0;
};

// The cases for LocalScript, StarterPlayerScripts and BindableEvent are not in the map, so their
// icons can only come from the name. HttpService has no ancestor but Instance and falls through to
// its Service tag, which is found at either place in the tag text.
TEST_F(IconChoice, NameThenFirstAncestorThenServiceThenDiamond) {
  struct Case {
    const char* cls;
    Icon want;
  } cases[] = {
      {"Workspace", {"globe", ClassIcons::BLUE}},  // its own entry beats its PVInstance ancestry
      {"LocalScript", {"page", ClassIcons::BLUE}},
      {"StarterPlayerScripts", {"foldpage", ClassIcons::YELLOW}},
      {"BindableEvent", {"bolt", ClassIcons::YELLOW}},
      {"Part", {"part", ClassIcons::GREY}},  // BasePart comes before PVInstance
      {"Seat", {"part", ClassIcons::GREY}},
      {"ScreenGui", {"frame", ClassIcons::WHITE}},  // LayerCollector without BasePart or GuiObject
      {"TextLabel", {"frame", ClassIcons::BLUE}},
      {"UICorner", {"frame", ClassIcons::PURPLE}},
      {"IntValue", {"value", ClassIcons::PURPLE}},
      {"PointLight", {"bulb", ClassIcons::YELLOW}},
      {"Accessory", {"tool", ClassIcons::PINK}},
      {"WorldModel", {"model", ClassIcons::WHITE}},
      {"HttpService", {"service", ClassIcons::WHITE}},
      {"Instance", {"diamond", ClassIcons::GREY}},
      {"Character", {"diamond", ClassIcons::GREY}},  // entity rows are not in the classes file
      {"Car", {"diamond", ClassIcons::GREY}},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassIcons::kind(c.cls, classes()), c.want) << c.cls;
  // The loop above has already resolved Part, so the empty lookup passed here is not needed for
  // the answer.
  EXPECT_EQ(ClassIcons::kind("Part", {}), (Icon{"part", ClassIcons::GREY})) << "cached: no classes needed";
}

TEST_F(IconChoice, AClassNotYetListedIsLookedAtAgainOnceTheFileKnowsIt) {
  // This diamond is provisional: were it cached, the same question after the map gains MeshPart
  // would still answer diamond.
  EXPECT_EQ(ClassIcons::kind("MeshPart", classes()), (Icon{"diamond", ClassIcons::GREY}));
  file["MeshPart"] = {{"MeshPart", "TriangleMeshPart", "BasePart", "PVInstance", "Instance"}, ""};
  EXPECT_EQ(ClassIcons::kind("MeshPart", classes()), (Icon{"part", ClassIcons::GREY}));
  int before = looked;
  // The icon is ignored here; the call is made only to see whether the counter moves.
  ClassIcons::kind("MeshPart", classes());
  EXPECT_EQ(looked, before) << "a listed class is answered from the cache";
}

// Collects the colours in drawing order. Shapes without a color member are skipped at compile time
// by the requires test, so the visitor compiles for every alternative of the variant.
std::vector<Color> colours(const CanvasLayer& layer) {
  std::vector<Color> out;
  for (const auto& item : layer.items())
    std::visit(
        [&](const auto& s) {
          if constexpr (requires { s.color; }) out.push_back(s.color);
        },
        item.shape);
  return out;
}

TEST(IconPaint, DimmedIconsAndTheirBadgesUseTheDimmedColour) {
  CanvasLayer plain(0), dimmed(0);
  ClassIcons::paint(plain, {10, 20}, 11, {"foldgui", ClassIcons::YELLOW}, false);
  ClassIcons::paint(dimmed, {10, 20}, 11, {"foldgui", ClassIcons::YELLOW}, true);
  auto p = colours(plain), d = colours(dimmed);
  ASSERT_FALSE(p.empty());
  // Both layers are painted from the same icon and differ only in the dimmed flag, so their
  // colours pair up by index. Equal sizes must hold before the loop below indexes one list by the
  // other's length.
  ASSERT_EQ(p.size(), d.size());
  EXPECT_EQ(p.front(), ClassIcons::YELLOW);
  EXPECT_TRUE(std::find(p.begin(), p.end(), ClassIcons::WHITE) != p.end())
      << "the badge is outlined in white";
  for (std::size_t i = 0; i < d.size(); ++i) {
    // Parts that are DARK in the plain icon are exempt; every other colour must have become
    // DIMMED, badge outline included.
    if (!(p[i] == ClassIcons::DARK)) {
      EXPECT_EQ(d[i], ClassIcons::DIMMED) << i;
    }
  }
  // Every shape stays inside its square.
  for (const char* shape :
       {"part",  "model", "page",  "globe",  "ball", "bulb",    "people",  "person", "box",
        "cloud", "link",  "sound", "bubble", "gear", "check",   "frame",   "value",  "joint",
        "bolt",  "tool",  "hill",  "camera", "dot",  "service", "diamond", "folder"}) {
    CanvasLayer layer(0);
    ClassIcons::paint(layer, {100, 100}, 11, {shape, ClassIcons::GREEN}, false);
    EXPECT_FALSE(layer.items().empty()) << shape;
    for (const auto& item : layer.items())
      if (auto* poly = std::get_if<CanvasItem::Polygon>(&item.shape))
        for (Vec2 q : poly->points) {
          // The square starts at 100 and is 11 wide, so it ends at 111; one unit of slack on each
          // side gives 99 to 112.
          EXPECT_GE(q.x, 99) << shape;
          EXPECT_LE(q.x, 112) << shape;
          EXPECT_GE(q.y, 99) << shape;
          EXPECT_LE(q.y, 112) << shape;
        }
  }
}

}  // namespace
}  // namespace kiv
