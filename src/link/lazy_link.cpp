// The first call of a lazily loaded library's function (the stubs are made by
// cmake/lazy_libs.cmake): its library is opened, the function looked up and its address kept in
// the stub's slot, so that every later call jumps there directly. A library or function that
// cannot be had ends the process with the loader's own exit code (127) and the reason, as a
// library missing at start would have.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace kiv::lazy_link {

extern const std::uint32_t FUNCTIONS;
extern const char* const LIBRARIES[];
extern const char NAMES[];
extern const std::uint8_t LIBRARY_OF[];
extern const std::uint32_t NAME_AT[];

namespace {

[[noreturn]] void cannot(const char* what, const char* name) {
  const char* why = dlerror();
  auto put = [](const char* s) {
    if (s) (void)!::write(STDERR_FILENO, s, std::strlen(s));
  };
  put("kiv: ");
  put(what);
  put(" ");
  put(name);
  put(why ? ": " : "");
  put(why);
  put("\n");
  ::_exit(127);
}

}  // namespace

}  // namespace kiv::lazy_link

// Filled by kiv_lazy_bind; read by the stubs.
extern "C" void* kiv_lazy_slots[];

extern "C" __attribute__((visibility("hidden"))) void* kiv_lazy_bind(std::uint32_t index) {
  using namespace kiv::lazy_link;
  static std::mutex lock;
  static void* opened[256] = {};
  std::lock_guard<std::mutex> held(lock);
  if (void* done = __atomic_load_n(&kiv_lazy_slots[index], __ATOMIC_ACQUIRE)) return done;
  if (index >= FUNCTIONS) cannot("has no lazily bound function", "of that number");
  const std::uint8_t lib = LIBRARY_OF[index];
  if (!opened[lib]) {
    // Global, as a library named at start is: what it loads itself may look its symbols up.
    opened[lib] = ::dlopen(LIBRARIES[lib], RTLD_LAZY | RTLD_GLOBAL);
    if (!opened[lib]) cannot("cannot load", LIBRARIES[lib]);
  }
  const char* name = NAMES + NAME_AT[index];
  void* f = ::dlsym(opened[lib], name);
  if (!f) cannot("cannot find", name);
  __atomic_store_n(&kiv_lazy_slots[index], f, __ATOMIC_RELEASE);
  return f;
}
