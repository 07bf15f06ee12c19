#pragma once
// gzip encoding of answer bodies.
#include <optional>
#include <string>
#include <string_view>

namespace kiv::testserver {

std::optional<std::string> gzip(std::string_view data);

// Whether an Accept-Encoding value accepts gzip (a "q=0" refuses it).
bool accepts_gzip(std::string_view accept_encoding);

}  // namespace kiv::testserver
