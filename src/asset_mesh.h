#pragma once
// A mesh of the render world made from a mesh asset, as the content cache keeps it. The last
// holder frees the render world's mesh (on the main thread: the cache and its sweep live there).
#include "platform/render_server.h"

namespace kiv {

struct AssetMesh {
  AssetMesh(RenderServer* server, MeshId mesh) : rs(server), id(mesh), serial(server ? server->serial() : 0) {}
  // A cache emptied after the renderer has gone (at exit) has nothing left to free.
  ~AssetMesh() {
    if (rs && id != MeshId::none && RenderServer::alive(rs, serial)) rs->mesh_free(id);
  }
  AssetMesh(const AssetMesh&) = delete;
  AssetMesh& operator=(const AssetMesh&) = delete;

  RenderServer* rs;
  MeshId id;
  std::uint64_t serial;
  bool has_lods() const { return rs && rs->mesh_has_lods(id); }
};

}  // namespace kiv
