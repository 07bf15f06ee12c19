// The development stand-in VM as the client loads it: found by the library search, loaded
// through the verified descriptor, and answering the streaming, wire, query and physics calls
// from its own model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "native/kiv_vm.h"
#include "place/vm_library.h"
#include "platform/files.h"
#include "platform/temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

#ifdef KIV_STAND_IN_VM_LIB

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Takes the installed class away again, so that the other tests see no VM.
struct Uninstall {
  ~Uninstall() { KivVm::install({}); }
};

TEST(StandInLibrary, FoundThroughKivCoreAndLoadedThroughTheVerifiedDescriptor) {
  Uninstall after;
  VmLibrary::Places p;
  p.dev = true;
  p.app = fs::path(KIV_CLIENT_BIN).parent_path();
  p.core = KIV_STAND_IN_VM_LIB;
  const std::string lib = VmLibrary::find(p);
  EXPECT_EQ(lib, fs::canonical(KIV_STAND_IN_VM_LIB).string());
  p.dev = false;
  EXPECT_EQ(VmLibrary::find(p), "") << "a published build never searches";

  test::TempDir user;
  std::string error;
  ASSERT_TRUE(VmLibrary::load(user.path(), "Linux", lib, error)) << error;
  auto text = Files::read(user / "kiv.kivext");
  ASSERT_TRUE(text);
  EXPECT_TRUE(VmLibrary::verify(*text, "Linux", lib));
  EXPECT_TRUE(KivVm::has("run_bin") && KivVm::has("peek_bin") && KivVm::has("physics") && KivVm::has("ray"));
  EXPECT_FALSE(KivVm::has("flush_bin")) << "it sends no remote events, so the up-wire stays off";
}

TEST(StandInLibrary, ModelAnswersPiecesQueriesWireAndPhysics) {
  Uninstall after;
  test::TempDir user;
  std::string error;
  ASSERT_TRUE(VmLibrary::load(user.path(), "Linux", fs::canonical(KIV_STAND_IN_VM_LIB).string(), error))
      << error;
  auto vm = KivVm::make();
  ASSERT_NE(vm, nullptr);
  std::vector<std::string> logs;
  json::number_integer_t hit_id = 0;
  auto outside = [&](std::string_view what, const json& args) -> json {
    if (what == "log") logs.push_back(args[1].get<std::string>());
    if (what == "query" && args[0] == "ray" && args[1]["list"][0] == hit_id)
      return {{"d", 5}, {"p", {0, 0, 0}}, {"n", {0, 1, 0}}, {"id", hit_id}};
    return nullptr;
  };
  ASSERT_TRUE(vm->boot("client", 1, json::object(), json::object(), outside, ""));

  // The wire: a frame's ops after its head; a body that is no list of ops is an error.
  const std::string frame = std::string("D") + '\0' + R"([["new", 70, "Workspace", null, {}]])";
  json ops = vm->peek_bin(bytes_of(frame), 2, true);
  ASSERT_TRUE(ops.is_array());
  EXPECT_EQ(ops.size(), 1u);
  EXPECT_TRUE(vm->peek_bin(bytes_of(std::string("D") + '\0' + "{"), 2, true).is_null());
  EXPECT_FALSE(vm->mistake().empty());
  vm->run_bin("apply", bytes_of(frame), 2);
  EXPECT_EQ(vm->mistake(), "");
  EXPECT_EQ(logs.back(), "stand-in: wire apply 1 ops, Workspace 70");

  // A piece makes its parts under the Workspace it was given; the next flush hands them over.
  vm->file("A", bytes_of(R"({"piece": "A", "parts": [[1, 2, 3], [400, 2, 0], ["x"]]})"));
  EXPECT_EQ(vm->run("piece", {"A"}), 2);
  vm->file("A", {});
  EXPECT_TRUE(vm->run("piece", {"A"}).is_null()) << "the file was taken back";
  vm->file("B", bytes_of("not json"));
  EXPECT_TRUE(vm->run("piece", {"B"}).is_null());
  json out = vm->flush();
  ASSERT_EQ(out["ops"].size(), 2u);
  EXPECT_EQ(out["ops"][0][0], "new");
  EXPECT_EQ(out["ops"][0][2], "Part");
  EXPECT_EQ(out["ops"][0][3], 70);
  EXPECT_EQ(out["ops"][1][4]["CFrame"], json::parse(R"(["cf", 400, 2, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1])"));
  EXPECT_EQ(vm->flush(), json::object());

  // Its rays find a part once the client has built it, and report it once.
  hit_id = out["ops"][1][1].get<json::number_integer_t>();
  vm->run("step", {0.016});
  vm->run("step", {0.016});
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "stand-in: built " + std::to_string(hit_id) + " at 400"), 1);

  EXPECT_EQ(vm->run("unpiece", {"A", 2.5}), true);
  EXPECT_EQ(vm->flush()["ops"].size(), 2u);

  // Physics: an owned assembly drifts along x and is reported; a remote one stays where heard.
  EXPECT_EQ(vm->states(), "[]");
  vm->physics({5});
  vm->hear(0, {{6, {1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}}});
  json step = vm->simulate(0.5, 1000);
  ASSERT_EQ(step.size(), 6u);
  EXPECT_EQ(step[0], 5);
  EXPECT_DOUBLE_EQ(step[1][0].get<double>(), 0.5);
  EXPECT_EQ(step[3], 6);
  EXPECT_EQ(step[4][0], 1);
  json states = json::parse(vm->states());
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0][0], 5);
  EXPECT_EQ(states[0][1].size(), 18u);
  vm->place({});
  EXPECT_FALSE(vm->mistake().empty()) << "an empty physics blob is refused";
  vm->close();
}

#endif

}  // namespace
}  // namespace kiv
