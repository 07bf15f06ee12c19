#include "diag/crash_reporter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "diag/run_files.h"
#include "platform/files.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Files under this process's own id were left by an earlier process that had the same id: a
// new watcher moves them aside to be judged instead of deleting them.
TEST(CrashWatcher, AnEarlierRunWithTheSameIdIsKeptForJudgement) {
  auto dir = diag::run_folder(Files::user_dir());
  ASSERT_TRUE(dir);
  fs::path own = *dir / std::to_string(::getpid());
  nlohmann::ordered_json earlier = {{"at", 1.0}, {"os", "Linux"}, {"beat", 2.0}, {"names", {"Bobby"}}};
  ASSERT_TRUE(diag::save(own.string() + ".json", earlier));
  std::ofstream(own.string() + ".sig") << "signal 11 at 0x10\n";
  std::ofstream(own.string() + ".log") << "last words of Bobby\n";

  {
    CrashReporter w;
    w.setup(nullptr);
    EXPECT_EQ(w.run(), own);
    fs::path aside = *dir / (std::to_string(::getpid()) + "-1");
    ASSERT_TRUE(fs::exists(aside.string() + ".json"));
    diag::Judgement j = diag::look(aside, ::getpid(), {}, 0, 100);
    EXPECT_EQ(j.kind, "crash");
    EXPECT_EQ(j.report["what"], "SIGSEGV at 0x10");
    EXPECT_EQ(j.report["log"], nlohmann::json({"last words of (player)"}));
    // The new run's own heartbeat starts afresh.
    auto beat = nlohmann::json::parse(diag::read_run_file(own, ".json").value_or(""), nullptr, false);
    ASSERT_TRUE(beat.is_object());
    EXPECT_EQ(beat["in"], false);
    EXPECT_EQ(beat["job"], "");
    EXPECT_FALSE(beat.contains("names"));
    EXPECT_FALSE(fs::exists(own.string() + ".sig"));
    EXPECT_EQ(std::string(std::getenv("KIV_CRASH")), fs::absolute(own.string() + ".sig").string());
    w.exit_tree();  // an orderly end leaves nothing of the new run
    for (const char* s : {".json", ".log", ".sig", ".hist"}) EXPECT_FALSE(fs::exists(own.string() + s)) << s;
    diag::forget(aside);
  }
}

}  // namespace
}  // namespace kiv
