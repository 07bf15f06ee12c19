#pragma once
#include <string_view>

namespace kiv::build {
// Build id of this client: seven hex digits in a published build, "dev" otherwise.
std::string_view version();
// The hub address joined when neither the settings nor the command line name one.
std::string_view default_hub();
// The public releases page the update prompt opens; empty when the build names none.
std::string_view releases();
}  // namespace kiv::build
