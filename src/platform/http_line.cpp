#include "platform/http_line.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>

namespace kiv {
namespace {

// How long one wait for socket activity may last before the abort flags are looked at again.
constexpr int kPollMs = 100;

// Taking gzip apart ourselves (instead of leaving it to libcurl) lets the answer's size be
// counted on both sides of the decoder, and the inflating stop the moment the cap is passed.
constexpr std::size_t kInflateStep = 64 << 10;

struct Transfer {
  Transfer(const HttpRequest* q, HttpResponse* r) : req(q), res(r) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  const HttpRequest* req;
  HttpResponse* res;
  bool connected = false;
  bool sink_stopped = false;
  bool too_large = false;
  std::string why;  // a failure found while taking the body in
  int code = 0;     // the status of the answer being received, from its status line

  // The body of the answer being received.
  bool started = false;
  bool gzip = false;
  bool inflating = false;    // `zs` is initialised
  bool member_done = false;  // the last gzip member ended; more bytes begin another
  bool trailing = false;     // bytes after the gzip stream that begin no member: ignored
  z_stream zs{};
  std::string out;  // inflate's output, one step at a time
  std::size_t wire = 0;
  std::size_t unpacked = 0;

  ~Transfer() {
    if (inflating) inflateEnd(&zs);
  }

  // A new answer begins (after a redirect or an interim 100).
  void restart() {
    if (inflating) inflateEnd(&zs);
    inflating = false;
    started = gzip = member_done = trailing = false;
    zs = z_stream{};
    wire = unpacked = 0;
  }

  bool fail(std::string text, bool size) {
    why = std::move(text);
    too_large = size;
    return false;
  }

  // Hands decoded bytes on; false ends the transfer.
  bool deliver(std::string_view bytes) {
    if (bytes.empty()) return true;
    unpacked += bytes.size();
    if (req->max_bytes > 0 && unpacked > req->max_bytes)
      return fail("the answer unpacks to more than " + std::to_string(req->max_bytes) + " bytes", true);
    if (req->on_body) {
      if (!req->on_body(bytes)) {
        sink_stopped = true;
        return false;
      }
      return true;
    }
    res->body.append(bytes);
    return true;
  }

  bool begin() {
    started = true;
    if (req->on_status && !req->on_status(code)) {
      sink_stopped = true;
      return false;
    }
    if (!req->accept_gzip) return true;
    std::string coding = res->header("Content-Encoding").value_or("");
    for (char& c : coding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (coding.empty() || coding == "identity") return true;
    if (coding != "gzip" && coding != "x-gzip")
      return fail("the answer came in the encoding \"" + coding.substr(0, 32) + "\", which was not offered",
                  false);
    gzip = true;
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return fail("no gzip decoder", false);
    inflating = true;
    return true;
  }

  bool inflate_some(std::string_view in) {
    if (trailing) return true;
    out.resize(kInflateStep);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    while (zs.avail_in > 0) {
      if (member_done) {
        // Concatenated gzip members make one body; anything else after the stream is ignored.
        if (zs.next_in[0] != 0x1f) {
          trailing = true;
          return true;
        }
        if (inflateReset(&zs) != Z_OK) return fail("the answer's gzip stream is damaged", false);
        member_done = false;
      }
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      int r = inflate(&zs, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
        return fail("the answer's gzip stream is damaged", false);
      std::size_t made = out.size() - zs.avail_out;
      if (!deliver(std::string_view(out.data(), made))) return false;
      if (r == Z_STREAM_END) member_done = true;
      if (r == Z_BUF_ERROR && made == 0) break;  // no progress possible
    }
    return true;
  }

  // Bytes as they came over the wire (after the transfer coding, before the content coding).
  bool take(std::string_view in) {
    if (!started && !begin()) return false;
    wire += in.size();
    if (req->max_bytes > 0 && wire > req->max_bytes)
      return fail("the answer is larger than " + std::to_string(req->max_bytes) + " bytes", true);
    return gzip ? inflate_some(in) : deliver(in);
  }

  // The body ended: a gzip stream must have ended with it.
  bool finish() {
    if (gzip && !member_done) return fail("the answer's gzip stream is cut short", false);
    return true;
  }
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  return t->take(std::string_view(data, n)) ? n : 0;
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
    t->restart();
    // "HTTP/1.1 200 OK": the status is the number after the first space.
    std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
    rest = trim(rest);
    int code = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), code);
    t->code = code;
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
      return t.sink_stopped ? HttpFailure::aborted
             : t.too_large  ? HttpFailure::too_large
                            : HttpFailure::broken;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpFailure::too_large;
    default:
      return HttpFailure::broken;
  }
}

}  // namespace

void HttpLine::global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Requests run on threads of their own that may still be working when the program exits.
    // OpenSSL would free its tables from an exit handler under them; kept to the end, they go with
    // the process instead.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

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
  Transfer t(&req, &res);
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
  // gzip is offered here and undone in `Transfer`, never by libcurl.
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
  // An answer that announces a length past the cap is refused before its body comes.
  if (req.max_bytes > 0)
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_bytes));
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
  if (req.accept_gzip) headers = curl_slist_append(headers, "Accept-Encoding: gzip");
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

  if (code == CURLE_OK && !t.finish()) code = CURLE_BAD_CONTENT_ENCODING;
  res.connects = static_cast<int>(connects);
  res.failure = classify(code, t);
  if (res.failure == HttpFailure::none) {
    res.status = static_cast<int>(status);
  } else {
    res.status = 0;
    res.error = res.failure == HttpFailure::aborted ? "aborted"
                : !t.why.empty()                    ? t.why
                : res.failure == HttpFailure::too_large
                    ? "the answer is larger than " + std::to_string(req.max_bytes) + " bytes"
                : errbuf[0] ? std::string(errbuf)
                            : std::string(curl_easy_strerror(code));
  }
  return res;
}

}  // namespace kiv
