#include "native/kiv_vm.h"

namespace kiv {

bool KivVm::available() { return false; }

std::string KivVm::absent_reason() { return "The built-in script engine is not part of this build."; }

bool KivVm::has(std::string_view) { return false; }

std::string KivVm::wire_names(std::string_view) { return {}; }

nlohmann::json KivVm::peek_bin(std::span<const std::uint8_t>, int, bool) { return nullptr; }

std::string KivVm::mistake() { return absent_reason(); }

}  // namespace kiv
