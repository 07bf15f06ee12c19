#pragma once
// Finding and loading the native library that provides the script VM class, and reading the
// runtime's start texts. Only development builds search for a library at all, and only inside
// the application's own folders (the executable's folder, and the folder above it for a
// development checkout): a path from the environment that leads elsewhere is skipped, so
// nothing outside the installation can place code in the process. The descriptor that the
// loader reads is written into the user data folder and read back and checked before use.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

struct VmLibrary {
  // The native library's file below the application's `bin` folder, by operating system; empty
  // for a system without one.
  static std::string_view dir_of(std::string_view os);
  // The symbol the library exports to install its VM class: `bool kiv_vm_entry(KivVm::Class*)`.
  static constexpr const char* ENTRY = "kiv_vm_entry";
  static constexpr const char* LOWEST = "1";  // the lowest loader version the library needs

  // Everything the search reads, so that tests can set each case.
  struct Places {
    std::string os = "Linux";
    bool dev = false;           // a development build
    std::filesystem::path app;  // the application's folder (the executable's)
    std::string core;           // KIV_CORE
    std::string bridge;         // KIV_BRIDGE
  };
  // The places of this process.
  static Places here();
  // The first candidate that is an absolute path of an existing file inside the application's
  // folders: KIV_CORE, the `bin` entry, the folder of KIV_BRIDGE, the executable's folder.
  // Empty in a release build and when none fits.
  static std::string find(const Places& places);
  // Whether `path` lies inside the application's folders.
  static bool inside(const Places& places, const std::filesystem::path& path);

  // The descriptor text for a library path.
  static std::string descriptor(std::string_view os, const std::string& library);
  // Whether a descriptor text names exactly this library, entry and loader version.
  static bool verify(std::string_view text, std::string_view os, const std::string& library);
  // Writes the descriptor into `folder`, reads it back, verifies it and loads the library
  // through it; true when the VM class is installed afterwards. `error` says why not.
  static bool load(const std::filesystem::path& folder, std::string_view os, const std::string& library,
                   std::string& error);

  // The runtime's start texts: every ".luau" script by name less the extension, plus "classes"
  // and "fonts" (the data folder's JSON texts). The scripts lie in the application's `runtime`
  // folder; in a development build without "runtime/boot.luau" there, in the folder above's
  // `runtime`, with the data files in its `shared`.
  static nlohmann::json texts(const Places& places);
  // The runtime's class list text ("classes.json"), or none.
  static std::optional<std::string> classes(const Places& places);
};

}  // namespace kiv
