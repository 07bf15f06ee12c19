/*
 * Finds the pinned lane library, proves its digest, loads it and hands a running lane to the game
 * as a child node. `open` leads the way: it tests the session, takes secret and authority from the
 * welcome, asks `library` for a path, calls `load` while no lane class is installed yet, and
 * starts a peer towards the socket's host. ORIGIN, URL and the Where record are process-wide
 * state; `offers` refuses while URL is empty and `open` while ORIGIN is, until `configure` or a
 * direct write fills them.
 */
#include "pilot.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "main_node.h"
#include "native/kiv_quic.h"
#include "native/library_files.h"
#include "platform/config_file.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "platform/web_socket.h"
#include "quic_receiver.h"

namespace kiv {

namespace fs = std::filesystem;
using library_files::env;
using library_files::lower;
using library_files::real;
using nlohmann::json;

std::string Pilot::ORIGIN;
std::string Pilot::URL;

namespace {

// The whole file behind an open descriptor, or nothing.
std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A failed read drops what was gathered so far, so a caller never hashes part of a file as if
    // it were the whole.
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Opens a file that is a plain file, not through a link.
int open_plain(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st {};
  // The type is asked of the open descriptor, not of the path, so the answer is about the very
  // file that will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string pin_of(const Pilot::Pins& pins, std::string_view os) {
  // An unlisted system gives an empty pin, which `library` turns into an empty path.
  auto it = pins.find(os);
  return it == pins.end() ? std::string() : it->second;
}

}  // namespace

std::string_view Pilot::LIBRARIES(std::string_view os) {
  if (os == "Windows") return "kiv_quic.dll";
  if (os == "macOS") return "libkiv_quic.dylib";
  if (os == "Linux") return "libkiv_quic.so";
  return {};
}

void Pilot::configure(const ConfigFile* settings) {
  // Without the settings the values stay as they were: empty in a build that names none.
  if (!settings) return;
  ORIGIN = settings->get("lane", "origin", ORIGIN);
  // `find` gives the index of the colon: for the scheme "https" that is 5, and the host starts at
  // 8. An origin without "://" is taken whole as the host.
  std::size_t scheme = ORIGIN.find("://");
  std::string host = scheme == std::string::npos ? ORIGIN : ORIGIN.substr(scheme + 3);
  // ORIGIN has to be read before this, because the fallback URL is built from its host. With an
  // empty origin the fallback is the present URL.
  URL = settings->get("lane", "url", ORIGIN.empty() ? URL : "wss://" + host + "/ws");
}

Pilot::Where& Pilot::where() {
  // The lambda runs once, at the first call, so later changes to the environment go unseen. The
  // reference returned is writable, and what is written there holds for later calls.
  static Where w = [] {
    Where out;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) out.app = exe.parent_path();
    out.core = env("KIV_CORE");
    out.motion = env("KIV_MOTION");
    return out;
  }();
  return w;
}

std::string Pilot::library(const Where& where, const Pins& pins) {
  std::string pin = pin_of(pins, where.os);
  std::string_view name = LIBRARIES(where.os);
  // The tests run from cheap to costly: plain text first, then paths, and reading and hashing the
  // file last.
  if (pin.empty() || name.empty()) return {};
  if (where.core.empty() || where.core.find("://") != std::string::npos) return {};
  fs::path core(where.core);
  if (!core.is_absolute() || !core.has_filename()) return {};
  // Both sides go through `real`, and an empty result from either refuses, so two failed lookups
  // cannot pass as equal folders.
  fs::path file = real(core.parent_path() / name);
  fs::path app = real(where.app);
  // Only the application's own folder: nothing outside the installation places code here.
  if (file.empty() || app.empty() || file.parent_path() != app) return {};
  if (pin.size() != 64) return {};
  int fd = open_plain(file.string());
  if (fd < 0) return {};
  auto bytes = read_all(fd);
  ::close(fd);
  if (!bytes || Crypto::sha256_hex(*bytes) != lower(pin)) return {};
  return file.string();
}

std::string Pilot::library() { return library(where(), HASHES); }

// Nothing is kept between calls: unless KIV_MOTION rules the lane out, the search and the hashing
// run again each time.
bool Pilot::available() { return where().motion != "wss" && !library().empty(); }

// The exact comparison of the URL comes first, which spares other sessions the hashing in
// `available`.
bool Pilot::offers(std::string_view url) { return !URL.empty() && url == URL && available(); }

std::string Pilot::descriptor(std::string_view os, const std::string& library) {
  // The library pair needs its double braces: nlohmann turns a list of pairs that start with a
  // string into an object.
  json d = {{"configuration", {{"entry", KivQuic::ENTRY}, {"lowest", KivQuic::LOWEST}}},
            {"libraries", {{lower(os), library}}}};
  return d.dump(2) + "\n";
}

bool Pilot::verify(std::string_view text, std::string_view os, const std::string& library) {
  auto d = json_in::parse(text);
  // Parsed members are compared, so spacing and key order do not matter, while the size tests here
  // and below refuse any additional member.
  if (!d || !d->is_object() || d->size() != 2) return false;
  auto is_text = [](const json& o, const char* key, std::string_view want) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() && it->get<std::string>() == want;
  };
  auto conf = d->find("configuration");
  if (conf == d->end() || !conf->is_object() || conf->size() != 2 ||
      !is_text(*conf, "entry", KivQuic::ENTRY) || !is_text(*conf, "lowest", KivQuic::LOWEST))
    return false;
  auto libs = d->find("libraries");
  return libs != d->end() && libs->is_object() && libs->size() == 1 &&
         is_text(*libs, lower(os).c_str(), library);
}

namespace {

// Loads the library that a verified descriptor names, from the bytes whose digest matches.
bool load_pinned(std::string_view os, const std::string& library, const Pilot::Pins& pins,
                 std::string& error) {
  // `library` closed the file it checked, so the path is opened and hashed again here, and this
  // descriptor stays open until the load is done.
  int fd = open_plain(library);
  if (fd < 0) {
    error = "cannot open " + library;
    return false;
  }
  auto bytes = read_all(fd);
  if (!bytes || Crypto::sha256_hex(*bytes) != lower(pin_of(pins, os))) {
    ::close(fd);
    error = library + " does not match its pin";
    return false;
  }
  // Through the descriptor already read, so the file cannot be swapped after the check.
  std::string through = "/proc/self/fd/" + std::to_string(fd);
  // RTLD_NOW resolves the symbols during the load, so a missing one fails here and not at a later
  // call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
  void* handle = dlopen(through.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (!handle) {
    const char* why = dlerror();
    error = why ? why : "cannot load " + library;
    return false;
  }
  using Entry = bool (*)(KivQuic::Class*);
  auto entry = reinterpret_cast<Entry>(dlsym(handle, KivQuic::ENTRY));
  KivQuic::Class c;
  // The order matters: the entry is called only when it was found, and `make` is looked at only
  // after the entry has answered true.
  if (!entry || !entry(&c) || !c.make) {
    error = library + " offers no lane";
    dlclose(handle);
    return false;
  }
  KivQuic::install(std::move(c));  // the library stays loaded for the process's life
  return KivQuic::available();
}

}  // namespace

bool Pilot::create_private(const fs::path& path, std::string_view text) {
  // A new file of our own: an existing one (or a link in its place) is never written through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write counts as a failure, as on a full disk.
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // `close` stands on the left so that it runs even when the write failed.
  written = ::close(fd) == 0 && written;
  if (!written) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  return written;
}

bool Pilot::load(const fs::path& folder, std::string_view os, const std::string& library, const Pins& pins,
                 std::string& error) {
  // The process id in the name keeps two processes that share the folder apart.
  fs::path file = folder / ("kiv_quic_" + std::to_string(::getpid()) + ".kivext");
  if (!create_private(file, descriptor(os, library))) {
    error = "cannot create " + file.string();
    return false;
  }
  bool ok = false;
  if (auto back = Files::read(file); !back || !verify(*back, os, library)) {
    error = "the lane descriptor " + file.string() + " does not name " + library;
  } else {
    ok = load_pinned(os, library, pins, error);
  }
  std::error_code ec;
  fs::remove(file, ec);
  return ok;
}

bool Pilot::lane_values(const json& welcome, std::string& secret, std::string& ca) {
  // A welcome that is not an object finds neither key and is refused like one that lacks them.
  auto q = welcome.find("quic");
  auto c = welcome.find("quic_ca");
  if (q == welcome.end() || !q->is_string() || c == welcome.end() || !c->is_string()) return false;
  const std::string& hex = q->get_ref<const std::string&>();
  const std::string& pem = c->get_ref<const std::string&>();
  if (hex.size() != 64 || pem.empty() || pem.size() > 4096) return false;
  auto digit = [](char ch) {
    // Capital letters give -1 and so refuse the whole secret.
    return ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
  };
  secret.assign(32, '\0');
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // Two digits make one byte: "a7" gives 10 << 4 | 7 = 167. After a bad digit `secret` is left
    // partly filled, so it counts only when the method returns true.
    secret[i] = static_cast<char>(hi << 4 | lo);
  }
  ca = pem;
  return true;
}

bool Pilot::open(Main& game, const json& welcome) {
  // 1. A live session with binary motion, a hello that offered the lane, the configured origin.
  if (!game.live || !game.ws || game.ws->state() != WebSocket::State::open || !game.binary_motion ||
      !game.motion_caps.contains("quic"))
    return false;
  auto server = game.opt.find("server");
  if (ORIGIN.empty() || server == game.opt.end() || server->second != ORIGIN) return false;
  // 2. The welcome's secret and authority.
  std::string secret, ca;
  if (!lane_values(welcome, secret, ca)) return false;
  // 3 to 5. A pinned library whose class offers both calls.
  std::string lib = library();
  if (lib.empty()) return false;
  // An installed class serves later sockets as well, yet the search above must succeed for each of
  // them.
  if (!KivQuic::available()) {
    std::string error;
    if (!load(Files::user_dir(), where().os, lib, HASHES, error)) {
      log::warning("LANE " + error);
      return false;
    }
  }
  if (!KivQuic::has("start_public") || !KivQuic::has("packet")) return false;
  // 6. Towards the host the socket is connected to.
  auto peer = KivQuic::make();
  auto bytes = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  if (!peer || !peer->start_public(bytes(secret), bytes(ca), game.ws->peer())) return false;
  // 7. A lane of an earlier socket makes way.
  if (Node* old = game.find(QuicReceiver::NAME)) {
    old->set_name(std::string(QuicReceiver::NAME) + " (ended)");
    old->queue_free();
  }
  // The receiver takes over the peer and the game takes over the receiver; the game and its socket
  // are merely lent as plain pointers.
  game.add_child(std::make_unique<QuicReceiver>(std::move(peer), game.dev, &game, game.ws.get()));
  log::print("LANE opened towards " + game.ws->peer());
  return true;
}

}  // namespace kiv
