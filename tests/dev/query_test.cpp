// The search language: the words compiled to terms, value comparisons and components, and the
// matcher over small stand-in things.
#include "dev/query.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kiv {
namespace {

using nlohmann::json;
using K = Query::Kind;

// The arguments fill the term's members in this order, and those a row leaves out stay empty or 0,
// so T(K::name, "door") also states that no operator, value, part or id is expected.
Query::Term T(K kind, std::string text, std::string op = "", std::string value = "", std::string part = "",
              Query::Id id = 0) {
  return {kind, std::move(text), std::move(op), std::move(value), std::move(part), id};
}

// Stands in for the lookup that turns the word after "#" into an id. An unknown word gives 0, so
// "#nothing" still compiles to an id term, with id 0. The id for "m12" is above 2147483647, more
// than a signed 32-bit number can hold.
Query::Id ids(std::string_view text) {
  if (text == "m12") return 4000000012;
  if (text == "42") return 42;
  return 0;
}

// The first operator in a word ends its key, so "a:b:c" has the value "b:c". Name and class words
// are lowered in the text, though a class test keeps the typed letters in its value; the other
// kinds keep their case. Of a longer path just the first part stays: "CFrame.Position.X<3" gives
// CFrame with the part Position.
TEST(QueryCompile, EachWordGivesOneTerm) {
  struct Case {
    const char* query;
    std::vector<Query::Term> want;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"  Door   Big ", {T(K::name, "door"), T(K::name, "big")}},
      {"t:Part", {T(K::cls, "part", ":", "Part")}},
      {"class:MeshPart", {T(K::cls, "meshpart", ":", "MeshPart")}},
      {"t=Part", {T(K::property, "t", "=", "Part")}},  // only ":" makes a class test
      {"is:BasePart", {T(K::is, "BasePart", ":", "BasePart")}},
      {"is=BasePart", {T(K::is, "BasePart", "=", "BasePart")}},
      {"tag:Openable", {T(K::tag, "Openable", ":", "Openable")}},
      {"@Health", {T(K::attribute, "Health")}},
      {"@Health>50", {T(K::attribute, "Health", ">", "50")}},
      {"Material=Neon", {T(K::property, "Material", "=", "Neon")}},
      {"Size.Y>10", {T(K::property, "Size", ">", "10", "Y")}},
      {"CFrame.Position.X<3", {T(K::property, "CFrame", "<", "3", "Position")}},
      {"Name:", {T(K::property, "Name", ":", "")}},
      {"#m12", {T(K::id, "m12", "", "", "", 4000000012)}},
      {"#42", {T(K::id, "42", "", "", "", 42)}},
      {"#nothing", {T(K::id, "nothing")}},
      {"@", {T(K::name, "@")}},
      {"9lives:x", {T(K::name, "9lives:x")}},  // a key starts with a letter or "_"
      {"a:b:c", {T(K::property, "a", ":", "b:c")}},
  };
  for (const Case& c : cases) EXPECT_EQ(Query::compile(c.query, ids), c.want) << c.query;
}

// Gives the text a value is compared by: ["enum", 288, "Neon"] becomes "Neon". The check for an
// empty array has to come before v[0], since reading past the end of a const JSON array is
// undefined.
std::string show(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array() && !v.empty() && v[0] == "enum") return v[2].get<std::string>();
  return v.dump();
}

// An empty operator asks whether a value is there at all, so null fails and 0 passes. Ordering
// needs numbers on both sides: the string "12" is not greater than "10". Number equality has a
// tolerance that grows with size: 1 apart at 1e9 is equal, 0.001 apart at 1.0 is not.
TEST(QueryCompare, OperatorsAndComponents) {
  struct Case {
    json value;
    const char* op;
    const char* wanted;
    bool want;
  } cases[] = {
      {nullptr, "", "", false},
      {0, "", "", true},
      {12.5, ">", "10", true},
      {12.5, "<", "10", false},
      {"12", ">", "10", false},
      {12, ">", "ten", false},
      {"Neon", "=", "neon", true},
      {"Neon Sign", ":", "SIGN", true},
      {"Neon", "=", "Neo", false},
      {0.1 + 0.2, "=", "0.3", true},
      {1e9, "=", "1000000001", true},
      {1.0, "=", "1.001", false},
      {json::array({"enum", 288, "Neon"}), "=", "Neon", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Query::compare(c.value, c.op, c.wanted, show), c.want) << c.value.dump() << c.op << c.wanted;

  // Index 0 holds the type's tag, so components start at 1: Y of v3 is element 2, which is 12.
  json v3 = json::array({"v3", 4, 12, -2});
  json v2 = json::array({"v2", 4, 12});
  json c3 = json::array({"c3", 0.75, 0.2, 0.1});
  EXPECT_EQ(Query::component(v3, "y"), 12);
  EXPECT_EQ(Query::component(v3, "Z"), -2);
  EXPECT_EQ(Query::component(c3, "R"), 0.75);
  EXPECT_EQ(Query::component(c3, "B"), 0.1);
  // A missing component is JSON null, not 0; otherwise "Z<1" would match a value that has no Z.
  EXPECT_EQ(Query::component(v2, "Z"), nullptr) << "a two-element value has no Z";
  EXPECT_EQ(Query::component(v2, "R"), nullptr);
  EXPECT_EQ(Query::component(v3, "Magnitude"), v3) << "another part leaves the value whole";
  EXPECT_EQ(Query::component(5, "X"), 5);
}

struct Fake : Query::Thing {
  Query::Id key = 0;
  std::string name, klass;
  std::set<std::string> chain, tags;
  std::map<std::string, json> attrs, props;
  Query::Id id() const override { return key; }
  std::string title() const override { return name; }
  std::string cls() const override { return klass; }
  bool is(std::string_view a) const override { return chain.count(std::string(a)) > 0; }
  bool tagged(std::string_view t) const override { return tags.count(std::string(t)) > 0; }
  std::optional<json> attribute(std::string_view n) const override {
    auto it = attrs.find(std::string(n));
    return it == attrs.end() ? std::nullopt : std::optional<json>(it->second);
  }
  json prop(std::string_view k) const override {
    auto it = props.find(std::string(k));
    return it == props.end() ? json() : it->second;
  }
  // The kiv:: is needed: a plain show(v) would find this member first and call itself without end.
  std::string show(const json& v) const override { return kiv::show(v); }
};

TEST(QueryMatch, EveryTermMustHold) {
  Fake door;
  door.key = 42;
  door.name = "Front Door";
  door.klass = "Part";
  door.chain = {"Part", "BasePart", "PVInstance", "Instance"};
  door.tags = {"Openable"};
  door.attrs = {{"Health", 80}, {"Owner", "Tess"}};
  door.props = {{"Material", json::array({"enum", 288, "Neon"})},
                {"Size", json::array({"v3", 4, 12, 1})},
                {"Position", json::array({"v2", 1, 2})},
                {"Color", json::array({"c3", 0.8, 0.1, 0.1})}};
  Fake map_part;  // a map part: no attributes, no tags
  map_part.key = 4000000012;
  map_part.name = "Wall";
  map_part.klass = "Part";
  // Both things share one ancestry, so class and ancestry rows match both; the other rows tell
  // them apart by title, id, properties, attributes or tags.
  map_part.chain = door.chain;
  map_part.props = {{"Material", json::array({"enum", 256, "Plastic"})}};

  struct Case {
    const char* query;
    bool door, part;
  } cases[] = {
      {"", true, true},
      {"door", true, false},
      {"FRONT door", true, false},
      {"t:part", true, true},
      {"t:BasePart", false, false},
      {"is:BasePart", true, true},
      {"is:basepart", false, false},  // ancestry in exact letter case
      {"t=Part", false, false},       // a property named t
      {"Size.Y>10", true, false},
      {"Size.Y<10", false, false},
      {"Color.R>0.5", true, false},
      {"Position.Z<0", false, false},
      {"Material=neon", true, false},
      {"Material:plas", false, true},
      {"@Health", true, false},
      {"@Health>50", true, false},
      {"@Health>90", false, false},
      {"@Owner>1", false, false},
      {"tag:Openable", true, false},
      {"#42", true, false},
      {"#m12", false, true},
      {"#nothing", false, false},
      {"door t:part @Health=80", true, false},
  };
  // Terms are joined by "and": "door t:part @Health=80" needs the title, the class and the
  // attribute together, and an empty list holds for everything.
  for (const Case& c : cases) {
    auto terms = Query::compile(c.query, ids);
    EXPECT_EQ(Query::holds(terms, door), c.door) << c.query;
    EXPECT_EQ(Query::holds(terms, map_part), c.part) << c.query;
  }
}

}  // namespace
}  // namespace kiv
