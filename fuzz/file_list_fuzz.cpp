// The content file list a server publishes, as the store adopts it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "file_list.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kiv::log::set_quiet(true);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = kiv::FileList::parse(text);
  if (!list) return 0;
  for (const auto& [name, e] : list->entries) {
    if (list->find(name) != &e) __builtin_trap();
    std::int64_t end = 0;
    for (const auto& p : e.parts) {
      // Parts must lie in order inside the whole file, or joining them would write past it.
      if (p.offset < end || p.offset + p.size > e.size || !kiv::FileList::is_id(p.id)) __builtin_trap();
      end = p.offset + p.size;
    }
    if (!kiv::FileList::is_id(e.id) || e.size < 0 || e.size > kiv::FileList::MOST) __builtin_trap();
  }
  return 0;
}
