#include "phone_cells.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cell_bake.h"
#include "files_service.h"
#include "place.h"

namespace kiv::testserver {

namespace {
constexpr long long SMALL_MAP = 8000;  // parts at or below which clients build from the rows
}  // namespace

void serve_cells(Place& place, bool always, int holes) {
  if (place.read("/phone/index.json")) return;  // the place's own cells
  auto head_text = place.read("/data/world.json");
  auto bin = place.read("/data/world.bin");
  if (!head_text || !bin) return;
  auto head = nlohmann::json::parse(*head_text, nullptr, false);
  if (!head.is_object()) return;
  auto count = head.find("count");
  const bool large = count != head.end() && count->is_number_integer() && count->get<long long>() > SMALL_MAP;
  if (!always && !large) return;
  const auto began = std::chrono::steady_clock::now();
  CellBake::Baked baked = CellBake::bake(head, *bin, CellBake::SIDE, holes);
  if (baked.files.empty()) return;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  // On stderr: the first line on stdout is the listening line that starters wait for.
  std::fprintf(stderr, "phone cells: %d baked in %lld ms\n", baked.cells, static_cast<long long>(ms));
  for (auto& [name, bytes] : baked.files) {
    FilesService::shared().provide("phone/" + name, bytes);
    place.provide("/phone/" + name, std::move(bytes));
  }
}

}  // namespace kiv::testserver
