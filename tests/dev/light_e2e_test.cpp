// The render comparison job as a developer starts it (`kiv --light FILE`): a job file that is
// missing, does not parse, lacks a key, is too large a job or would write outside its folder
// ends the program at once with a clear message and exit code 2, and writes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/client_process.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(LightProgram, MalformedJobFilesEndItWithAClearMessage) {
  const fs::path dir = fs::temp_directory_path() / ("kiv-light-e2e-" + std::to_string(::getpid()));
  fs::create_directories(dir / "jobs");
  const std::string good_rest =
      R"("host": "http://127.0.0.1:9", "size": [64, 48], "camera": [0, 5, 10, 0, 0, 0], "ops": [], )"
      R"("points": {"a": [1, 1]})";
  struct Case {
    const char* what;
    const char* text;  // null: no file at all
    std::string body;
    const char* says;
  };
  const Case cases[] = {
      {"no file", nullptr, "", "cannot read the job file"},
      {"not JSON", "x", "{ \"host\": ", "the job file is not JSON"},
      {"no out", "x", "{" + good_rest + "}", "\"out\" must be"},
      {"out above its folder", "x", "{" + good_rest + R"(, "out": "../escaped"})", "\"out\" must be"},
      {"out elsewhere", "x", "{" + good_rest + R"(, "out": "/tmp/escaped"})", "\"out\" must be"},
      {"a huge picture", "x",
       R"({"host": "h", "size": [100000, 48], "camera": [0, 5, 10, 0, 0, 0], "ops": [], "points": {}, "out": "o"})",
       "\"size\" must be"},
  };
  for (const Case& c : cases) {
    const fs::path job = dir / "jobs" / "job.json";
    fs::remove(job);
    if (c.text) std::ofstream(job) << c.body;
    ClientProcess kiv(KIV_CLIENT_BIN, {"--headless", "--light", job.string()},
                      {"DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(kiv.started());
    EXPECT_EQ(kiv.wait(20s), 2) << c.what << "\n" << kiv.output();
    EXPECT_NE(kiv.output().find("LIGHT " + job.string() + ": " + c.says), std::string::npos) << c.what << "\n"
                                                                                             << kiv.output();
  }
  // Nothing was written, in the job's folder or above it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "jobs"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(dir / "escaped.json"));
  EXPECT_FALSE(fs::exists("/tmp/escaped.json"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kiv
