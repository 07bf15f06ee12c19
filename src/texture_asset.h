#pragma once
// A texture of the render world as the content cache keeps it, with the metadata of its image.
// The last holder frees the render world's texture (on the main thread: the cache and its sweep
// live there). Packing later replaces the content under the same id, so every holder sees it.
#include "platform/render_server.h"

namespace kiv {

struct TextureAsset {
  TextureAsset(RenderServer* server, TextureId texture)
      : rs(server), id(texture), serial(server ? server->serial() : 0) {}
  // A cache emptied after the renderer has gone (at exit) has nothing left to free.
  ~TextureAsset() {
    if (rs && id != TextureId::none && RenderServer::alive(rs, serial)) rs->texture_free(id);
  }
  TextureAsset(const TextureAsset&) = delete;
  TextureAsset& operator=(const TextureAsset&) = delete;

  RenderServer* rs;
  TextureId id;
  std::uint64_t serial;
  bool solid = false;  // the source had no alpha at all
  float mid = 0;       // a material layer's mean brightness; 0 when not set
};

}  // namespace kiv
