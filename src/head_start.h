#pragma once
// The join's network head start. Bringing up the window and the GL context, and drawing the
// first frames, keep the main thread busy for a good part of a second on a software renderer,
// and every step of the join (the status, then the content file list, then the map head, the
// map rows and the car list) waits for the main thread before the next one can be asked. None
// of these fetches needs the renderer, so when the client joins at once the main node starts
// them here, on a thread of their own, before anything touches the renderer; the join then
// takes what arrived instead of asking again.
//
// It asks the content store's folder first: a list found there (and verified) is read from it,
// and a map file found there with the list's size is left to the store, which serves it from
// disk. Whatever it fetches is checked as the store checks it: batched file records are taken
// in by `FilesRequest` (sizes bounded by the list, every file verified against its content id,
// nothing read past the records asked for), JSON through `json_in`. Each verified file goes to
// `keep` as soon as it is whole, so what arrived is in the store even if the client never gets
// further. It never retries and never resumes: whatever it does not get, the join fetches
// itself through the store. Its status answer is the join's: a server whose status it could
// not read is not asked again. A hub-managed server is asked for its status only (the seat
// names another server).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/signal.h"
#include "platform/task.h"

namespace kiv {

class HeadStart {
 public:
  // The map files the join reads right after adopting the list.
  static constexpr const char* MAP_FILES[] = {"data/world.json", "data/world.bin", "cars.json"};
  // The largest status answer taken (on the wire and unpacked); a status record is a few
  // hundred bytes.
  static constexpr std::size_t STATUS_MOST = std::size_t{1} << 20;
  static constexpr int TIMEOUT_MS = 20000;  // each request, as the join's own fetch

  struct Result {
    std::string server;  // the address it asked (already cleaned)
    // The status was asked; false when the head start could not run, and the join asks itself.
    bool asked = false;
    std::optional<std::string> status;  // the status body when it answered 200
    std::string failure;                // why no answer could be read; "" when one came
  };

  // Takes a verified file: its content id and bytes.
  using Keep = std::function<void(std::string id, std::string bytes)>;

  // Starts on a thread of its own. `keep` runs on the main thread for each verified file while
  // `owner` lives; the result comes on the main thread after the last of them.
  static Pending<Result> begin(const std::string& server, std::filesystem::path store, Keep keep,
                               LifetimeRef owner);
  // The whole run, on the calling thread (what `begin` runs); `keep` runs on this thread.
  // `store` is the content store's folder of files named by their content ids.
  static Result run(const std::string& server, const std::filesystem::path& store, const Keep& keep);
};

}  // namespace kiv
