#pragma once
// HTTP requests over libcurl. `Http::perform` blocks (worker and download threads); `Http::request`
// runs one request on a thread of its own and answers on the main thread. A caller that sends many
// requests to one server keeps an `HttpLine`, whose connection stays alive between requests.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/task.h"

namespace kiv {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

enum class HttpMethod { get, post };

struct HttpRequest {
  static constexpr std::size_t DEFAULT_MAX_BYTES = std::size_t{16} << 20;

  HttpMethod method = HttpMethod::get;
  std::string url;
  HttpHeaders headers;
  std::string body;                // sent with post
  int timeout_ms = 20000;          // the whole request; 0 for none
  int connect_timeout_ms = 10000;  // resolving and connecting; 0 for curl's own
  bool follow_redirects = false;
  bool accept_gzip = true;  // offers gzip and decodes a gzip answer
  // The largest answer body taken, counted as it comes over the wire and again after gzip is
  // undone: past either the request ends at once (failure `too_large`), so a server cannot make
  // the client hold an endless body or a gzip bomb. 0 for no limit, only for callers that take
  // the body in pieces through `on_body` and bound what they keep themselves.
  std::size_t max_bytes = DEFAULT_MAX_BYTES;
  // When set, body bytes are handed here as they arrive instead of being gathered in `body`;
  // answering false ends the request (failure `aborted`). Runs on the requesting thread.
  std::function<bool(std::string_view)> on_body;
  // When set, called with the answer's status before its first body byte is handed on (again
  // for each answer after a redirect); answering false ends the request (failure `aborted`), so
  // a caller that takes the body in pieces never sees the body of an answer it does not want.
  std::function<bool(int)> on_status;
  // Setting the flag from any thread ends the request (failure `aborted`) within about 100 ms.
  std::shared_ptr<std::atomic<bool>> abort;
};

enum class HttpFailure {
  none,       // an answer came in whole (whatever its status)
  bad_url,    // the request could not be started
  connect,    // no connection: refused, unresolvable or the connect time-out passed
  timeout,    // connected, but the answer did not end in time
  aborted,    // the abort flag, `HttpLine::abort` or `on_body` ended it
  broken,     // the connection failed mid-way or the answer was malformed
  too_large,  // the answer passed `max_bytes`, on the wire or unpacked
};

struct HttpResponse {
  // 0 whenever no complete answer came; `body` then holds whatever had arrived.
  int status = 0;
  HttpHeaders headers;  // of the last answer, names as the server wrote them
  std::string body;
  std::string error;  // why it failed; empty on success
  HttpFailure failure = HttpFailure::none;
  int connects = 0;  // connections this request opened: 0 when it reused a kept-alive one

  // Case-insensitive lookup of an answer header.
  std::optional<std::string> header(std::string_view name) const;
};

class Http {
 public:
  // Any thread; blocks until the answer, a time-out or an abort. Opens and closes its own
  // connection.
  static HttpResponse perform(const HttpRequest& req);
  // Runs the request on a thread of its own; the awaiting task resumes on the main thread.
  static Pending<HttpResponse> request(HttpRequest req);
  // Sets libcurl and OpenSSL up, once, and so that requests still running as the program exits
  // do not fault. Code that starts threads doing HTTP or TLS calls it first, on its own thread.
  static void init();
};

}  // namespace kiv
