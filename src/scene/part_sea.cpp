// The class-wide sea material of the finish cache.
#include "platform/render_server.h"
#include "scene/part_looks.h"
#include "world/wave_map.h"

namespace kiv {

// Made on the first call and kept in sea_. A later call only puts the entry back into finishes_,
// which matters when that table has been emptied in between. With no live render server nothing is
// made or stored, so a later call can still create it.
MaterialId PartLooks::sea() {
  if (sea_ != MaterialId::none) {
    finishes_["sea"] = sea_;
    return sea_;
  }
  if (!rs_ || !RenderServer::alive(rs_, serial_)) return MaterialId::none;
  sea_ = rs_->material_create(shader("sea", "sea.glsl"));
  if (sea_ == MaterialId::none) return sea_;
  sea_waves_ = rs_->texture_create(WaveMap::make());
  rs_->material_set_param(sea_, "waves", sea_waves_);
  finishes_["sea"] = sea_;
  return sea_;
}

void PartLooks::drop_sea() {
  // The entry goes only while it still holds this handle, and before the handle is freed.
  if (auto it = finishes_.find("sea"); it != finishes_.end() && it->second == sea_) finishes_.erase(it);
  if (rs_ && RenderServer::alive(rs_, serial_)) {
    if (sea_ != MaterialId::none) rs_->material_free(sea_);
    if (sea_waves_ != TextureId::none) rs_->texture_free(sea_waves_);
  }
  sea_ = MaterialId::none;
  sea_waves_ = TextureId::none;
}

void PartLooks::drop_sea(RenderServer* rs) {
  auto& all = looks_all();
  if (auto it = all.find(rs); it != all.end() && it->second) it->second->drop_sea();
}

}  // namespace kiv
