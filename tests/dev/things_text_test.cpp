// Value texts: the display and editing texts of every tag, and the readers of every value type
// with their error texts, numbers that cannot be held refused rather than sent.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dev/things.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using nlohmann::json;

// Each test starts from a fresh tree holding Workspace (id 2) with Door (id 10) under it. The tree
// is declared before the Things that keeps a pointer to it, so it is destroyed after it. The ids,
// the names and the order of the enum items all appear in expected texts, so a change here must be
// carried into the tables below.
class ThingsText : public ::testing::Test {
 protected:
  ThingsText() {
    // An entry gives the id, the class, the parent's id and the properties. Door names 2 as its
    // parent, which is what lets the path "Workspace.Door" lead to id 10.
    tree.apply(json::array({json::array({"new", 2, "Workspace", 1, {{"Name", "Workspace"}}}),
                            json::array({"new", 10, "Part", 2, {{"Name", "Door"}}})}),
               true);
    things.live.tree = &tree;
    things.learn_classes(
        R"({"classes": {}, "enums": {"Material": {"Plastic": 256, "Grass": 512, "Glass": 1568,
                                                                   "Granite": 832}}})");
  }
  // The value a read gives; fails the test on an error text.
  json value(std::string_view type, std::string_view text, const json& old = nullptr) {
    // The result is a variant: index 0 holds the value, index 1 the error text.
    auto r = things.read(type, text, old);
    // ADD_FAILURE is used because the fatal ASSERT macros cannot stand in a function that returns
    // a value. The test goes on, so the other rows of a table are still checked.
    if (r.index() == 1) ADD_FAILURE() << type << " '" << text << "' gave the error " << std::get<1>(r);
    return r.index() == 0 ? std::get<0>(r) : json("error");
  }
  std::string error(std::string_view type, std::string_view text, const json& old = nullptr) {
    auto r = things.read(type, text, old);
    if (r.index() == 0) ADD_FAILURE() << type << " '" << text << "' gave the value " << std::get<0>(r).dump();
    return r.index() == 1 ? std::get<1>(r) : "";
  }
  Tree_ tree;
  Things things;
};

// Builds a placement at 1, 2, 3 turned about the y axis. Places 1 to 3 hold the position and 4 to
// 12 the matrix row by row; 90 degrees gives the rows 0 0 1, 0 1 0 and -1 0 0, apart from a tiny
// rounding error in the cosine.
json cf_turned_y(double deg) {
  const double r = deg * M_PI / 180, c = std::cos(r), s = std::sin(r);
  return json::array({"cf", 1, 2, 3, c, 0, s, 0, 1, 0, -s, 0, c});
}

TEST_F(ThingsText, DisplayAndEditingTexts) {
  struct Case {
    json v;
    const char* show;
    const char* write;
  };
  // Showing may add what editing must not: a ref shows name and id but edits as the id alone, and
  // a colour shows its hex form too. Half a channel is 127.5, which rounds to 128 or hex 80. A
  // name carried in the ref wins over the tree's, and an id the tree lacks shows "?". Tags without
  // a text of their own come out as plain JSON.
  const Case cases[] = {
      {nullptr, "nil", ""},
      {1.5, "1.5", "1.5"},
      {2.0, "2", "2"},
      {7, "7", "7"},
      {true, "true", "true"},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {json::array({"v3", 1, 2.25, -3}), "1, 2.25, -3", "1, 2.25, -3"},
      {json::array({"v2", 0.0001, 5}), "0, 5", "0, 5"},
      {json::array({"nr", 1, 2}), "1, 2", "1, 2"},
      {json::array({"ud", 0.5, 10}), "0.5, 10", "0.5, 10"},
      {json::array({"ud2", 0.5, 10, 1, -4}), "0.5, 10, 1, -4", "0.5, 10, 1, -4"},
      {json::array({"bc", 194}), "194", "194"},
      {json::array({"pp", 1, 2, 3}), "1, 2, 3", "1, 2, 3"},
      {json::array({"c3", 1, 0.5, 0}), "255, 128, 0  #ff8000", "255, 128, 0"},
      {json::array({"en", "Material", "Grass"}), "Grass", "Grass"},
      {json::array({"ref", 10}), "Door  (10)", "10"},
      {json::array({"ref", 10, "Gate"}), "Gate  (10)", "10"},
      {json::array({"ref", 77}), "?  (77)", "77"},
      {json::array({"cf", 1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1}), "1, 2, 3", "1, 2, 3, 0, 0, 0"},
      {cf_turned_y(90), "1, 2, 3  turned 0, 90, 0", "1, 2, 3, 0, 90, 0"},
      {json::array({"ns", {0, 1, 0}, {1, 0.5, 0}}), "0:1  1:0.5", "0:1  1:0.5"},
      {json::array({"cs", {0, 1, 0, 0}, {1, 0, 0, 1}}), "0:#ff0000  1:#0000ff", "0:#ff0000  1:#0000ff"},
      {json::array({"rc", 1, 2}), R"(["rc",1,2])", R"(["rc",1,2])"},
      {json::array({1, 2}), "[1,2]", "[1,2]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(things.show(c.v), c.show) << c.v.dump();
    EXPECT_EQ(things.write(c.v), c.write) << c.v.dump();
  }
  // A matrix a little off orthonormal still gives clean angles.
  EXPECT_EQ(things.show(json::array({"cf", 0, 0, 0, 1.0001, 0, 0, 0, 0.9999, 0, 0, 0, 1})), "0, 0, 0");
}

TEST_F(ThingsText, ReadersGiveValues) {
  struct Case {
    const char* type;
    const char* text;
    json want;
  };
  // Only the CFrame read with three numbers, after the table, uses this as its old value; the
  // table's rows are read without one.
  const json old_cf = cf_turned_y(90);
  // Commas and spaces both separate numbers, and a word among them is skipped, so "1 2 x 3" still
  // has three. In the short colour form each digit counts twice: 8 becomes hex 88, which is 136.
  // The last two digits of an eight-digit colour are dropped. Enum names match in either case and
  // by a beginning that fits one item.
  const Case cases[] = {
      {"Vector3", "1 2 x 3", json::array({"v3", 1, 2, 3})},
      {"Vector3!", " 1,2,3 ", json::array({"v3", 1, 2, 3})},
      {"Vector2", "-1.5e1, 2", json::array({"v2", -15, 2})},
      {"UDim2", "0.5 0 1 -2", json::array({"ud2", 0.5, 0, 1, -2})},
      {"UDim", "1, 2", json::array({"ud", 1, 2})},
      {"NumberRange", "1 2", json::array({"nr", 1, 2})},
      {"BrickColor", "194", json::array({"bc", 194})},
      {"Bool", "Yes", true},
      {"Bool", "OFF", false},
      {"Bool", "1", true},
      {"Float32", "2.5", 2.5},
      {"Int32", "-7", -7},
      {"Int64", "12", 12},
      {"Color3", "255, 128, 0", json::array({"c3", 1, 128 / 255.0, 0})},
      {"Color3", "#ff8000", json::array({"c3", 1, 128 / 255.0, 0})},
      {"Color3", "#ff8000cc", json::array({"c3", 1, 128 / 255.0, 0})},
      {"Color3", "#f80", json::array({"c3", 1, 136 / 255.0, 0})},
      {"CFrame", "1 2 3 1 0 0 0 1 0 0 0 1", json::array({"cf", 1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1})},
      {"Enum.Material", "grass", json::array({"en", "Material", "Grass"})},
      {"Enum.Material", "PL", json::array({"en", "Material", "Plastic"})},
      {"Ref", "nil", nullptr},
      {"Ref", "", nullptr},
      {"Ref", "10", json::array({"ref", 10})},
      {"Ref", "Workspace.Door", json::array({"ref", 10})},
      {"", "12", 12},
      {"", "on", "on"},
      {"", "true", true},
      {"", "1e999", "1e999"},  // not a number that can be held: kept as the text
      {"String", "  two  words  ", "two  words"},
      {"ContentId", "rbxassetid://1", "rbxassetid://1"},
      {"Faces", R"({"Top": true})", json({{"Top", true}})},
  };
  // JSON numbers compare by value, so an expected 1 also matches 1.0. Fractions such as 128 /
  // 255.0 must match exactly, without a tolerance.
  for (const Case& c : cases) EXPECT_EQ(value(c.type, c.text), c.want) << c.type << " '" << c.text << "'";

  // Three numbers move the old placement and keep its turn; six give a turn in degrees.
  json moved = value("CFrame", "4, 5, 6", old_cf);
  EXPECT_EQ(moved[1], 4.0);
  // Place 6 is the sine of the turn, 1 here but 0 in an unturned matrix, so a lost turn would
  // show.
  EXPECT_EQ(moved[6], old_cf[6]);
  json turned = value("CFrame", "0 0 0 0 90 0");
  // Compared through the display text, because the matrix made from 90 degrees carries rounding
  // errors.
  EXPECT_EQ(things.show(turned), "0, 0, 0  turned 0, 90, 0");
}

TEST_F(ThingsText, ReadersRefuseWithTheirErrorTexts) {
  struct Case {
    const char* type;
    const char* text;
    const char* error;
  };
  // The number rows lie just past what each type holds: 2147483648 is one above the largest Int32,
  // 1e39 is above the largest float (about 3.4e38) and 1e19 above the largest Int64 (about
  // 9.2e18). For enums, "gr" fits two items and the text lists those two; "wood" fits none and the
  // text lists all four, in the order they were taught rather than by number or alphabet.
  const Case cases[] = {
      {"Vector3", "1, 2", "Vector3 needs 3 numbers"},
      {"Vector3", "1 2 1e999", "Vector3 needs 3 numbers"},  // an infinity is never sent
      {"Vector3", "1 nan 3", "Vector3 needs 3 numbers"},
      {"UDim2", "1 2 3", "UDim2 needs 4 numbers"},
      {"BrickColor", "", "BrickColor needs 1 numbers"},
      {"Bool", "maybe", "true or false"},
      {"Float64", "1 2", "one number"},
      {"Float64", "inf", "one number"},
      {"Float64", "1e400", "one number"},
      {"Float32", "1e39", "one number"},
      {"Int32", "2147483648", "one number"},
      {"Int64", "1e19", "one number"},
      {"Color3", "300 0 0", "three numbers from 0 to 255, or #rrggbb"},
      {"Color3", "#ff800", "three numbers from 0 to 255, or #rrggbb"},
      {"Color3", "#gg0000", "three numbers from 0 to 255, or #rrggbb"},
      {"Color3", "1 2", "three numbers from 0 to 255, or #rrggbb"},
      {"CFrame", "1 2 3", "position, or position and three angles, or 12 numbers"},  // no old placement
      {"CFrame", "1 2 3 4", "position, or position and three angles, or 12 numbers"},
      {"Enum.Material", "gr", "Enum.Material: Grass, Granite"},
      {"Enum.Material", "wood", "Enum.Material: Plastic, Grass, Glass, Granite"},
      {"Ref", "Workspace.Window", "the id or the path of an instance, or nil"},
      {"Ref", "m3", "the id or the path of an instance, or nil"},  // a map part is not an instance
      {"Faces", "null", "JSON, like null"},
      {"Faces", "{broken", "JSON, like null"},
  };
  for (const Case& c : cases) EXPECT_EQ(error(c.type, c.text), c.error) << c.type << " '" << c.text << "'";
  // The example in the error text is the old value itself, and "null" when there is none. A number
  // too large is refused inside an array as well.
  EXPECT_EQ(error("Faces", "[1e999]", json::array({"x"})), R"(JSON, like ["x"])");
}

}  // namespace
}  // namespace kiv
