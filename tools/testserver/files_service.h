#pragma once
// The server's side of the batched file request. "/files" takes {"f": [[key, offset], ...]}
// (at most 100 entries; a key is a content id or a store name) and answers one record per
// entry: kind 0 (raw) or 1 (Zstandard, for files that compress well), 2 for an unknown key.
// Tests steer it through "/test/files/<command>" (GET or POST, answered "ok"):
//   fail?status=N&times=K        the next K requests answer status N (times=-1: until reset)
//   stall?ms=N&times=K           the next K requests wait N ms before the answer begins
//   cut?at=N&ms=M&times=K&skip=S after S answers that go whole (0 when not given), the next K
//                                answers stop after N body bytes, then, M ms later, the
//                                connection closes
//   tail?bytes=N&times=K         the next K answers go on after their records with N zero bytes
//                                (at most 4 GiB; each zero header reads as one more empty record),
//                                chunked, until the client goes; "tail ended after X bytes" (or
//                                "tail sent X bytes") is printed with how much of it went out
//   gone?key=K&why=TEXT          the key is refused for good (kind 2) with that text
//   later?key=K&why=TEXT&times=N the key is refused for now (kind 3), N times
//   wait?key=K&times=N           the key is not ready (kind 4), N times
//   flip?key=K&times=N           the key's record carries one wrong byte, N times
//   claim?key=K&total=N&pad=P&times=T   the key's record claims a raw stream of N bytes (at most
//                                4 GiB - 1) but carries only P bytes of it (at most 16 MiB), T times
//   bomb?key=K&raw=N&times=T     the key's record is a small Zstandard frame that claims and
//                                inflates to N zero bytes (at most 1 GiB), T times
//   reason?key=K&bytes=N&times=T the key is refused for now with a reason of N bytes (at most
//                                16 MiB), T times
//   rescan                       reads the content folder again
//   reset                        forgets every command above
//   count                        {"requests": answered /files requests, "entries": their entries,
//                                "bytes": their body bytes}
//   asked?key=K                  {"times": how many entries of the requests so far named K}
//   blob?bytes=N                 answers N bytes (at most 256 MiB) as one body, for timing a plain
//                                transfer beside the client's
// Each "/files" request also prints "files N" (N entries) on stdout.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "content.h"

namespace kiv::testserver {

class FilesService {
 public:
  // The process-wide service; `setup` must have run before requests come.
  static FilesService& shared();

  // Reads the command-line options this service owns ("--content DIR", "--gen COUNT",
  // "--gen-bytes BYTES"); false for any other option.
  bool option(std::string_view key, std::string_view value);
  // Generates the files when asked, then reads the content folder (the place folder when no
  // --content was given). False with a message on stderr when that fails.
  bool setup(const std::filesystem::path& place);
  // A file the place folder does not hold (the generated sample town), served under its store
  // name when the place folder is also the content folder. Call before `setup`.
  void provide(const std::string& name, std::string bytes);

  struct Answer {
    int status = 200;
    std::string type = "application/octet-stream";
    std::string body;
    int stall_ms = 0;          // wait before the answer begins
    std::int64_t cut_at = -1;  // stop after this many body bytes, -1 for the whole body
    int cut_ms = 0;            // then close the connection this much later
    std::uint64_t tail = 0;    // zero bytes sent after the body, 0 for none
  };
  Answer files(std::string_view request_body);
  Answer command(std::string_view command, const std::map<std::string, std::string>& query);

  // The content list's version for "/status": the place's own "files" text when that is "" or
  // names a file this server holds, else (absent, or naming something it cannot serve) this
  // server's list.
  std::string status(const std::optional<std::string>& place_files) const;

 private:
  struct Steer {
    int times = 0;
    std::string why;
  };
  static bool take(Steer& s);  // one use of a steer; false when it is used up

  Content content_;
  std::filesystem::path content_dir_;
  int gen_count_ = 0;
  std::int64_t gen_bytes_ = -1;

  std::mutex steer_mutex_;  // guards everything below
  int fail_status_ = 0;
  Steer fail_;
  int stall_ms_ = 0;
  Steer stall_;
  std::int64_t cut_at_ = -1;
  int cut_ms_ = 0;
  int cut_skip_ = 0;
  Steer cut_;
  std::uint64_t tail_bytes_ = 0;
  Steer tail_;
  std::map<std::string, Steer, std::less<>> gone_, later_, wait_, flip_;
  struct Claim {
    Steer steer;
    std::uint32_t total = 0;
    std::uint32_t pad = 0;
  };
  struct Bomb {
    Steer steer;
    std::uint32_t raw = 0;
    std::string frame;
  };
  std::map<std::string, Claim, std::less<>> claim_;
  std::map<std::string, Bomb, std::less<>> bomb_;
  std::map<std::string, std::pair<Steer, std::uint32_t>, std::less<>> reason_;
  std::map<std::string, int, std::less<>> asked_;  // key → entries that named it
  std::int64_t requests_ = 0;
  std::int64_t entries_ = 0;
  std::int64_t bytes_ = 0;
};

}  // namespace kiv::testserver
