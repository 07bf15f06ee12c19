/*
 * Finds the native library, checks it against a written descriptor, installs the VM class it
 * offers, and reads the scripts and data texts the VM starts from. `here` gathers the process's
 * places, `find` turns them into one library path, and `load` takes that path, so an empty result
 * from `find` means there is nothing to load. `texts` and `classes` depend only on the same places
 * and need no library.
 */
#include "place/vm_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

#include "build_info.h"
#include "native/kiv_vm.h"
#include "native/library_files.h"
#include "platform/files.h"
#include "platform/json_in.h"

namespace kiv {

namespace fs = std::filesystem;
using library_files::env;
using library_files::lower;
using library_files::real;
using nlohmann::json;

namespace {

// Compares whole path components, not characters: "/opt/kiv2/a" is not under "/opt/kiv", because
// "kiv2" and "kiv" differ as components. A path equal to the root counts as under it.
bool under(const fs::path& path, const fs::path& root) {
  if (root.empty()) return false;
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

}  // namespace

std::string_view VmLibrary::dir_of(std::string_view os) {
  if (os == "Linux") return "linux-x64/libkiv.so";
  if (os == "Windows") return "windows-x64/kiv.dll";
  if (os == "macOS") return "macos-arm64/libkiv.dylib";
  return {};
}

VmLibrary::Places VmLibrary::here() {
  Places p;
  p.dev = build::version() == "dev";
  std::error_code ec;
  // When the link cannot be read, `app` stays empty; `inside` then refuses every path and `find`
  // returns nothing.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) p.app = exe.parent_path();
  p.core = env("KIV_CORE");
  p.bridge = env("KIV_BRIDGE");
  return p;
}

bool VmLibrary::inside(const Places& places, const fs::path& path) {
  // Both sides go through `real` before they are compared, and an empty result on either side
  // means "not inside".
  fs::path app = real(places.app);
  fs::path r = real(path);
  if (app.empty() || r.empty()) return false;
  // The executable's folder, or for a development checkout the folder above it.
  return under(r, app) || (places.dev && under(r, app.parent_path()));
}

std::string VmLibrary::find(const Places& places) {
  std::string_view entry = dir_of(places.os);
  if (!places.dev || entry.empty() || places.app.empty()) return {};
  // The bare file name, such as "libkiv.so" from "linux-x64/libkiv.so": only the `bin` folder is
  // divided by system, the other two places hold the file directly.
  fs::path file = fs::path(entry).filename();
  std::vector<fs::path> candidates;
  if (!places.core.empty()) candidates.emplace_back(places.core);
  candidates.push_back(places.app / "bin" / fs::path(entry));
  if (!places.bridge.empty()) candidates.push_back(fs::path(places.bridge).parent_path() / file);
  candidates.push_back(places.app / file);
  // Order decides: the first candidate to pass every test wins, and one that fails, KIV_CORE
  // included, just gives way to the next.
  for (const fs::path& c : candidates) {
    std::error_code ec;
    // The error_code overload makes a failed lookup count as "no such file" instead of throwing.
    if (!c.is_absolute() || !fs::is_regular_file(c, ec)) continue;
    if (!inside(places, c)) continue;
    return real(c).string();
  }
  return {};
}

std::string VmLibrary::descriptor(std::string_view os, const std::string& library) {
  // The doubled braces make "libraries" an object, as in {"linux": "/a/libkiv.so"}; a single pair
  // would make it a two-element array, which `verify` rejects.
  json d = {{"entry", ENTRY}, {"lowest", LOWEST}, {"libraries", {{lower(os), library}}}};
  return d.dump(2) + "\n";
}

bool VmLibrary::verify(std::string_view text, std::string_view os, const std::string& library) {
  auto d = json_in::parse(text);
  if (!d || !d->is_object()) return false;
  auto is_text = [&](const char* key, std::string_view want) {
    // The type is tested before `get`, which would throw on a value that is not a string.
    auto it = d->find(key);
    return it != d->end() && it->is_string() && it->get<std::string>() == want;
  };
  if (!is_text("entry", ENTRY) || !is_text("lowest", LOWEST)) return false;
  auto libs = d->find("libraries");
  // Exactly one entry is accepted, so a descriptor that also lists another system's library fails.
  if (libs == d->end() || !libs->is_object() || libs->size() != 1) return false;
  auto it = libs->find(lower(os));
  return it != libs->end() && it->is_string() && it->get<std::string>() == library;
}

bool VmLibrary::load(const fs::path& folder, std::string_view os, const std::string& library,
                     std::string& error) {
  fs::path file = folder / "kiv.kivext";
  if (!Files::write_atomic(file, descriptor(os, library), 0600)) {
    error = "cannot write " + file.string();
    return false;
  }
  auto text = Files::read(file);
  if (!text || !verify(*text, os, library)) {
    error = "the library descriptor " + file.string() + " does not name " + library;
    return false;
  }
  // RTLD_NOW resolves the library's functions here, so a missing one fails the load rather than a
  // later call; RTLD_LOCAL keeps its symbols from resolving those of libraries loaded afterwards.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = why ? why : "cannot load " + library;
    return false;
  }
  using Entry = bool (*)(KivVm::Class*);
  auto entry = reinterpret_cast<Entry>(dlsym(handle, ENTRY));
  KivVm::Class c;
  // The order matters: a missing symbol stops the test before the call, and `c.make` is looked at
  // only after the entry has reported success.
  if (!entry || !entry(&c) || !c.make) {
    error = library + " offers no script VM";
    dlclose(handle);
    return false;
  }
  KivVm::install(std::move(c));  // the library stays loaded for the process's life
  return KivVm::available();
}

namespace {

// The runtime's folders: scripts and data files.
std::pair<fs::path, fs::path> runtime_dirs(const VmLibrary::Places& places) {
  fs::path app = places.app;
  if (Files::exists(app / "runtime" / "boot.luau") || !places.dev) return {app / "runtime", app / "runtime"};
  return {app.parent_path() / "runtime", app.parent_path() / "shared"};
}

}  // namespace

json VmLibrary::texts(const Places& places) {
  json out = json::object();
  auto [scripts, data] = runtime_dirs(places);
  for (const fs::path& f : Files::list(scripts)) {
    if (f.extension() != ".luau") continue;
    if (auto text = Files::read(f)) out[f.stem().string()] = *text;
  }
  // These come after the scripts and so replace a script text of the same name, for example one
  // from "classes.luau". A file that cannot be read leaves its key out.
  for (const char* name : {"classes", "fonts"})
    if (auto text = Files::read(data / (std::string(name) + ".json"))) out[name] = *text;
  return out;
}

std::optional<std::string> VmLibrary::classes(const Places& places) {
  return Files::read(runtime_dirs(places).second / "classes.json");
}

}  // namespace kiv
