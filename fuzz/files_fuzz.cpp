// The batched file request's answer as a client takes it apart: the body arrives in pieces of
// any size; each whole record is taken in for its entry (joined to held bytes, unpacked,
// verified); a body that ends inside a record leaves its bytes held for resuming.
// First byte: the piece size (1 to 256); second byte: whether entries were asked for by name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files_request.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kiv::log::set_quiet(true);
  if (size < 2) return 0;
  const std::size_t piece = std::size_t{data[0]} + 1;
  const bool by_name = data[1] & 1;
  std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);

  // Held bytes as an earlier broken answer might have left them, so that resumed records join.
  std::vector<kiv::FilesRequest::Held> held(kiv::FilesRequest::MOST);
  for (std::size_t i = 0; i < held.size(); i += 2) held[i] = {std::string(i % 7, 'x'), static_cast<std::int64_t>(i)};

  kiv::FilesRequest::Reader reader;
  std::size_t taken = 0;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    reader.feed(body.substr(at, piece));
    while (auto r = reader.next()) {
      if (taken >= held.size()) return 0;  // more records than entries: the caller stops here
      const std::string asked = by_name ? std::string() : r->head.id;
      (void)kiv::FilesRequest::take_in(std::move(*r), held[taken], asked);
      ++taken;
    }
    (void)reader.current();
    (void)reader.current_payload();
    if (reader.garbled()) break;
  }
  if (auto cut = reader.cut(); cut && taken < held.size()) kiv::FilesRequest::hold(*cut, held[taken]);
  return 0;
}
