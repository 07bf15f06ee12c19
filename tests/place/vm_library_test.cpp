// Where the native library may come from, the descriptor written for the loader, and the
// runtime's start texts.
#include "place/vm_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "native/kiv_vm.h"
#include "platform/temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(VmLibrary, SearchStaysInTheApplicationsFoldersOfADevelopmentBuild) {
  test::TempDir root;
  fs::path app = root / "app" / "build";
  fs::path bin_lib = app / "bin" / "linux-x64" / "libkiv.so";
  fs::path beside = app / "libkiv.so";
  fs::path elsewhere = root / "elsewhere" / "libkiv.so";
  touch(elsewhere);

  VmLibrary::Places p;
  p.dev = true;
  p.app = app;

  // Nothing there yet.
  EXPECT_EQ(VmLibrary::find(p), "");
  touch(beside);
  EXPECT_EQ(VmLibrary::find(p), fs::canonical(beside).string());
  touch(bin_lib);
  EXPECT_EQ(VmLibrary::find(p), fs::canonical(bin_lib).string());  // the bin entry comes first

  // KIV_CORE: relative, missing or outside the application's folders is skipped.
  struct Case {
    std::string core;
    fs::path want;
  } cases[] = {
      {"libkiv.so", bin_lib},
      {(app / "nope.so").string(), bin_lib},
      {elsewhere.string(), bin_lib},
      {(app / "libkiv.so").string(), beside},
      {(root / "app" / "libkiv.so").string(), bin_lib},  // missing beside the checkout
  };
  for (auto& c : cases) {
    p.core = c.core;
    EXPECT_EQ(VmLibrary::find(p), fs::canonical(c.want).string()) << c.core;
  }
  // A library in the checkout above the build folder counts as the application's own.
  touch(root / "app" / "custom.so");
  p.core = (root / "app" / "custom.so").string();
  EXPECT_EQ(VmLibrary::find(p), fs::canonical(root / "app" / "custom.so").string());

  // A symbolic link inside that leads outside is judged by where it leads.
  fs::create_symlink(elsewhere, app / "link.so");
  p.core = (app / "link.so").string();
  EXPECT_EQ(VmLibrary::find(p), fs::canonical(bin_lib).string());

  // KIV_BRIDGE's folder is searched only when it lies inside too.
  p.core.clear();
  fs::remove(bin_lib);
  fs::remove(beside);
  p.bridge = (root / "elsewhere" / "kiv-bridge").string();
  EXPECT_EQ(VmLibrary::find(p), "");

  // A release build does not search at all; nor does a system without a library entry.
  touch(bin_lib);
  p.dev = false;
  EXPECT_EQ(VmLibrary::find(p), "");
  p.dev = true;
  p.os = "Plan 9";
  EXPECT_EQ(VmLibrary::find(p), "");
}

TEST(VmLibrary, DescriptorIsVerifiedBeforeTheLoad) {
  std::string lib = "/opt/kiv/bin/linux-x64/libkiv.so";
  std::string d = VmLibrary::descriptor("Linux", lib);
  EXPECT_TRUE(VmLibrary::verify(d, "Linux", lib));
  EXPECT_FALSE(VmLibrary::verify(d, "Linux", "/tmp/evil.so"));
  EXPECT_FALSE(VmLibrary::verify(
      R"({"entry":"kiv_vm_entry","lowest":"1","libraries":{"linux":"/tmp/evil.so"}})", "Linux", lib));
  EXPECT_FALSE(VmLibrary::verify(
      R"({"entry":"other","lowest":"1","libraries":{"linux":"/opt/kiv/bin/linux-x64/libkiv.so"}})", "Linux",
      lib));
  EXPECT_FALSE(VmLibrary::verify("not json", "Linux", lib));
  EXPECT_FALSE(VmLibrary::verify(std::string(100, '['), "Linux", lib));

  // A file that is no library fails with a reason and installs nothing.
  test::TempDir dir;
  touch(dir / "libkiv.so", "not an ELF file");
  std::string error;
  EXPECT_FALSE(VmLibrary::load(dir.path(), "Linux", (dir / "libkiv.so").string(), error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(KivVm::available());
  EXPECT_TRUE(fs::exists(dir / "kiv.kivext"));
}

TEST(VmLibrary, StartTextsFromTheRuntimeOrTheCheckout) {
  test::TempDir root;
  fs::path app = root / "build";
  touch(root / "runtime" / "boot.luau", "-- boot");
  touch(root / "runtime" / "chat.luau", "-- chat");
  touch(root / "runtime" / "notes.txt", "no");
  touch(root / "shared" / "classes.json", "[\"Part\"]");
  touch(root / "shared" / "fonts.json", "{}");
  VmLibrary::Places p;
  p.app = app;
  p.dev = true;
  auto t = VmLibrary::texts(p);
  EXPECT_EQ(t["boot"], "-- boot");
  EXPECT_EQ(t["chat"], "-- chat");
  EXPECT_EQ(t["classes"], "[\"Part\"]");
  EXPECT_EQ(t["fonts"], "{}");
  EXPECT_EQ(t.size(), 4u);
  EXPECT_EQ(VmLibrary::classes(p), "[\"Part\"]");
  // A release build reads only its own runtime folder.
  p.dev = false;
  EXPECT_TRUE(VmLibrary::texts(p).empty());
  touch(app / "runtime" / "boot.luau", "-- own");
  EXPECT_EQ(VmLibrary::texts(p)["boot"], "-- own");
}

TEST(KivVmClass, CallsByName) {
  EXPECT_EQ(KivVm::flag_of("tidy"), KivVm::TIDY);
  EXPECT_EQ(KivVm::flag_of("flush_bin"), KivVm::FLUSH_BIN);
  EXPECT_EQ(KivVm::flag_of("run"), 0u);
  EXPECT_FALSE(KivVm::available());
  EXPECT_FALSE(KivVm::has("tidy"));
  EXPECT_EQ(KivVm::make(), nullptr);
  EXPECT_FALSE(KivVm::absent_reason().empty());
}

}  // namespace
}  // namespace kiv
