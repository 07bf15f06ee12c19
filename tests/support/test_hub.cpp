/*
 * Wraps the hub process and talks to it over loopback HTTP or HTTPS; the process wrapper supplies
 * the port and scheme from which each request's address is built.
 */
#include "test_hub.h"

#include "platform/http.h"
#include "platform/json_in.h"

namespace kiv {

TestHub::TestHub(std::vector<std::string> args) : proc_(KIV_TESTHUB_BIN, "TestHub", std::move(args)) {}

TestHub::~TestHub() = default;

std::vector<std::string> TestHub::with_branches(std::vector<std::string> args) {
  args.insert(args.end(), {"--testserver", KIV_TESTSERVER_BIN});
  return args;
}

std::string TestHub::url() const {
  return (proc_.tls() ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port());
}

nlohmann::json TestHub::control(const std::string& path, const std::string* body) const {
  HttpRequest req;
  req.url = url() + path;
  req.timeout_ms = 5000;
  if (body) {
    req.method = HttpMethod::post;
    req.body = *body;
  }
  HttpResponse res = Http::perform(req);
  auto parsed = json_in::parse(res.body);
  // A body that does not parse, or parses to something other than an object, becomes an empty
  // object, so the status can still be added.
  nlohmann::json out = parsed && parsed->is_object() ? *parsed : nlohmann::json::object();
  // Set last, so it replaces any "status" the body carried.
  out["status"] = res.status;
  return out;
}

bool TestHub::wait_line(std::string_view prefix, std::chrono::milliseconds timeout) {
  return proc_.wait_line(prefix, timeout);
}

std::vector<std::string> TestHub::lines() const { return proc_.lines(); }

}  // namespace kiv
