#include "platform/gl_backend_runs.h"

#include <algorithm>
#include <bit>
#include <string>

namespace kiv {
namespace {

bool attribute_type(const ShaderUniform& u) {
  switch (u.type) {
    case ValueType::float_:
      return u.glsl_type == "float";
    case ValueType::vec2:
      return u.glsl_type == "vec2";
    case ValueType::vec3:
      return u.glsl_type == "vec3";
    case ValueType::vec4:
      return u.glsl_type == "vec4";
    default:
      return false;
  }
}

// An item that could share an instanced call at all: one plain instance of a mesh.
bool plain(const DrawItem& d) {
  return d.instance && d.mesh && d.material && d.shader && !d.batch && d.instances == 1;
}

}  // namespace

bool GlInstanceRuns::carries(const ShaderInfo& info) {
  int n = 0;
  for (const ShaderUniform& u : info.uniforms) {
    if (u.scope != UniformScope::instance) continue;
    if (!attribute_type(u) || ++n > kSlots) return false;
  }
  return true;
}

std::vector<int> GlInstanceRuns::slots(const ShaderInfo& info) {
  std::vector<int> out;
  if (!carries(info)) return out;
  for (std::size_t i = 0; i < info.uniforms.size(); ++i)
    if (info.uniforms[i].scope == UniformScope::instance) out.push_back(static_cast<int>(i));
  return out;
}

bool GlInstanceRuns::mergeable(const ShaderInfo& info, const MaterialRecord& material) {
  // A stencil lets the first item drawn over a pixel keep it; without depth writes or tests, or
  // with blending, the later item wins: the order shows.
  if (material.stencil != 0 || info.kind != ShaderKind::spatial || info.transparent()) return false;
  if (info.has_mode("depth_draw_never") || info.has_mode("depth_test_disabled")) return false;
  if (!carries(info)) return false;
  // Drawn alone an item is instance 0; in a run it would not be.
  for (const std::string* text : {&info.vertex_body, &info.fragment_body, &info.declarations})
    if (text->find("INSTANCE_ID") != std::string::npos) return false;
  return true;
}

void GlInstanceRuns::form(std::vector<const DrawItem*>& items, std::vector<Run>& runs, bool merge) {
  runs.clear();
  const std::size_t n = items.size();
  // Whether the latest shader and material seen may merge: blended items, each a run of its own,
  // come many of one material in a row.
  const ShaderRecord* seen_shader = nullptr;
  const MaterialRecord* seen_material = nullptr;
  bool seen_merges = false;
  auto merges = [&](const DrawItem& d) {
    if (d.shader != seen_shader || d.material != seen_material) {
      seen_shader = d.shader;
      seen_material = d.material;
      seen_merges = mergeable(d.shader->info, *d.material);
    }
    return seen_merges;
  };
  std::size_t i = 0;
  while (i < n) {
    const DrawItem& d = *items[i];
    if (!merge || !plain(d) || !merges(d)) {
      runs.push_back({static_cast<std::uint32_t>(i), 1});
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < n && items[j]->shader == d.shader && items[j]->material == d.material && plain(*items[j])) ++j;
    if (j - i == 1)
      runs.push_back({static_cast<std::uint32_t>(i), 1});
    else
      gather(items, i, j, runs);
    i = j;
  }
}

// Gathers items[begin, end), all of one shader and material, by mesh and level of detail, in the
// order each mesh first appears.
void GlInstanceRuns::gather(std::vector<const DrawItem*>& items, std::size_t begin, std::size_t end,
                            std::vector<Run>& runs) {
  const std::size_t n = end - begin;
  const std::size_t cap = std::bit_ceil(std::max<std::size_t>(16, n * 2));
  const std::size_t mask = cap - 1;
  table_.assign(cap, -1);
  next_.assign(n, -1);
  groups_.clear();
  for (std::size_t k = 0; k < n; ++k) {
    const DrawItem& d = *items[begin + k];
    const auto bits = reinterpret_cast<std::uintptr_t>(d.mesh);
    std::size_t h =
        static_cast<std::size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull + static_cast<unsigned>(d.lod)) & mask;
    while (table_[h] >= 0) {
      const Group& g = groups_[static_cast<std::size_t>(table_[h])];
      if (g.mesh == d.mesh && g.lod == d.lod) break;
      h = (h + 1) & mask;
    }
    const int at = static_cast<int>(k);
    if (table_[h] < 0) {
      table_[h] = static_cast<int>(groups_.size());
      groups_.push_back({d.mesh, d.lod, at, at, 1});
      continue;
    }
    Group& g = groups_[static_cast<std::size_t>(table_[h])];
    next_[static_cast<std::size_t>(g.tail)] = at;
    g.tail = at;
    ++g.count;
  }
  out_.clear();
  for (const Group& g : groups_) {
    runs.push_back({static_cast<std::uint32_t>(begin + out_.size()), g.count});
    for (int k = g.head; k >= 0; k = next_[static_cast<std::size_t>(k)])
      out_.push_back(items[begin + static_cast<std::size_t>(k)]);
  }
  std::copy(out_.begin(), out_.end(), items.begin() + static_cast<std::ptrdiff_t>(begin));
}

}  // namespace kiv
