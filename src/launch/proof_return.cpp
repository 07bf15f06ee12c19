/*
 * Carries one browser redirect from a loopback socket to the main thread. After listen() has bound
 * the port, start() launches a worker whose run() loop polls the guests and gives the first line
 * of a request header to answer(), which judges it, while page() wraps the verdict for the
 * browser. The first non-null result, or {"error": "over"} at the deadline, ends the loop and
 * lands in answer_, where take() picks it up. Another round on the same object needs close()
 * first, because a finished thread stays joinable until it is joined.
 */
#include "launch/proof_return.h"

#include <cerrno>
#include <optional>
#include <vector>

namespace kiv {

using nlohmann::json;

OauthReturn::~OauthReturn() { close(); }

int OauthReturn::listen(std::uint16_t port) {
  if (v4_.is_listening() || worker_.joinable()) return EADDRINUSE;
  if (!v4_.listen(port, TcpListener::Loopback::v4)) return EADDRINUSE;
  // ::1 only when it can take the same port; a failure there alone is no failure.
  if (!v6_.listen(v4_.port(), TcpListener::Loopback::v6)) v6_.stop();
  return 0;
}

int OauthReturn::start(std::string state, int timeout_ms, bool ru) {
  if (state.empty() || !v4_.is_listening() || worker_.joinable()) return EINVAL;
  {
    // Without this reset a cancel_ left true by close() would end the new worker in its first
    // pass.
    std::lock_guard lock(answer_mutex_);
    cancel_ = false;
    answer_ = json();
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  worker_ = std::thread([this, state = std::move(state), deadline, ru] { run(state, deadline, ru); });
  return 0;
}

json OauthReturn::take() {
  std::lock_guard lock(answer_mutex_);
  json a = std::move(answer_);
  answer_ = json();
  // A null answer_ (nothing stored yet, or a cancelled round) becomes an empty object, so a caller
  // can test empty().
  return a.is_object() ? a : json::object();
}

void OauthReturn::close() {
  {
    // The lock is released before join(): run() takes the same mutex in each pass and again at its
    // end, so joining while holding it would deadlock.
    std::lock_guard lock(answer_mutex_);
    cancel_ = true;
  }
  if (worker_.joinable()) worker_.join();
  v4_.stop();
  v6_.stop();
  std::lock_guard lock(answer_mutex_);
  answer_ = json();
}

std::optional<std::string> OauthReturn::decode(std::string_view s) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both hex digits must exist: in "%41" i + 2 is 2 and the size 3, giving 4 * 16 + 1 = 65,
      // "A"; "%4" has size 2 and is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

std::string OauthReturn::page(std::string_view status, std::string_view text) {
  std::string body =
      "<!doctype html><html><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Kiv</title>"
      "<script>history.replaceState(null, \"\", \"/\")</script>"
      "<style>html,body{height:100%;margin:0}body{display:flex;align-items:center;justify-content:center;"
      "background:#14151a;color:#f1f2f5;font:600 24px system-ui,sans-serif}</style></head><body>" +
      std::string(text) + "</body></html>";
  // The length is counted in bytes, as HTTP wants it; the Russian sentences take more bytes than
  // letters.
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n" + body;
}

OauthReturn::Answer OauthReturn::answer(std::string_view line, std::string_view state, bool ru) {
  // Three words, GET first, path "/roblox".
  std::vector<std::string_view> words;
  // Splits at single spaces. Two spaces in a row yield an empty word, so such a line has more than
  // three words and gets the 404.
  for (std::size_t i = 0; i <= line.size();) {
    std::size_t sp = line.find(' ', i);
    words.push_back(line.substr(i, sp == std::string_view::npos ? std::string_view::npos : sp - i));
    if (sp == std::string_view::npos) break;
    i = sp + 1;
  }
  std::string_view target = words.size() == 3 ? words[1] : std::string_view();
  std::size_t q = target.find('?');
  if (words.size() != 3 || words[0] != "GET" || target.substr(0, q) != "/roblox")
    return {"404 Not Found", "Kiv", {}};

  Answer bad{"400 Bad Request", ru ? "Проверьте вкладку входа" : "Check your sign-in tab", {}};
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  std::optional<std::string> got_state, code, error;
  bool broken = false;
  while (!query.empty() && !broken) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      broken = true;
      break;
    }
    std::string_view key = pair.substr(0, eq);
    std::optional<std::string>* slot = key == "state"   ? &got_state
                                       : key == "code"  ? &code
                                       : key == "error" ? &error
                                                        : nullptr;
    // Unknown keys are skipped before decoding, so a broken escape in one of them does no harm; a
    // pair without "=" spoils the query whatever its name.
    if (!slot) continue;
    auto value = decode(pair.substr(eq + 1));
    if (slot->has_value() || !value) {
      broken = true;
      break;
    }
    *slot = std::move(value);
  }
  if (broken) got_state.reset(), code.reset(), error.reset();
  // Comparing the two has_value() results refuses both "code" together with "error" and neither of
  // them. A broken query fails here too, since its state was just reset.
  if (!got_state || *got_state != state || code.has_value() == error.has_value()) return bad;
  const std::string& value = code ? *code : *error;
  if (value.empty()) return bad;
  return {"200 OK", ru ? "Вернитесь в Kiv" : "Return to Kiv",
          code ? json{{"code", value}} : json{{"error", value}}};
}

void OauthReturn::run(std::string state, std::chrono::steady_clock::time_point deadline, bool ru) {
  TcpGuests guests({MOST_GUESTS, MOST_BYTES, GUEST_MS});
  json result;
  for (;;) {
    {
      std::lock_guard lock(answer_mutex_);
      if (cancel_) break;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      result = json{{"error", "over"}};
      break;
    }
    const double now_ms = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
    guests.poll(now_ms, {&v4_, &v6_}, [&](std::string_view header, TcpConnection& link) {
      Answer a = answer(header.substr(0, header.find("\r\n")), state, ru);
      link.send(page(a.status, a.text), std::chrono::milliseconds(1000));
      // The 404 and 400 answers carry a null result, so they leave `result` alone and the loop
      // goes on.
      if (!a.result.is_null()) result = std::move(a.result);
      return !result.is_null();
    });
    if (!result.is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(IDLE_MS));
  }
  guests.clear();
  v4_.stop();
  v6_.stop();
  std::lock_guard lock(answer_mutex_);
  // Stored last: once take() returns an answer, the guests are cleared and both listeners stopped.
  // After a cancel this stores null.
  answer_ = std::move(result);
}

}  // namespace kiv
