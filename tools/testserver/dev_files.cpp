/*
 * Builds the bodies of three developer paths. Two are fixed JSON texts written out in the code;
 * the third is cut from the place's map files on each request. dev_file() picks the builder by
 * exact path and looks at no token, so that check belongs to the caller.
 */
#include "dev_files.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "place.h"

namespace kiv::testserver {

using nlohmann::json;

namespace {

std::string explorer() {
  // Plain json writes its keys sorted by name, so the class order is carried by the numbers and
  // not by position.
  return json{{"order", {{"Workspace", 1}, {"Players", 2}, {"Lighting", 3}, {"ReplicatedStorage", 4}}},
              {"one", {{"BasePart.Size", "Part"}}},
              {"heads",
               {{"Data", "Name,ClassName,Parent"},
                {"Appearance", "Color,Material,Transparency,BrickColor"},
                {"Part", "Anchored,CanCollide,CFrame,Position,Size"}}}}
      .dump();
}

std::string classes() {
  // In the order a reader lists them: enum items keep the order given here.
  using ojson = nlohmann::ordered_json;
  const ojson cls = {
      {"Instance", {{"d", {{"Archivable", true}}}, {"p", {{"Name", "String"}, {"ClassName", "String!"}}}}},
      {"Workspace",
       {{"s", "Instance"}, {"t", "Service"}, {"p", {{"Gravity", "Float32"}}}, {"d", {{"Gravity", 196.2}}}}},
      {"Players", {{"s", "Instance"}, {"t", "Service"}}},
      {"Lighting", {{"s", "Instance"}, {"t", "Service"}}},
      {"ReplicatedStorage", {{"s", "Instance"}, {"t", "Service"}}},
      {"Model", {{"s", "Instance"}}},
      {"Folder", {{"s", "Instance"}}},
      {"BasePart",
       {{"s", "Instance"},
        {"p",
         {{"Color", "Color3"},
          {"Size", "Vector3"},
          {"CFrame", "CFrame"},
          {"Anchored", "Bool"},
          {"CanCollide", "Bool"},
          {"Transparency", "Float32"},
          {"Material", "Enum.Material"}}},
        {"d", {{"Anchored", false}, {"CanCollide", true}, {"Transparency", 0}}}}},
      {"Part", {{"s", "BasePart"}, {"d", {{"Size", ojson::array({"v3", 4, 1.2, 2})}}}}},
  };
  // The outer object must be ordered too: plain json would write the Material items as Neon,
  // Plastic, Slate, Wood.
  std::string text =
      ojson{{"classes", cls},
            {"enums", {{"Material", {{"Plastic", 256}, {"Wood", 512}, {"Slate", 800}, {"Neon", 1088}}}}}}
          .dump();
  return text;
}

// The float and int sections of the served map, rows only.
std::optional<std::string> parts(const Place& place) {
  const auto head_text = place.read("/data/world.json");
  const auto bin = place.read("/data/world.bin");
  if (!head_text || !bin) return std::nullopt;
  // Parsing without exceptions gives a discarded value for broken text, which the object test
  // below turns into none.
  const json head = json::parse(*head_text, nullptr, false);
  if (!head.is_object() || !head.contains("count") || !head["count"].is_number_integer()) return std::nullopt;
  const std::int64_t count = head["count"].get<std::int64_t>();
  const json dir = head.value("dir", json::object());
  std::string out;
  // The order of this list fixes the order of the body, whatever the order in "dir". A row has 13
  // floats and 6 ints of 4 bytes each: with a count of 10, 520 bytes of floats are followed by 240
  // bytes of ints.
  for (auto [name, per] : {std::pair{"F", 13}, std::pair{"I", 6}}) {
    if (!dir.contains(name) || !dir[name].is_object()) return std::nullopt;
    const json& s = dir[name];
    // A missing, negative or fractional offset fails here, since only non-negative integers parse
    // as unsigned.
    if (!s.value("off", json()).is_number_unsigned()) return std::nullopt;
    const std::uint64_t off = s["off"].get<std::uint64_t>();
    const std::uint64_t bytes = std::uint64_t(count) * std::uint64_t(per) * 4;
    // The offset is compared first, because the unsigned subtraction after it would wrap if the
    // offset lay past the end.
    if (count < 0 || off > bin->size() || bytes > bin->size() - off) return std::nullopt;
    out.append(*bin, off, bytes);
  }
  return out;
}

}  // namespace

std::optional<std::string> dev_file(std::string_view path, const Place& place) {
  if (path == "/dev/explorer.json") return explorer();
  if (path == "/dev/classes.json") return classes();
  if (path == "/dev/parts.bin") return parts(place);
  return std::nullopt;
}

}  // namespace kiv::testserver
