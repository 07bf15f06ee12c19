#include "platform/http_line.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace kiv {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// How long one wait for socket activity may last before the abort flags are looked at again.
constexpr int kPollMs = 100;

struct Transfer {
  const HttpRequest* req;
  HttpResponse* res;
  bool connected = false;
  bool sink_stopped = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->req->on_body) {
    if (!t->req->on_body(std::string_view(data, n))) {
      t->sink_stopped = true;
      return 0;
    }
    return n;
  }
  t->res->body.append(data, n);
  return n;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line = trim(std::string_view(data, n));
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a redirect or an interim 100): only the last one's headers count.
    t->res->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    t->res->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
  }
  return n;
}

int on_prereq(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

HttpFailure classify(CURLcode code, const Transfer& t) {
  switch (code) {
    case CURLE_OK:
      return HttpFailure::none;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpFailure::bad_url;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return HttpFailure::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return t.connected ? HttpFailure::timeout : HttpFailure::connect;
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpFailure::aborted;
    case CURLE_WRITE_ERROR:
      return t.sink_stopped ? HttpFailure::aborted : HttpFailure::broken;
    default:
      return HttpFailure::broken;
  }
}

}  // namespace

struct HttpLine::Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool fresh = false;  // the next request must not reuse the kept connection
};

HttpLine::HttpLine() : handles_(std::make_unique<Handles>()) {
  global_init();
  handles_->multi = curl_multi_init();
  handles_->easy = curl_easy_init();
  // The kept connection lives in the multi handle's cache; one is all a line keeps, so a fresh
  // connection pushes the old one out.
  if (handles_->multi) curl_multi_setopt(handles_->multi, CURLMOPT_MAXCONNECTS, 1L);
}

HttpLine::~HttpLine() {
  if (handles_->easy) curl_easy_cleanup(handles_->easy);
  if (handles_->multi) curl_multi_cleanup(handles_->multi);
}

void HttpLine::drop_connection() { handles_->fresh = true; }

void HttpLine::abort() {
  aborted_.store(true);
  if (handles_->multi) curl_multi_wakeup(handles_->multi);
}

void HttpLine::clear_abort() { aborted_.store(false); }

HttpResponse HttpLine::perform(const HttpRequest& req) {
  HttpResponse res;
  if (aborted_.load() || (req.abort && req.abort->load())) {
    res.failure = HttpFailure::aborted;
    res.error = "aborted";
    return res;
  }
  CURLM* multi = handles_->multi;
  CURL* e = handles_->easy;
  if (!multi || !e) {
    res.failure = HttpFailure::broken;
    res.error = "no HTTP handle";
    return res;
  }

  // Resetting keeps the handle's live connections, DNS cache and TLS sessions.
  curl_easy_reset(e);
  Transfer t{&req, &res};
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  // A URL from a server must never reach files or other schemes.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Trust what OpenSSL's own clients trust: SSL_CERT_FILE, when set, names the authorities (as a
  // local test server's certificate does); libcurl alone would read only its built-in bundle.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(e, CURLOPT_CAINFO, ca);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout_ms));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout_ms));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  if (req.accept_gzip) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  if (handles_->fresh) {
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    handles_->fresh = false;
  }

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : req.headers) {
    std::string line = name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  if (req.method == HttpMethod::post) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    // Servers that never answer "100 Continue" would cost a second per large body.
    headers = curl_slist_append(headers, "Expect:");
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);

  CURLcode code = CURLE_OK;
  bool done = false;
  if (curl_multi_add_handle(multi, e) != CURLM_OK) {
    code = CURLE_FAILED_INIT;
    done = true;
  }
  bool added = !done;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        code = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (aborted_.load() || (req.abort && req.abort->load())) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
  }

  long status = 0;
  long connects = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects);
  if (added) curl_multi_remove_handle(multi, e);
  curl_slist_free_all(headers);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);

  res.connects = static_cast<int>(connects);
  res.failure = classify(code, t);
  if (res.failure == HttpFailure::none) {
    res.status = static_cast<int>(status);
  } else {
    res.status = 0;
    res.error = res.failure == HttpFailure::aborted ? "aborted"
                : errbuf[0]                         ? std::string(errbuf)
                                                    : std::string(curl_easy_strerror(code));
  }
  return res;
}

}  // namespace kiv
