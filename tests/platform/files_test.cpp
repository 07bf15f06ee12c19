/*
 * Runs the `Files` helpers against real folders on disk, with a `TempDir` of its own for each
 * test. The write tests follow one path: `write_atomic` fills a temporary beside the target, then
 * renames it over the target, so a failure at either step must leave the old content readable.
 * `temp_name` rebuilds the temporary's name so that tests can plant obstacles there or check that
 * nothing stayed behind. `EnvGuard` keeps changes to the process-wide environment from leaking
 * into other tests.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back afterwards.
class EnvGuard {
 public:
  // Only the first call for a name saves the old value, so setting it twice still restores what
  // was there before the test. A null `value` unsets the variable, which is a different case from
  // setting it to "".
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // An empty optional marks a variable that was not set at all, so the destructor unsets it
  // instead of leaving it as an empty string.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Must match the name `write_atomic` picks: for process 1234, "settings.cfg" gives
// "settings.cfg.1234" in the same folder. If the two drift apart, the check for a leftover
// temporary passes without proving anything.
fs::path temp_name(const fs::path& path) {
  fs::path temp = path;
  temp += "." + std::to_string(::getpid());
  return temp;
}

// The mask drops the file type bits: a regular file's 0100600 becomes 0600. A failed `stat` gives
// 0, which matches none of the modes expected below.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(FilesTest, UserDirFollowsTheEnvironmentAndIsCreated) {
  test::TempDir tmp;
  std::string own = (tmp / "own").string();
  std::string xdg = (tmp / "xdg").string();
  std::string home = (tmp / "home").string();
  // The rows go down the order of precedence: `KIV_USER_DIR` is used as it is, while the other two
  // bases get "kiv" added. An empty `KIV_USER_DIR` counts as unset.
  struct Case {
    const char* kiv;
    const char* xdg;
    fs::path expected;
  } cases[] = {
      {own.c_str(), xdg.c_str(), tmp / "own"},
      {"", xdg.c_str(), tmp / "xdg" / "kiv"},
      {nullptr, xdg.c_str(), tmp / "xdg" / "kiv"},
      // A relative XDG_DATA_HOME is invalid and ignored.
      {nullptr, "relative/dir", tmp / "home" / ".local" / "share" / "kiv"},
      {nullptr, nullptr, tmp / "home" / ".local" / "share" / "kiv"},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so the environment is restored before the next one. `HOME` always
    // points into the temporary folder, which keeps the fallback rows out of the real home.
    EnvGuard env;
    env.set("KIV_USER_DIR", c.kiv);
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", home.c_str());
    SCOPED_TRACE(c.expected.string());
    EXPECT_EQ(Files::user_dir(), c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected));
  }
}

TEST(FilesTest, WriteThenReadKeepsEveryByte) {
  test::TempDir tmp;
  std::string bytes;
  // Covers NUL, line ends and bytes above 127, which string handling or a text mode could cut or
  // change.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  bytes += std::string(200000, 'x');  // more than one read buffer
  fs::path file = tmp / "data.bin";
  ASSERT_TRUE(Files::write_atomic(file, bytes));
  EXPECT_EQ(Files::read(file), bytes);
  EXPECT_EQ(Files::size(file), bytes.size());

  ASSERT_TRUE(Files::write_atomic(file, ""));
  EXPECT_EQ(Files::read(file), std::string());                      // empty, not missing
  EXPECT_EQ(Files::list(tmp.path()), std::vector<fs::path>{file});  // no temporary left
}

TEST(FilesTest, ReadAnswersNothingForMissingFilesAndFolders) {
  test::TempDir tmp;
  EXPECT_EQ(Files::read(tmp / "missing"), std::nullopt);
  EXPECT_EQ(Files::read(tmp.path()), std::nullopt);
  EXPECT_EQ(Files::size(tmp / "missing"), std::nullopt);
  EXPECT_EQ(Files::size(tmp.path()), std::nullopt);
}

TEST(FilesTest, FailedWriteLeavesOldFileAndNoTemporary) {
  test::TempDir tmp;

  // The target is a folder: the temporary is written, the rename fails, the temporary goes.
  fs::path folder = tmp / "folder";
  // The inner folder keeps the target from being empty, and its survival shows that the failed
  // write removed nothing.
  fs::create_directories(folder / "inside");
  EXPECT_FALSE(Files::write_atomic(folder, "new"));
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_FALSE(fs::exists(temp_name(folder)));

  // The folder of the target does not exist.
  EXPECT_FALSE(Files::write_atomic(tmp / "no" / "such" / "file", "new"));
  EXPECT_FALSE(fs::exists(tmp / "no"));

  // Something that is not ours sits under the temporary's name: the old file stays, and what
  // sits there is neither followed nor removed.
  fs::path file = tmp / "settings.cfg";
  ASSERT_TRUE(Files::write_atomic(file, "old"));
  fs::create_directory(temp_name(file));
  EXPECT_FALSE(Files::write_atomic(file, "new"));
  EXPECT_EQ(Files::read(file), "old");
  EXPECT_TRUE(fs::is_directory(temp_name(file)));
  // The name has to be free again before the symbolic link can be made there.
  fs::remove(temp_name(file));

  fs::path victim = tmp / "victim";
  ASSERT_TRUE(Files::write_atomic(victim, "victim"));
  // The link leads to a real file, so a write that followed it would show up as changed content in
  // `victim`.
  fs::create_symlink(victim, temp_name(file));
  EXPECT_FALSE(Files::write_atomic(file, "new"));
  EXPECT_EQ(Files::read(file), "old");
  EXPECT_EQ(Files::read(victim), "victim");
}

TEST(FilesTest, FailedWriteInReadOnlyFolderLeavesOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  test::TempDir tmp;
  fs::path dir = tmp / "ro";
  fs::create_directory(dir);
  fs::path file = dir / "settings.cfg";
  ASSERT_TRUE(Files::write_atomic(file, "old"));
  ASSERT_TRUE(Files::set_permissions(dir, 0555));
  // An `EXPECT`, not an `ASSERT`: the test must go on to the next line, which makes the folder
  // writable again so that its content can be removed.
  EXPECT_FALSE(Files::write_atomic(file, "new"));
  Files::set_permissions(dir, 0755);
  EXPECT_EQ(Files::read(file), "old");
  EXPECT_EQ(Files::list(dir), std::vector<fs::path>{file});
}

// Unlike the folder and the link above, a plain file under the temporary's name must not block the
// write. Process ids are reused, so a crashed run can leave one behind.
TEST(FilesTest, StaleTemporaryOfSameProcessIdIsReplaced) {
  test::TempDir tmp;
  fs::path file = tmp / "store.json";
  ASSERT_TRUE(Files::write_atomic(temp_name(file), "half a write from a crashed run"));
  ASSERT_TRUE(Files::write_atomic(file, "{}"));
  EXPECT_EQ(Files::read(file), "{}");
  EXPECT_FALSE(fs::exists(temp_name(file)));
}

TEST(FilesTest, WriteGivesTheModeAndPermissionsCanBeSet) {
  test::TempDir tmp;
  fs::path secret = tmp / "account.dat";
  ASSERT_TRUE(Files::write_atomic(secret, "s", 0600));
  EXPECT_EQ(mode_of(secret), 0600u);
  ASSERT_TRUE(Files::set_permissions(secret, 0640));
  EXPECT_EQ(mode_of(secret), 0640u);
  // A rewrite is a fresh file with the mode asked for.
  ASSERT_TRUE(Files::write_atomic(secret, "t", 0600));
  EXPECT_EQ(mode_of(secret), 0600u);
  EXPECT_FALSE(Files::set_permissions(tmp / "missing", 0600));
}

// The threads share one process id and so one temporary name, which makes overlapping writes
// collide unless `write_atomic` keeps them apart. Each thread writes its own letter, so a mixed
// file shows as a second letter in the content.
TEST(FilesTest, WritesOfOnePathFromManyThreadsAllLand) {
  test::TempDir tmp;
  fs::path file = tmp / "index.json";
  constexpr int THREADS = 4;
  constexpr int WRITES = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      std::string payload(50000, static_cast<char>('a' + t));
      for (int i = 0; i < WRITES; ++i) {
        if (!Files::write_atomic(file, payload)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  auto content = Files::read(file);
  ASSERT_TRUE(content);
  ASSERT_EQ(content->size(), 50000u);
  EXPECT_EQ(content->find_first_not_of(content->front()), std::string::npos);  // one whole payload
  EXPECT_EQ(Files::list(tmp.path()), std::vector<fs::path>{file});
}

TEST(FilesTest, FolderOperations) {
  test::TempDir tmp;
  fs::path nested = tmp / "a" / "b" / "c";
  EXPECT_TRUE(Files::make_dirs(nested));
  EXPECT_TRUE(Files::make_dirs(nested));  // already there
  EXPECT_TRUE(Files::exists(nested));

  ASSERT_TRUE(Files::write_atomic(tmp / "b.txt", "b"));
  ASSERT_TRUE(Files::write_atomic(tmp / "c.txt", "c"));
  EXPECT_FALSE(Files::make_dirs(tmp / "b.txt"));  // a file is in the way
  // The comparison is exact: full paths in sorted order, and only the folder's direct entries, so
  // "a" appears without the folders nested in it.
  EXPECT_EQ(Files::list(tmp.path()), (std::vector<fs::path>{tmp / "a", tmp / "b.txt", tmp / "c.txt"}));
  EXPECT_TRUE(Files::list(tmp / "missing").empty());

  EXPECT_TRUE(Files::rename(tmp / "b.txt", tmp / "c.txt"));  // replaces the target
  EXPECT_EQ(Files::read(tmp / "c.txt"), "b");
  EXPECT_FALSE(Files::exists(tmp / "b.txt"));
  EXPECT_FALSE(Files::rename(tmp / "missing", tmp / "d.txt"));

  EXPECT_TRUE(Files::remove(tmp / "c.txt"));
  EXPECT_FALSE(Files::exists(tmp / "c.txt"));
  EXPECT_TRUE(Files::remove(tmp / "c.txt"));  // nothing left to remove
  EXPECT_FALSE(Files::remove(tmp / "a"));     // not empty
  EXPECT_TRUE(Files::exists(nested));
}

}  // namespace
}  // namespace kiv
