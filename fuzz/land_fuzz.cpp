// The terrain and sea sections of a map: the "land" and "sea" entries cut from the binary, each
// chunk's occluder and grass beds (the first bed planted), and the sea-floor grid. Input: the
// head's text, a zero byte, then the binary.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/log.h"
#include "world/grass_beds.h"
#include "world/land_cut.h"
#include "world/land_occluder.h"
#include "world/map_head.h"
#include "world/shore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kiv::log::set_quiet(true);
  std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = all.find('\0');
  std::string_view text = all.substr(0, cut);
  // A copy, so that a read past the binary's end meets the sanitiser, not the head's text.
  std::string bin(cut == std::string_view::npos ? std::string_view{} : all.substr(cut + 1));
  nlohmann::json head = nlohmann::json::parse(text, nullptr, false);
  if (head.is_discarded() || !head.is_object()) return 0;
  std::string error;
  auto h = kiv::MapHead::read(head, bin.size(), &error);
  if (!h) return 0;
  const auto land = kiv::LandCut::entries(head.value("land", nlohmann::json::array()), "land");
  const auto sea = kiv::LandCut::entries(head.value("sea", nlohmann::json::array()), "sea");
  // A few entries are enough to reach every path; more only slow the run.
  for (std::size_t k = 0; k < land.size() && k < 8; ++k) {
    std::string why;
    auto c = kiv::LandCut::cut(*h, bin, land[k], false, true, &why);
    if (!c) continue;
    (void)kiv::LandOccluder::make(c->positions, c->corners, c->normals);
    auto beds = kiv::GrassBeds::field(c->positions, c->corners, c->materials, 0);
    if (!beds.empty()) (void)kiv::GrassBeds::plant(beds.begin()->second, 1.5f, 0.35f, 7);
  }
  for (std::size_t k = 0; k < sea.size() && k < 8; ++k) {
    std::string why;
    (void)kiv::LandCut::cut(*h, bin, sea[k], true, false, &why);
  }
  if (auto g = kiv::Shore::grid(*h, bin, land, sea)) (void)kiv::Shore::image(*g);
  return 0;
}
