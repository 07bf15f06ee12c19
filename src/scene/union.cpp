/*
 * Finds a union's asset id in its properties, then fetches and decodes that mesh file and turns
 * the colour packed in each vertex's U into a vertex colour before the mesh goes to the render
 * server. Requests for the same file meet at one cache key. Painting is a separate step on a
 * part's material and leaves materials that are not stock alone.
 */
#include "scene/union.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "asset_mesh.h"
#include "assets.h"
#include "mesh_decoder.h"
#include "platform/engine.h"
#include "platform/render_server.h"
#include "scene/part_looks.h"
#include "scene/part_mesh.h"
#include "scene/part_rules.h"

namespace kiv {

using json = nlohmann::json;

std::string Union::file(const json& props) {
  auto digits = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  const json* content = prop(props, "Content");
  std::string n = content ? prop_number(content) : prop_number(prop(props, "AssetId"));
  return digits(n) ? "u" + n : std::string();
}

Float4 Union::colour_of(float u) {
  double whole = std::isfinite(u) ? std::floor(double(u)) : 0.0;
  whole = std::clamp(whole, 0.0, double(0xFFFFFF));
  // A float holds whole numbers up to 0xFFFFFF exactly. U = 16744448 is 0xFF8000, which gives red
  // 1, green 128/255 and blue 0.
  const auto rgb = static_cast<std::uint32_t>(whole);
  return {float((rgb >> 16) & 255) / 255.0f, float((rgb >> 8) & 255) / 255.0f, float(rgb & 255) / 255.0f, 1.0f};
}

void Union::recolour(MeshArrays& a) {
  a.colours.resize(a.positions.size());
  for (std::size_t i = 0; i < a.positions.size(); ++i)
    a.colours[i] = i < a.uvs.size() ? colour_of(a.uvs[i].x) : Float4{1, 1, 1, 1};
  a.lods.clear();
}

Task<std::shared_ptr<AssetMesh>> Union::pieces(std::string name, double distance) {
  // Built first, because `name` is moved into the loader below.
  std::string key = "c" + name;
  return Assets::once<AssetMesh>(
      std::move(key),
      [name = std::move(name)](AskPtr t) -> Task<std::shared_ptr<AssetMesh>> {
        std::string bytes = co_await Assets::raw(name, t);
        RenderServer* rs = Assets::render ? Assets::render : Engine::render();
        if (bytes.size() < 8 || !rs) co_return nullptr;
        // Decoding waits for its turn, and the time spent is reported through `took` even when
        // decoding fails.
        const std::uint64_t start = co_await Assets::turn(t);
        std::optional<MeshArrays> arrays = MeshDecoder::decode(bytes);
        MeshId id{};
        if (arrays) {
          recolour(*arrays);
          id = rs->mesh_create(std::move(*arrays));
        }
        Assets::took(start);
        if (id == MeshId::none) co_return nullptr;
        co_return std::make_shared<AssetMesh>(rs, id);
      },
      distance);
}

void Union::paint(RenderServer* rs, PartMesh* mesh, float clear) {
  if (!rs || !mesh) return;
  PartLooks& looks = PartLooks::of(rs);
  if (!looks.is_stock(mesh->material())) return;
  rs->material_set_param(mesh->material(), "albedo", Float4{1, 1, 1, 1 - clear});
}

}  // namespace kiv
