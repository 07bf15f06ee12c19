#pragma once
// The join's network head start. Bringing up the window and the GL context, and drawing the
// first frames, keep the main thread busy for a good part of a second on a software renderer,
// and every step of the join (the status, then the content file list, then the map head, the
// map rows and the car list) waits for the main thread before the next one can be asked. None
// of these fetches needs the renderer, so when the client joins at once the main node starts
// them here, on a thread of their own, before anything touches the renderer; the join then
// takes what arrived instead of asking again.
//
// It fetches only what the join would fetch from the same address and checks it as the store
// does: batched file records are taken in by `FilesRequest` (sizes bounded by the list, every
// file verified against its content id), JSON is read through `json_in`. It never retries and
// never resumes: whatever it does not get, the join fetches itself. A hub-managed server is
// asked for its status only (the seat names another server).
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/task.h"

namespace kiv {

class HeadStart {
 public:
  // The map files the join reads right after adopting the list.
  static constexpr const char* MAP_FILES[] = {"data/world.json", "data/world.bin", "cars.json"};
  // The largest status answer taken (on the wire and unpacked); a status record is a few
  // hundred bytes.
  static constexpr std::size_t STATUS_MOST = std::size_t{1} << 20;

  struct Result {
    std::string server;                 // the address it asked (already cleaned)
    std::optional<std::string> status;  // the status body when it answered 200
    // Verified files: content id → bytes (the list first, then the map files it names).
    std::vector<std::pair<std::string, std::string>> files;
  };

  // Starts on a thread of its own; the result comes on the main thread.
  static Pending<Result> begin(const std::string& server);
  // The whole run, on the calling thread (what `begin` runs).
  static Result run(const std::string& server);
};

}  // namespace kiv
