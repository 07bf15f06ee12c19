#pragma once
// One HTTP/1.1 connection kept alive across requests, for a thread that sends request after
// request to the same server (a download line). Requests to another host open a new connection.
// Used by one thread at a time; only `abort` may be called from elsewhere.
#include <atomic>
#include <memory>

#include "platform/http.h"

namespace kiv {

class HttpLine {
 public:
  HttpLine();
  ~HttpLine();
  HttpLine(const HttpLine&) = delete;
  HttpLine& operator=(const HttpLine&) = delete;

  HttpResponse perform(const HttpRequest& req);

  // Sets libcurl and OpenSSL up, once. Called on the thread that starts a request rather than
  // on the request's own, so no setting-up is ever under way when the program exits.
  static void global_init();

  // Closes the kept connection; the next request opens a fresh one (after a failed request, or
  // when a reused connection turned out stale).
  void drop_connection();

  // Any thread: ends the running request at once and refuses every later one until
  // `clear_abort` (shutdown).
  void abort();
  void clear_abort();
  bool aborted() const { return aborted_.load(); }

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
  std::atomic<bool> aborted_{false};
};

}  // namespace kiv
