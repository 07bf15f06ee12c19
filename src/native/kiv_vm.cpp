/*
 * Keeps one process-wide record of the installed VM class and answers every class-level question
 * from it. A library fills the record through install; has and make then read it, so both give a
 * negative answer until that has happened. The remaining bodies are inert defaults that a concrete
 * VM overrides for the calls it offers.
 */
#include "native/kiv_vm.h"

#include <array>
#include <utility>

namespace kiv {

namespace {

// Built on first use, so install also works during another unit's static initialisation. No lock
// guards later writes.
KivVm::Class& installed() {
  static KivVm::Class c;
  return c;
}

// The length is explicit: an added entry needs it raised, and a length too large leaves empty
// names with flag 0.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 11> FLAGS = {{
    {"typed", KivVm::TYPED},
    {"thrift", KivVm::THRIFT},
    {"tidy", KivVm::TIDY},
    {"trim", KivVm::TRIM},
    {"physics", KivVm::PHYSICS},
    {"ray", KivVm::RAY},
    {"run_bin", KivVm::RUN_BIN},
    {"flush_bin", KivVm::FLUSH_BIN},
    {"peek_bin", KivVm::PEEK_BIN},
    {"squeeze", KivVm::SQUEEZE},
    {"gc", KivVm::GC},
}};

}  // namespace

std::uint32_t KivVm::flag_of(std::string_view method) {
  for (auto& [name, flag] : FLAGS)
    if (name == method) return flag;
  return 0;
}

void KivVm::install(Class c) {
  // Without a maker no call can be offered, so stale bits are dropped.
  if (!c.make) c.can = 0;
  installed() = std::move(c);
}

bool KivVm::available() { return static_cast<bool>(installed().make); }

std::string KivVm::absent_reason() {
  return "The built-in script engine is not part of this build: no script runtime is compiled in "
         "and no native library was loaded.";
}

bool KivVm::has(std::string_view method) {
  // For example, "tidy" gives 4, which is then tested against the installed bits.
  std::uint32_t f = flag_of(method);
  return available() && f != 0 && (installed().can & f) != 0;
}

std::unique_ptr<KivVm> KivVm::make() {
  if (!available()) return nullptr;
  return installed().make();
}

KivVm::~KivVm() = default;

KivVm::json KivVm::run_bin(std::string_view, std::span<const std::uint8_t>, int) { return nullptr; }
KivVm::json KivVm::run_json(std::string_view, std::string_view) { return nullptr; }
KivVm::json KivVm::flush_bin() { return json::object(); }
void KivVm::file(std::string_view, std::span<const std::uint8_t>) {}
void KivVm::tidy(double, double) {}
void KivVm::trim() {}
void KivVm::hide(int) {}
void KivVm::physics(const json&) {}
void KivVm::map(const std::vector<std::vector<std::uint8_t>>&) {}
void KivVm::hulls(std::span<const std::uint8_t>) {}
void KivVm::hull(std::string_view, const json&) {}
void KivVm::place(std::span<const std::uint8_t>) {}
void KivVm::hear(double, const json&) {}
// An empty array rather than null, so the result can be iterated.
KivVm::json KivVm::simulate(double, double) { return json::array(); }
std::string KivVm::states() { return {}; }
KivVm::json KivVm::ray(const json&) { return nullptr; }
int KivVm::count() { return 0; }
KivVm::json KivVm::peek_bin(std::span<const std::uint8_t>, int, bool) { return nullptr; }
std::string KivVm::wire_names(std::string_view) { return {}; }
KivVm::json KivVm::squeeze(const json&) { return nullptr; }
void KivVm::gc() {}
KivVm::json KivVm::prof(std::string_view) { return nullptr; }

}  // namespace kiv
