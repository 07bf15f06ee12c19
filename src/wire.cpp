/*
 * Negotiates the binary data-model wire and opens its incoming frames. A session runs `caps` for
 * the hello, then `welcome` for the server's answer, then `take` for each frame and `took` for the
 * timings. The outcome is kept in static flags, so one negotiation holds for the whole process
 * until the next hello.
 */
#include "wire.h"

#include <cstdlib>
#include <string_view>

#include "main_node.h"
#include "native/kiv_vm.h"
#include "place/game_vm.h"
#include "place/vm_library.h"
#include "scene/tree_.h"

namespace kiv {

bool Wire::on = false;
bool Wire::up = false;
bool Wire::offered = false;
std::string Wire::names;
nlohmann::json Wire::first;

namespace {

// Both tables are indexed by the frame's call byte, so their order is part of the wire format.
constexpr const char* KINDS[Wire::CALLS] = {"dm", "rm", "rf", "rr", "an"};
constexpr const char* CALL_NAMES[Wire::CALLS] = {"apply", "remote", "invoke", "returned", "tracks"};

}  // namespace

bool Wire::valid(std::span<const std::uint8_t> frame) {
  return frame.size() >= 3 && frame[0] == FRAME && frame[1] < CALLS;
}

std::string_view Wire::kind_of(std::uint8_t call) { return call < CALLS ? KINDS[call] : ""; }

std::string_view Wire::call_of(std::uint8_t call) { return call < CALLS ? CALL_NAMES[call] : ""; }

nlohmann::json Wire::caps(const Main& main) {
  // Cleared ahead of the early returns, so a hello without an offer also ends what an earlier
  // session had agreed.
  offered = on = up = false;
  const char* env = std::getenv("KIV_DM");
  if (env && (std::string_view(env) == "json" || std::string_view(env) == "0"))
    return nlohmann::json::object();
  if (main.bridged() || !main.vm || main.vm->mode != "core" || !GameVm::vm_ready() || !KivVm::has("run_bin"))
    return nlohmann::json::object();
  // An empty result is not kept as final: the next hello tries again.
  if (names.empty()) {
    auto classes = VmLibrary::classes(VmLibrary::here());
    if (auto vm = KivVm::make()) names = vm->wire_names(classes ? *classes : std::string());
  }
  offered = true;
  first = nullptr;
  nlohmann::json offer = {{"dm", 1}, {"dmn", names}};
  if (KivVm::has("flush_bin")) offer["rmu"] = 1;
  return offer;
}

void Wire::welcome(const nlohmann::json& m) {
  // Only an integer 1 accepts; `true` and 1.0 do not.
  auto is_one = [&](const char* key) {
    auto it = m.find(key);
    return it != m.end() && it->is_number_integer() && it->get<int>() == 1;
  };
  on = offered && is_one("dm");
  up = on && is_one("rmu") && KivVm::has("flush_bin");
}

nlohmann::json Wire::take(Main& main, std::span<const std::uint8_t> bytes) {
  if (!valid(bytes) || !main.vm) return nlohmann::json::object();
  GameVm& host = *main.vm;
  // The VM is started on demand and tested again, since starting may leave none.
  if (!host.vm) host.begin();
  if (!host.vm || !host.vm->can(KivVm::PEEK_BIN)) return nlohmann::json::object();
  int call = bytes[1];
  nlohmann::json msg = {
      {"t", KINDS[call]},
      {"bin", nlohmann::json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))},
      {"call", CALL_NAMES[call]}};
  // Only "apply" is decoded here, from byte 2, just behind the envelope. The other calls carry
  // their bytes on in `bin`.
  if (call == 0) {
    nlohmann::json ops = host.vm->peek_bin(bytes, 2, !(main.dm && main.dm->mapped));
    if (!ops.is_array()) {
      host.log_("error", "wire: " + host.vm->mistake());
      return nlohmann::json::object();
    }
    msg["ops"] = std::move(ops);
  }
  return msg;
}

void Wire::took(std::size_t bytes, double t0, double t1, double t2) {
  // Later calls change nothing until an offer resets `first`. Times 10, 12 and 15 give parse 2 and
  // tree 3.
  if (!first.is_null()) return;
  first = {{"bytes", bytes}, {"binary", on}, {"parse", t1 - t0}, {"tree", t2 - t1}};
}

}  // namespace kiv
