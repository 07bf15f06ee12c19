#pragma once
// The content store's index, "store.json" in the user data folder: per cached file its size and
// the runs in which it was last used and last verified, and the content ids of files that were
// fetched by name. The file is only ever replaced whole (temporary file, then rename), so a
// crash mid-write leaves the former index; an unreadable one counts as empty.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace kiv {

class StoreIndex {
 public:
  static constexpr int FORM = 2;

  struct Entry {
    std::int64_t size = -1;     // bytes; -1 when not recorded
    std::int64_t used = 0;      // start (Unix seconds) of the run that last used the file
    std::int64_t verified = 0;  // start of the run that last verified it; 0 for never
    bool operator==(const Entry&) const = default;
  };

  std::map<std::string, Entry> files;        // content id → entry
  std::map<std::string, std::string> names;  // store name → content id
  int form = FORM;

  // The index as written; a text that is not a JSON object gives an empty index of form 1,
  // and entries that do not have exactly three numbers are left out.
  static StoreIndex parse(std::string_view text);
  std::string dump() const;

  // Reads the index at `path` against the files present in the cache folder: a present file
  // takes its entry, or [-1, begun, 0] without one; entries of absent files are dropped; names
  // are taken over only from an index of form 2 or more, and only for present files.
  static StoreIndex load(const std::filesystem::path& path, const std::set<std::string>& present,
                         std::int64_t begun);
  // Replaces the file at `path` whole.
  bool write(const std::filesystem::path& path) const;
};

}  // namespace kiv
