#pragma once
// The ground layers' pictures: each texture file's colour or normal picture brought to one edge
// size with its mip chain, and its mean brightness, then all of a side gathered into one texture
// array whose layer k is texture index k. Pure data work, safe on any thread; the bytes come from
// the server, so a picture that does not decode becomes a blank transparent layer.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/render_types.h"

namespace kiv {

struct GroundPicture {
  std::vector<Image> levels;  // RGBA, edge × edge first, down to 1 × 1
  float mid = 0.01f;          // mean brightness in linear light, at least 0.01
  bool decoded = false;
};

class GroundPictures {
 public:
  static constexpr int EDGE = 1024;
  static constexpr int SMALL_EDGE = 512;  // phones, integrated adapters and normal pictures

  // An sRGB channel (0 … 1) in linear light.
  static float to_linear(float c);
  static int edge(bool phone, bool normals, bool igpu) { return phone || normals || igpu ? SMALL_EDGE : EDGE; }
  // One file's picture at `edge` (Lanczos when its size differs).
  static GroundPicture prepare(std::span<const std::uint8_t> bytes, int edge);
  // The texture array of one side: sRGB for colour, linear for normals.
  static TextureData array(const std::vector<GroundPicture>& pictures, bool colour);
};

}  // namespace kiv
