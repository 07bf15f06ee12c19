/*
 * Formats one report message as a line of text, putting a default where a field is absent or of
 * the wrong type.
 */
#include "player_reports.h"

#include "output.h"

namespace kiv::testserver {

std::string report_line(const nlohmann::json& m) {
  auto text_of = [&](const char* key) {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string whom = "game";
  if (auto it = m.find("whom"); it != m.end())
    whom = it->is_number_integer() ? std::to_string(it->get<long long>()) : "?";
  const std::string text = text_of("text");
  std::size_t chars = 0;
  // Counts the bytes that start a UTF-8 character: "é" is C3 A9, and only C3 counts.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return "report why=" + printable(text_of("why")) + " whom=" + whom + " chars=" + std::to_string(chars) +
         " text=" + printable(text);
}

}  // namespace kiv::testserver
