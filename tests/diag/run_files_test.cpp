/*
 * Checks how the files a run leaves behind are judged afterwards. Each run has one path prefix,
 * and the suffix tells the files apart: .json holds the heartbeat, .log the log tail, .sig the
 * signal or the orderly end, .hist the play history. The tests write these files, some by hand and
 * some through LogTail and PlayHistory, and then look returns a kind and, for a crash or a killed
 * run, a report. The clock is the fixed NOW, so ages are exact.
 */
#include "diag/run_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "diag/log_tail.h"
#include "diag/play_history.h"

namespace kiv::diag {
namespace {

namespace fs = std::filesystem;

constexpr double NOW = 1800000000;

class RunFiles : public ::testing::Test {
 protected:
  // The process id keeps test processes running side by side apart, and the first remove_all
  // clears what an earlier process with the same id may have left. run is a prefix without a
  // suffix, not a file.
  void SetUp() override {
    user = fs::temp_directory_path() / ("kiv-run-files-" + std::to_string(::getpid()));
    fs::remove_all(user);
    auto made = run_folder(user);
    ASSERT_TRUE(made);
    run = *made / "4242";
  }
  void TearDown() override { fs::remove_all(user); }

  void put(std::string_view suffix, const std::string& text) {
    fs::path p = run;
    p += std::string(suffix);
    std::ofstream(p, std::ios::binary) << text;
  }
  // Writes a heartbeat whose last beat is age seconds before NOW. The start lies 100 seconds
  // before that beat, which is where a played time of 100 comes from. Entries in extra replace
  // those of the same name.
  void heartbeat(double age, const std::string& os = "Linux", nlohmann::ordered_json extra = {}) {
    nlohmann::ordered_json hb = {{"at", NOW - age - 100}, {"build", "dev"}, {"os", os},   {"exe", "kiv"},
                                 {"beat", NOW - age},     {"mb", 300},      {"in", true}, {"job", "j1"},
                                 {"names", {"Bobby"}}};
    for (auto& [k, v] : extra.items()) hb[k] = v;
    ASSERT_TRUE(save(run.string() + ".json", hb));
  }
  Judgement judge(double boot = 0) { return look(run, 4242, {}, boot, NOW); }

  fs::path user, run;
};

TEST_F(RunFiles, FolderAndFilesAreTheUsersAlone) {
  struct stat st {};
  ASSERT_EQ(::stat((user / "run").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod((user / "run").c_str(), 0755);
  ASSERT_TRUE(run_folder(user));
  ASSERT_EQ(::stat((user / "run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // an existing folder is narrowed

  heartbeat(0);
  ASSERT_EQ(::stat((run.string() + ".json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(run.string() + ".json.new"));

  // The temporary .json.new is put back by hand, since forget has to remove that one too.
  for (const char* s : {".log", ".sig", ".hist", ".json.new"}) put(s, "x");
  forget(run);
  for (const char* s : {".json", ".log", ".sig", ".hist", ".json.new"})
    EXPECT_FALSE(fs::exists(run.string() + s)) << s;
}

TEST_F(RunFiles, RunsWithoutEvidence) {
  // Without a signal file the age decides: under 60 seconds the run may still be alive, so the
  // answer is to wait; from 60 on it counts as killed, except on Windows. A boot after the last
  // beat explains the end and gives none at any age here, as does a beat 15 days old.
  struct Case {
    const char* os;
    double age, boot;  // boot: seconds before the last beat (negative: after it), or 0 for unknown
    const char* kind;
  } cases[] = {
      {"Linux", 30, 3600, "wait"},         {"Linux", 60, 3600, "killed"},
      {"macOS", 61, 3600, "killed"},       {"Windows", 60, 3600, "none"},
      {"Windows", 30, 3600, "wait"},       {"Linux", 30, -10, "none"},
      {"Linux", 5000, -10, "none"},        {"Linux", 30, 0, "wait"},
      {"Linux", 90, 0, "killed"},          {"Windows", 90, 0, "none"},
      {"Linux", 15 * 86400, 3600, "none"},
  };
  for (const auto& c : cases) {
    heartbeat(c.age, c.os);
    // Turns the offset into a clock time: age 30 and boot -10 give NOW - 20, ten seconds after the
    // last beat. 0 is passed on unchanged because it means unknown.
    double boot = c.boot == 0 ? 0 : NOW - c.age - c.boot;
    EXPECT_EQ(judge(boot).kind, c.kind) << c.os << " age " << c.age << " boot " << c.boot;
  }
}

TEST_F(RunFiles, BrokenOrOrderlyRunsAreNone) {
  put(".json", "{not json");
  EXPECT_EQ(judge().kind, "none");
  put(".json", "[1, 2]");
  EXPECT_EQ(judge().kind, "none");
  put(".json", R"({"at": 1})");  // no beat
  EXPECT_EQ(judge().kind, "none");
  // A beat this old would count as killed on Linux, so it is the "end" line that makes the run
  // none.
  heartbeat(100);
  put(".sig", "end 0\n");
  EXPECT_EQ(judge().kind, "none");
  EXPECT_EQ(look(user / "run" / "missing", 1, {}, 0, NOW).kind, "none");
}

TEST_F(RunFiles, CrashFromTheSignalFile) {
  heartbeat(5);  // fresh, but evidence needs no waiting
  // The first line gives the signal and its place, cut at the second "at"; the lines after it
  // become the stack.
  put(".sig", "signal 11 at 0x10 at more\nkiv(+0x1234) [0x5555]\nlibc.so.6(+0x99) [0x7f00]\n");
  Judgement j = judge(NOW - 3600);
  ASSERT_EQ(j.kind, "crash");
  EXPECT_EQ(j.report["what"], "SIGSEGV at 0x10");
  EXPECT_EQ(j.report["stack"], nlohmann::json({"kiv(+0x1234) [0x5555]", "libc.so.6(+0x99) [0x7f00]"}));
  EXPECT_EQ(j.report["played"], 100);
  EXPECT_EQ(j.report["job"], "j1");
  EXPECT_TRUE(j.report["platform"].is_null());  // missing from the heartbeat
  // The report keeps its keys in the order they were added, and this fixes that order. Values the
  // heartbeat lacks stay in as null.
  std::vector<std::string> keys;
  for (auto& [k, v] : j.report.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "what", "stack", "played", "log", "build", "base", "os",
                                            "platform", "gpu", "computer", "mb", "video", "in", "job"}));

  // A signal number without a known name is kept as a number.
  EXPECT_EQ(read_signal("abort 6").what, "SIGABRT");
  EXPECT_EQ(read_signal("signal 31").what, "signal 31");
  EXPECT_EQ(read_signal("signal 8 at f()").what, "SIGFPE at f()");
}

TEST_F(RunFiles, ReportLogJoinsTheTailAndThePlayHistory) {
  std::string log;
  for (int i = 0; i < 50; ++i) log += "line " + std::to_string(i) + " Bobby\n";
  put(".log", log);
  heartbeat(100);
  {
    // The block ends the history's life before the file is judged.
    PlayHistory h;
    h.attach(run.string() + ".hist");
    for (int i = 0; i < 16; ++i) h.tick(1000.0 * i, {});
  }
  Judgement killed = judge();
  ASSERT_EQ(killed.kind, "killed");
  EXPECT_EQ(killed.report["what"], KILLED);
  ASSERT_EQ(killed.report["log"].size(), 40u);
  EXPECT_EQ(killed.report["log"][0], "line 10 (player)");
  EXPECT_TRUE(killed.report["stack"].empty());

  put(".sig", "signal 7\n");
  Judgement crash = judge();
  ASSERT_EQ(crash.kind, "crash");
  const auto& lines = crash.report["log"];
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines[0], "line 26 (player)");
  EXPECT_EQ(lines[23], "line 49 (player)");
  EXPECT_TRUE(lines[24].get<std::string>().starts_with("[play] +0ms"));
}

// The file is a ring of 16 rows of 64 bytes, 1024 in all. Of 20 rows written the first four are
// overwritten, so reading starts at bodies=4. That row says frames=2 because it counts the early
// tick at 3002 ms as well as its own at 4001 ms.
TEST_F(RunFiles, PlayHistoryRing) {
  std::string hist = run.string() + ".hist";
  {
    PlayHistory h;
    h.attach(hist);
    for (int i = 0; i < 20; ++i) {
      h.tick(1000.0 * i + 1, {.bodies = i});  // one frame a row; bodies tells the rows apart
      h.tick(1000.0 * i + 2, {});             // a frame too soon for a row
    }
  }
  EXPECT_EQ(fs::file_size(hist), 1024u);
  auto lines = PlayHistory::read(run);
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0],
            "[play] +1000ms frames=2 bodies=4 owned=0 avgStep=off unknown speed=unknown focus=0 held=0 "
            "keysDown/Up=0/0 buttons=0 motion=0 touch=0 pad=0");
  EXPECT_NE(lines[15].find("bodies=19 "), std::string::npos);

  // One flipped byte takes its row out; the rows around it stay.
  {
    // Opened for reading and writing so that the other bytes stay. The offset is byte 9 of slot 5,
    // which still holds row 5, because rows 16 to 19 reused slots 0 to 3.
    std::fstream f(hist, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(64 * 5 + 9);
    f.put('\x7f');
  }
  lines = PlayHistory::read(run);
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_NE(lines[0].find("bodies=4 "), std::string::npos);
  EXPECT_NE(lines[1].find("bodies=6 "), std::string::npos);  // row 5 (bodies 5) is gone

  // One byte too many makes the whole file unreadable as a history, and the result is empty, as
  // for a missing file.
  std::ofstream(hist, std::ios::binary | std::ios::app) << 'x';  // 1025 bytes
  EXPECT_TRUE(PlayHistory::read(run).empty());
  fs::remove(hist);
  EXPECT_TRUE(PlayHistory::read(run).empty());
}

// Input that fits no range has a class of its own instead of landing in a neighbouring one: a step
// that is not a number gives 6, an infinite speed 5, and a state that is not whole, is too high or
// lacks its flag gives 7.
TEST(PlayHistoryClasses, StepStateSpeed) {
  EXPECT_EQ(PlayHistory::step_class(false, false, 1), 0);
  EXPECT_EQ(PlayHistory::step_class(false, true, 1), 1);
  EXPECT_EQ(PlayHistory::step_class(true, true, 1.9), 2);
  EXPECT_EQ(PlayHistory::step_class(true, false, 8), 4);
  EXPECT_EQ(PlayHistory::step_class(true, false, 16), 5);
  EXPECT_EQ(PlayHistory::step_class(true, false, std::nan("")), 6);
  EXPECT_EQ(PlayHistory::state_class(true, 3), 3);
  EXPECT_EQ(PlayHistory::state_class(true, 2.5), 7);
  EXPECT_EQ(PlayHistory::state_class(true, 7), 7);
  EXPECT_EQ(PlayHistory::state_class(false, 1), 7);
  EXPECT_EQ(PlayHistory::speed_class(true, 0.5), 0);
  EXPECT_EQ(PlayHistory::speed_class(true, 80), 3);
  EXPECT_EQ(PlayHistory::speed_class(false, 1), 4);
  EXPECT_EQ(PlayHistory::speed_class(true, INFINITY), 5);
}

// Each line takes a little over 300 bytes, so 200 of them pass the 32768 limit and force a
// rewrite. The blanks around a line are trimmed, which is why the file's lines start with their
// number.
TEST_F(RunFiles, LogTailStaysNearItsSizeAndCountsErrors) {
  std::string path = run.string() + ".log";
  LogTail tail;
  tail.open(path);
  std::string wide(300, 'w');
  for (int i = 0; i < 200; ++i) tail.add(log::Level::print, "  " + std::to_string(i) + wide + "  \n");
  tail.add(log::Level::print, "   ");  // dropped
  auto size = fs::file_size(path);
  EXPECT_LE(size, 32768u + 401);
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Rewritten from the 59 lines kept before the one that passed the size, which follows them.
  ASSERT_FALSE(lines.empty());
  // stoi stops at the first w and so reads the number alone. A number above 0 proves that the
  // oldest lines were dropped.
  int first = std::stoi(lines.front());
  EXPECT_GT(first, 0);
  EXPECT_EQ(lines[59], std::to_string(first + 59) + wide);
  EXPECT_EQ(lines.back(), "199" + wide);

  // The table takes ten different errors, so the eleventh, "error 10", is not counted, while a
  // repeat of a known one still is. take hands the table over and leaves it empty.
  for (int i = 0; i < 11; ++i) tail.add(log::Level::error, "error " + std::to_string(i));
  tail.add(log::Level::error, "error 3");
  tail.add(log::Level::warning, "error 4");  // a warning is not counted
  auto errors = tail.take();
  EXPECT_EQ(errors.size(), 10u);
  EXPECT_EQ(errors.count("error 10"), 0u);
  EXPECT_EQ(errors["error 3"], 2);
  EXPECT_EQ(errors["error 4"], 1);
  EXPECT_TRUE(tail.take().empty());

  // Lines of the process's own log reach the tail through its hook.
  log::set_quiet(true);
  // The file is read after both prints, so a line that still got through after close would show
  // up.
  log::print("through the hook");
  tail.close();
  log::print("after the close");
  std::ifstream again(path);
  std::string all((std::istreambuf_iterator<char>(again)), {});
  EXPECT_NE(all.find("through the hook"), std::string::npos);
  EXPECT_EQ(all.find("after the close"), std::string::npos);
}

}  // namespace
}  // namespace kiv::diag
