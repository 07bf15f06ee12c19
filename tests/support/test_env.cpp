// Every test process gets a user folder of its own, so no test ever reads or writes the real one.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

struct TestUserDir {
  TestUserDir() {
    // Sound goes to the null device, whose mix the tests can read.
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (std::getenv("KIV_USER_DIR")) return;
    auto dir = std::filesystem::temp_directory_path() / ("kiv-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("KIV_USER_DIR", dir.c_str(), 1);
    path = dir;
  }
  ~TestUserDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
} test_user_dir;

}  // namespace
