#pragma once
// The developer files a game session offers to a request that carries the granted token: the
// explorer file (class order and property categories), the classes file (the classes and enums
// the session's instances use) and the map parts file (the rows of the served map: its float
// section, then its int section, as the map binary holds them).
#include <optional>
#include <string>
#include <string_view>

namespace kiv::testserver {

class Place;

// The body of a developer path, or none for a path the server does not offer or a map it cannot
// read.
std::optional<std::string> dev_file(std::string_view path, const Place& place);

}  // namespace kiv::testserver
