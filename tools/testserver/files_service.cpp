#include "files_service.h"

#include <zstd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "output.h"

namespace kiv::testserver {

namespace {

using nlohmann::json;

constexpr std::size_t kMostEntries = 100;
constexpr int kMaxStallMs = 120000;
constexpr long long kMostPad = 16ll << 20;  // bytes a lying record really carries
constexpr long long kMostTail = 4ll << 30;  // zero bytes after an answer's records
constexpr long long kMostBomb = 1ll << 30;  // bytes a Zstandard bomb inflates to

// One Zstandard frame that inflates to `n` zero bytes, made a mebibyte at a time so that the
// server never holds what it claims.
std::string zero_frame(std::uint32_t n) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!ctx) return {};
  ZSTD_CCtx_setPledgedSrcSize(ctx.get(), n);
  const std::string zeros(std::size_t{1} << 20, '\0');
  std::string out;
  std::string buf(ZSTD_CStreamOutSize(), '\0');
  std::uint64_t left = n;
  for (;;) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= take;
    ZSTD_inBuffer in{zeros.data(), take, 0};
    const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      ZSTD_outBuffer o{buf.data(), buf.size(), 0};
      std::size_t rest = ZSTD_compressStream2(ctx.get(), &o, &in, mode);
      if (ZSTD_isError(rest)) return {};
      out.append(buf.data(), o.pos);
      if (mode == ZSTD_e_end ? rest == 0 : in.pos == in.size) break;
    }
    if (left == 0) return out;
  }
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// One record: kind, total, raw, id (16 bytes), from, then the stream from `from` on.
void record(std::string& out, std::uint8_t kind, std::string_view stream, std::uint32_t raw,
            std::string_view id, std::uint32_t from) {
  out.push_back(static_cast<char>(kind));
  put32(out, static_cast<std::uint32_t>(stream.size()));
  put32(out, raw);
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = 2 * i < id.size() ? hex(id[2 * i]) : 0;
    int lo = 2 * i + 1 < id.size() ? hex(id[2 * i + 1]) : 0;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  put32(out, from);
  out.append(stream.substr(from));
}

std::optional<long long> number(std::string_view s) {
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

long long query_int(const std::map<std::string, std::string>& q, const char* key, long long fallback) {
  auto it = q.find(key);
  if (it == q.end()) return fallback;
  return number(it->second).value_or(fallback);
}

std::string query_text(const std::map<std::string, std::string>& q, const char* key,
                       const std::string& fallback) {
  auto it = q.find(key);
  return it == q.end() ? fallback : it->second;
}

FilesService::Answer text(int status, std::string body) {
  FilesService::Answer a;
  a.status = status;
  a.type = "text/plain; charset=utf-8";
  a.body = std::move(body);
  return a;
}

}  // namespace

FilesService& FilesService::shared() {
  static FilesService s;
  return s;
}

bool FilesService::option(std::string_view key, std::string_view value) {
  if (key == "--content") {
    content_dir_ = std::string(value);
    return true;
  }
  if (key == "--gen" || key == "--gen-bytes") {
    auto n = number(value);
    if (!n || *n < 0 || (key == "--gen" && *n > 1000000)) {
      std::fprintf(stderr, "kiv-testserver: bad %s %.*s\n", std::string(key).c_str(),
                   static_cast<int>(value.size()), value.data());
      return true;  // ours, but unusable: setup then fails
    }
    if (key == "--gen")
      gen_count_ = static_cast<int>(*n);
    else
      gen_bytes_ = *n;
    return true;
  }
  return false;
}

bool FilesService::setup(const std::filesystem::path& place) {
  if (gen_count_ > 0) {
    if (content_dir_.empty()) {
      std::fprintf(stderr, "kiv-testserver: --gen needs --content DIR\n");
      return false;
    }
    std::int64_t bytes = gen_bytes_ >= 0 ? gen_bytes_ : std::int64_t{gen_count_} * 4096;
    if (!Content::generate(content_dir_, gen_count_, bytes)) {
      std::fprintf(stderr, "kiv-testserver: cannot generate files in %s\n", content_dir_.c_str());
      return false;
    }
  }
  if (content_dir_.empty()) content_dir_ = place;
  if (!content_.scan(content_dir_)) {
    std::fprintf(stderr, "kiv-testserver: no content folder at %s\n", content_dir_.c_str());
    return false;
  }
  return true;
}

void FilesService::provide(const std::string& name, std::string bytes) {
  if (content_dir_.empty()) content_.provide(name, std::move(bytes));
}

bool FilesService::take(Steer& s) {
  if (s.times == 0) return false;
  if (s.times > 0) --s.times;
  return true;
}

std::string FilesService::status(const std::optional<std::string>& place_files) const {
  if (place_files && (place_files->empty() || content_.find(*place_files))) return *place_files;
  return content_.version();
}

FilesService::Answer FilesService::files(std::string_view request_body) {
  json j = json::parse(request_body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("f") || !j["f"].is_array() ||
      j["f"].size() > kMostEntries)
    return text(400, "bad request");
  struct Want {
    std::string key;
    std::uint64_t offset;
  };
  std::vector<Want> wants;
  for (const auto& e : j["f"]) {
    if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_number_integer() ||
        e[1].get<long long>() < 0)
      return text(400, "bad entry");
    wants.push_back({e[0].get<std::string>(), e[1].get<std::uint64_t>()});
  }

  // What each entry gets is settled under the lock; the answer is built outside it.
  enum class Act { serve, gone, later, wait, flip, claim, bomb, reason };
  std::vector<std::pair<Act, std::string>> acts;
  Answer a;
  {
    std::lock_guard lock(steer_mutex_);
    ++requests_;
    entries_ += static_cast<std::int64_t>(wants.size());
    out_line("files " + std::to_string(wants.size()));
    for (const auto& w : wants) ++asked_[w.key];
    if (take(fail_)) return text(fail_status_, "failing on purpose");
    if (take(stall_)) a.stall_ms = stall_ms_;
    if (cut_.times != 0 && cut_skip_ > 0) {
      --cut_skip_;  // this one goes whole
    } else if (take(cut_)) {
      a.cut_at = cut_at_;
      a.cut_ms = cut_ms_;
    }
    if (take(tail_)) a.tail = tail_bytes_;
    for (const auto& w : wants) {
      if (auto g = gone_.find(w.key); g != gone_.end())
        acts.emplace_back(Act::gone, g->second.why);
      else if (auto l = later_.find(w.key); l != later_.end() && take(l->second))
        acts.emplace_back(Act::later, l->second.why);
      else if (auto n = wait_.find(w.key); n != wait_.end() && take(n->second))
        acts.emplace_back(Act::wait, "");
      else if (auto x = flip_.find(w.key); x != flip_.end() && take(x->second))
        acts.emplace_back(Act::flip, "");
      else if (auto c = claim_.find(w.key); c != claim_.end() && take(c->second.steer))
        acts.emplace_back(Act::claim, "");
      else if (auto b = bomb_.find(w.key); b != bomb_.end() && take(b->second.steer))
        acts.emplace_back(Act::bomb, "");
      else if (auto r = reason_.find(w.key); r != reason_.end() && take(r->second.first))
        acts.emplace_back(Act::reason, "");
      else
        acts.emplace_back(Act::serve, "");
    }
  }
  for (std::size_t i = 0; i < wants.size(); ++i) {
    const auto& w = wants[i];
    const auto& [act, why] = acts[i];
    if (act == Act::gone || act == Act::later) {
      record(a.body, act == Act::gone ? 2 : 3, why, 0, w.key, 0);
      continue;
    }
    if (act == Act::wait) {
      record(a.body, 4, {}, 0, w.key, 0);
      continue;
    }
    if (act == Act::claim || act == Act::bomb || act == Act::reason) {
      // Settled under the lock above; the steer's numbers do not change while it is in use.
      std::lock_guard lock(steer_mutex_);
      auto c_at = claim_.find(w.key);
      auto b_at = bomb_.find(w.key);
      auto r_at = reason_.find(w.key);
      if ((act == Act::claim && c_at == claim_.end()) || (act == Act::bomb && b_at == bomb_.end()) ||
          (act == Act::reason && r_at == reason_.end())) {
        record(a.body, 3, "reset meanwhile", 0, w.key, 0);  // a reset came in between
      } else if (act == Act::claim) {
        const Claim& c = c_at->second;
        const std::uint32_t from = w.offset <= c.total ? static_cast<std::uint32_t>(w.offset) : 0;
        a.body.push_back(0);
        put32(a.body, c.total);
        put32(a.body, c.total);
        for (std::size_t i = 0; i < 16; ++i) a.body.push_back(static_cast<char>(i));
        put32(a.body, from);
        a.body.append(std::min<std::uint32_t>(c.pad, c.total - from), 'x');
      } else if (act == Act::bomb) {
        const Bomb& b = b_at->second;
        record(a.body, 1, b.frame, b.raw, w.key, 0);
      } else {
        record(a.body, 3, std::string(r_at->second.second, 'r'), 0, w.key, 0);
      }
      continue;
    }
    auto f = content_.find(w.key);
    if (!f) {
      record(a.body, 2, "no such file", 0, w.key, 0);
      continue;
    }
    bool packed = !f->packed.empty();
    const std::string& stream = packed ? f->packed : f->bytes;
    auto from = static_cast<std::uint32_t>(w.offset <= stream.size() ? w.offset : 0);
    std::size_t at = a.body.size();
    record(a.body, packed ? 1 : 0, stream, static_cast<std::uint32_t>(f->bytes.size()), f->id, from);
    if (act == Act::flip && a.body.size() > at + 29) a.body.back() = static_cast<char>(a.body.back() ^ 0x5a);
  }
  std::lock_guard lock(steer_mutex_);
  bytes_ += static_cast<std::int64_t>(a.body.size());
  return a;
}

FilesService::Answer FilesService::command(std::string_view cmd,
                                           const std::map<std::string, std::string>& q) {
  std::lock_guard lock(steer_mutex_);
  int times = static_cast<int>(query_int(q, "times", 1));
  std::string key = query_text(q, "key", "");
  std::string why = query_text(q, "why", "");
  if (cmd == "fail") {
    fail_status_ = static_cast<int>(std::clamp<long long>(query_int(q, "status", 503), 100, 599));
    fail_ = {times, ""};
  } else if (cmd == "stall") {
    stall_ms_ = static_cast<int>(std::clamp<long long>(query_int(q, "ms", 1000), 0, kMaxStallMs));
    stall_ = {times, ""};
  } else if (cmd == "cut") {
    cut_at_ = std::max<long long>(query_int(q, "at", 0), 0);
    cut_ms_ = static_cast<int>(std::clamp<long long>(query_int(q, "ms", 0), 0, kMaxStallMs));
    cut_ = {times, ""};
    cut_skip_ = static_cast<int>(std::max<long long>(query_int(q, "skip", 0), 0));
  } else if (cmd == "tail") {
    tail_bytes_ =
        static_cast<std::uint64_t>(std::clamp<long long>(query_int(q, "bytes", 1 << 20), 1, kMostTail));
    tail_ = {times, ""};
  } else if (cmd == "gone" && !key.empty()) {
    gone_[key] = {-1, why.empty() ? "gone for good" : why};
  } else if (cmd == "later" && !key.empty()) {
    later_[key] = {times, why.empty() ? "busy, later" : why};
  } else if (cmd == "wait" && !key.empty()) {
    wait_[key] = {times, ""};
  } else if (cmd == "flip" && !key.empty()) {
    flip_[key] = {times, ""};
  } else if (cmd == "claim" && !key.empty()) {
    claim_[key] = {
        {times, ""},
        static_cast<std::uint32_t>(std::clamp<long long>(query_int(q, "total", 1ll << 30), 0, 0xffffffffll)),
        static_cast<std::uint32_t>(std::clamp<long long>(query_int(q, "pad", 0), 0, kMostPad))};
  } else if (cmd == "bomb" && !key.empty()) {
    auto raw =
        static_cast<std::uint32_t>(std::clamp<long long>(query_int(q, "raw", 1ll << 30), 1, kMostBomb));
    std::string frame = zero_frame(raw);
    if (frame.empty()) return text(500, "cannot make the frame");
    bomb_[key] = {{times, ""}, raw, std::move(frame)};
  } else if (cmd == "reason" && !key.empty()) {
    reason_[key] = {
        {times, ""},
        static_cast<std::uint32_t>(std::clamp<long long>(query_int(q, "bytes", 1000), 0, kMostPad))};
  } else if (cmd == "rescan") {
    if (!content_.scan(content_dir_)) return text(500, "cannot read the content folder");
  } else if (cmd == "reset") {
    fail_ = stall_ = cut_ = tail_ = {};
    gone_.clear();
    later_.clear();
    wait_.clear();
    flip_.clear();
    claim_.clear();
    bomb_.clear();
    reason_.clear();
  } else if (cmd == "count") {
    Answer a;
    a.type = "application/json";
    a.body = json{{"requests", requests_}, {"entries", entries_}, {"bytes", bytes_}}.dump();
    return a;
  } else if (cmd == "asked") {
    Answer a;
    a.type = "application/json";
    auto n = asked_.find(key);
    a.body = json{{"times", n == asked_.end() ? 0 : n->second}}.dump();
    return a;
  } else if (cmd == "blob") {
    Answer a;
    a.body.assign(static_cast<std::size_t>(std::clamp<long long>(query_int(q, "bytes", 0), 0, 256ll << 20)),
                  'b');
    return a;
  } else {
    return text(404, "no such command");
  }
  return text(200, "ok");
}

}  // namespace kiv::testserver
