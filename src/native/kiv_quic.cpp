/*
 * Holds one process-wide class record: install replaces it, while available, has and make read it.
 */
#include "native/kiv_quic.h"

#include <utility>

namespace kiv {

namespace {

KivQuic::Class& installed() {
  static KivQuic::Class c;
  return c;
}

}  // namespace

std::uint32_t KivQuic::flag_of(std::string_view call) {
  if (call == "start_public") return START_PUBLIC;
  if (call == "packet") return PACKET;
  return 0;
}

void KivQuic::install(Class c) {
  // A record without a maker offers no calls, whatever flags came with it.
  if (!c.make) c.calls = 0;
  installed() = std::move(c);
}

bool KivQuic::available() { return static_cast<bool>(installed().make); }

bool KivQuic::has(std::string_view call) {
  // An unknown name gives 0, and (calls & 0) == 0 would otherwise pass.
  std::uint32_t f = flag_of(call);
  return available() && f != 0 && (installed().calls & f) == f;
}

std::unique_ptr<KivQuic> KivQuic::make() {
  if (!available()) return nullptr;
  return installed().make();
}

}  // namespace kiv
