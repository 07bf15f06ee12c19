#pragma once
// A mesh of the render world made from a mesh asset, as the content cache keeps it. The last
// holder frees the render world's mesh (on the main thread: the cache and its sweep live there).
#include "platform/render_server.h"

namespace kiv {

struct AssetMesh {
  AssetMesh(RenderServer* server, MeshId mesh) : rs(server), id(mesh) {}
  ~AssetMesh() {
    if (rs && id != MeshId::none) rs->mesh_free(id);
  }
  AssetMesh(const AssetMesh&) = delete;
  AssetMesh& operator=(const AssetMesh&) = delete;

  RenderServer* rs;
  MeshId id;
  bool has_lods() const { return rs && rs->mesh_has_lods(id); }
};

}  // namespace kiv
