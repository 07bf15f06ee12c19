#pragma once
// Player reports from a client ({"t": "report", "why", "text", "whom"}), printed as one line for
// tests to read: "report why=<reason> whom=<id or game> chars=<characters of text> text=<text>",
// the texts made printable (spaces become "_", at most 64 characters of each).
#include <nlohmann/json.hpp>
#include <string>

namespace kiv::testserver {

std::string report_line(const nlohmann::json& message);

}  // namespace kiv::testserver
