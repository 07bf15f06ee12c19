/*
 * Gives each test a private cache folder and runs the store by stepping a scene tree by hand.
 * SetUp redirects the user folder and hooks the log, start() builds the tree and the store, and
 * the waiting helpers then run frames until a condition holds or real time runs out. Tasks only
 * get their results through those frames, so start() has to come before run(), get(), open() or
 * any wait. The folder and the collected log lines outlive stop(), which lets a test restart on
 * what an earlier run left on disk.
 */
#pragma once
// A content store in a user folder of its own, under a scene tree that the test drives frame by
// frame, with the store's log lines collected and an engine clock the test may take over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "assets.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "store.h"

namespace kiv::test {

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // Process id plus counter, such as kiv-store-4242-0, keeps tests apart both within one process
    // and across parallel ones.
    user = std::filesystem::temp_directory_path() /
           ("kiv-store-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(user);
    std::filesystem::create_directories(user / "store");
    if (const char* old = std::getenv("KIV_USER_DIR")) old_user = old;
    ::setenv("KIV_USER_DIR", user.c_str(), 1);
    ::unsetenv("KIV_STORE_MB");
    Assets::hurry = true;
    hook = log::add_hook([this](log::Level, std::string_view line) {
      std::lock_guard lock(lines_mutex);
      if (line.starts_with("DOWNLOAD") || line.starts_with("STORE")) lines.emplace_back(line);
    });
    log::set_quiet(true);
  }

  void TearDown() override {
    // The store goes first, while the log hook and clock source are still in place; both capture
    // this fixture, so they must be gone before it is destroyed.
    stop();
    Clock::reset_source();
    log::remove_hook(hook);
    log::set_quiet(false);
    ::unsetenv("KIV_STORE_MB");
    if (!old_user.empty()) ::setenv("KIV_USER_DIR", old_user.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(user, ec);
  }

  // A fresh tree with the store under it.
  Store* start() {
    tree = std::make_unique<SceneTree>();
    Assets::tree = tree.get();
    store = Store::start(tree.get());
    tree->frame(0.005);
    return store;
  }
  // The store leaves with its tree: threads joined, the index written.
  void stop() {
    tree.reset();
    Assets::tree = nullptr;
    store = nullptr;
    Loop::clear();
  }
  Store* restart() {
    stop();
    return start();
  }

  // The engine clock, from now on moved only by `advance`. Set while no store runs.
  void fake_clock() {
    fake_us = 1'000'000'000;
    // The source starts at 1000 s; advance(500) adds 500,000 µs. The counter is atomic so that
    // other threads can read the clock while a test moves it.
    Clock::set_source([this] { return fake_us.load(); });
  }
  void advance(double ms) { fake_us += static_cast<std::uint64_t>(ms * 1000); }

  bool frames_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    // The deadline runs on the real steady clock, so a faked engine clock neither stretches nor
    // triggers it. A condition that already holds returns without running a frame.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return done();
      Loop::wait(std::chrono::milliseconds(2));
      tree->frame(0.005);
    }
    return true;
  }

  template <class T>
  std::optional<T> run(Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    // Shared with the coroutine, so a task that finishes after the timeout still writes to live
    // memory.
    auto out = std::make_shared<std::optional<T>>();
    spawn([](Task<T> t, std::shared_ptr<std::optional<T>> o) -> Task<void> { *o = co_await t; }(
                                                                 std::move(task), out));
    frames_until([&] { return out->has_value(); }, timeout);
    return *out;
  }
  std::string get(const std::string& name, int level = 1, bool keep = true) {
    // The marker tells a timeout from the empty string that a failed download yields.
    return run(Store::bytes(name, level, keep)).value_or("<timed out>");
  }
  bool open(const std::string& host, const std::string& version) {
    return run(Store::open(host, version)).value_or(false);
  }

  std::vector<std::string> logged(std::string_view prefix = "") {
    std::lock_guard lock(lines_mutex);
    std::vector<std::string> out;
    for (auto& l : lines)
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }
  bool wait_logged(std::string_view line, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    // Matches the whole line, including one logged earlier. The lock is released before the next
    // frame, since the hook takes the same mutex when that frame logs.
    return frames_until(
        [&] {
          std::lock_guard lock(lines_mutex);
          return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        timeout);
  }

  // Writes a file into the cache folder under its content id; answers the id.
  std::string cache(const std::string& bytes) {
    // Only the file is written; the index, store.json, is left as it was.
    std::string id = Store::hash_of(bytes);
    std::ofstream(user / "store" / id, std::ios::binary) << bytes;
    return id;
  }
  void put(const std::filesystem::path& rel, const std::string& bytes) {
    std::filesystem::create_directories((user / rel).parent_path());
    std::ofstream(user / rel, std::ios::binary) << bytes;
  }
  std::string file_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path user;
  std::string old_user;
  std::unique_ptr<SceneTree> tree;
  Store* store = nullptr;
  std::atomic<std::uint64_t> fake_us{0};
  int hook = 0;
  std::mutex lines_mutex;  // guards lines
  std::vector<std::string> lines;
};

}  // namespace kiv::test
