/*
 * Runs each request on a line of its own, either blocking the caller or on a detached thread that
 * answers through a pending result.
 */
#include "platform/http.h"

#include <strings.h>

#include <system_error>
#include <thread>

#include "platform/http_line.h"

namespace kiv {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  // With repeated headers, the first one wins.
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return std::nullopt;
}

HttpResponse Http::perform(const HttpRequest& req) {
  HttpLine line;
  return line.perform(req);
}

void Http::init() { HttpLine::global_init(); }

Pending<HttpResponse> Http::request(HttpRequest req) {
  init();
  auto [pending, resolver] = make_pending<HttpResponse>();
  try {
    std::thread([req = std::move(req), resolver = resolver]() {
      resolver.resolve(Http::perform(req));
    }).detach();
  } catch (const std::system_error& e) {
    // The lambda took a copy of the resolver, so this one can still deliver the failure.
    HttpResponse res;
    res.failure = HttpFailure::broken;
    res.error = std::string("no thread for the request: ") + e.what();
    resolver.resolve(std::move(res));
  }
  return std::move(pending);
}

}  // namespace kiv
