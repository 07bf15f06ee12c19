#pragma once
// The content store: the client's download cache for everything a game server's file service
// hands out. Files live in the user data folder under their content ids (`store/`), so a file
// that several places share is fetched once and survives restarts; `store.json` indexes them.
// Files come in batches over six kept-alive download lines, cached ones are read by two disk
// readers, and four priority levels ordered by distance tickets decide what goes first:
//   0  the file list, the map data and the place runtime's pieces
//   1  ordinary content (the default)
//   2  content that can wait (photos, the static map's prefetch)
//   3  upkeep (background checks and repairs)
// One store per process: a scene node under the tree's root that outlives scene reloads. Its
// class operations are what the rest of the client calls; none of them raises, and a file that
// cannot be had comes back as empty bytes.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ask.h"
#include "download_lines.h"
#include "file_list.h"
#include "job.h"
#include "lane.h"
#include "platform/node.h"
#include "platform/pool.h"
#include "platform/task.h"
#include "store_index.h"
#include "store_stats.h"
#include "store_writer.h"

namespace kiv {

class SceneTree;

class Store : public Node {
 public:
  static constexpr int LEVELS = Lane::LEVELS;
  static constexpr int LINES = DownloadLines::LINES;
  static constexpr int READERS = 2;
  static constexpr int FORM = StoreIndex::FORM;
  static constexpr std::string_view EMPTY = "e3b0c44298fc1c149afbf4c8996fb924";
  static constexpr std::string_view DIR = "store";
  static constexpr std::string_view INDEX = "store.json";
  static constexpr std::int64_t CHECK_EVERY = 7 * 86400;              // seconds between verifications
  static constexpr std::int64_t CHECK_BYTES = std::int64_t{8} << 20;  // background check, per second
  static constexpr std::int64_t DEFAULT_LIMIT = std::int64_t{1} << 31;
  static constexpr int MOST_TRIES = 8;  // retries of one job before it is given up

  // ---- Class state (main thread) ----
  static Store* it;                                   // the live store; null before start, after stop
  static FileList list;                               // the adopted file list
  static std::string version;                         // its version; "" when none
  static std::map<std::string, std::string> missing;  // store name → reason it was given up
  static StoreStats stats;
  static std::int64_t limit;          // bytes; from KIV_STORE_MB
  static constexpr bool web = false;  // this build never runs in a browser

  // ---- Class operations (main thread) ----
  // The store node, made on first use under the tree's root (deferred), with its threads.
  // Null without a tree. A store made after an earlier one stopped begins afresh.
  static Store* start(SceneTree* tree);
  // Adopts the file list of `version` from the server at `host`: "" drops the list, so every
  // file is asked for by its store name. False when the list cannot be had or read.
  static Task<bool> open(std::string host, std::string version);
  // The file's bytes; empty on failure.
  static Task<std::string> bytes(std::string name, int level = 1, bool keep = true, AskPtr ticket = {});
  // Queues the jobs for the name (one, or one per part) without waiting.
  static std::vector<JobPtr> want(const std::string& name, int level = 1, bool keep = true,
                                  const AskPtr& ticket = {});
  // The content ids that make up the name (a single "" when nothing knows it).
  static std::vector<std::string> hashes(const std::string& name);
  // Every content id of the name is cached.
  static bool has(const std::string& name);
  // A file fetched and verified outside the download lines (the join's head start): kept as if
  // a line had brought it, so the next request for its content id is answered at once. It
  // replaces a cached copy of the same id (one the fetcher found missing or damaged).
  static void offer(const std::string& id, std::string bytes);
  static bool write(const std::filesystem::path& path, std::string_view bytes);
  static std::string hash_of(std::string_view bytes);
  // "missing", "waiting" (the first five active names), "files", "mb", and the counters.
  static nlohmann::json health();
  // The size limit for a value of KIV_STORE_MB: that many MiB; the default when unset, empty,
  // or not a number (a typo must not trim the whole cache away).
  static std::int64_t limit_of(const char* mb);

  // ---- The node ----
  // Keeps its files under `root`/store, its index at `root`/store.json.
  explicit Store(std::filesystem::path root);
  ~Store() override;
  void exit_tree() override;

  // Reads and hashes every cached file of the name now, on this thread; drops each that does
  // not match its content id. True when any was dropped. For a decode that failed.
  bool doubt(const std::string& name);
  // [label, bytes received, total or -1, bytes per second, seconds since the count changed]
  // per transfer under way while the client is loading.
  nlohmann::json progress() const;
  void set_base(std::string base);
  std::string base() const;
  const std::filesystem::path& dir() const { return dir_; }
  // Where the cached file of a content id lives.
  std::filesystem::path path_of(std::string_view id) const { return dir_ / id; }

  std::map<std::string, StoreIndex::Entry> files;  // content id → size, last used, last verified
  std::map<std::string, std::string> names;        // store name → content id, fetched by name
  std::map<std::string, JobPtr> active;            // at most one job per name
  std::vector<JobPtr> later;                       // waiting for their time `at`
  std::deque<JobPtr> ready_;                       // finished, waiting to be handed back
  // Accepted files that the writer has not written yet: content id → their bytes. They count as
  // cached, and a new request for one is answered from here.
  std::map<std::string, std::shared_ptr<const std::string>> pending;
  Lane net;                                        // the download lane
  Lane disk;                                       // the cache-read lane
  bool dirty = false;                              // the index changed since it was written
  std::int64_t begun = 0;                          // this run's start, whole Unix seconds

 private:
  void boot();
  void stop();
  void upkeep();
  void second();
  void hand_back();
  void deliver(const JobPtr& job);
  void finish(const JobPtr& job);
  JobPtr ask(const std::string& name, const std::string& hash, std::int64_t size, int level, bool keep,
             const AskPtr& ticket);

  void read_loop();
  void on_read(const JobPtr& job, std::string bytes, bool good, std::int64_t length);
  void on_lines(std::vector<DownloadLines::Outcome> outcomes);
  void keep(const JobPtr& job, const DownloadLines::Outcome& o);
  void written();
  void refuse(const JobPtr& job, const std::string& reason, bool own, bool gone, bool cut);
  void give_up(const JobPtr& job, const std::string& reason);
  void give_up_all(const std::string& reason);

  void drop(const std::string& id);
  void repair(const std::string& id);
  void background_check();
  void trim();
  void move_in();
  void write_index();
  void reap(bool all);
  void adopt(FileList fresh, const std::string& v);
  static double ms();

  std::filesystem::path root_, dir_, index_path_;
  mutable std::mutex base_mutex_;  // guards base_
  std::string base_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> loading_{true};
  bool stopped_ = false;
  Connection frame_;
  DownloadLines lines_;
  StoreWriter writer_;
  std::vector<std::thread> readers_;

  double last_second_ = 0;
  double last_write_ = 0;
  bool checks_collected_ = false;
  std::deque<std::string> checks_;  // ids waiting for the background check, oldest first

  std::vector<Pool::TaskId> tasks_;  // index writes and the move-in, on the worker pool
  std::mutex index_write_mutex_;     // guards index_written_: index writes from a copy, in order
  std::uint64_t index_written_ = 0;
  std::uint64_t index_seq_ = 0;
};

}  // namespace kiv
