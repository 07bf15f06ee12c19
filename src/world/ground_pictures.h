#pragma once
// The ground layers' pictures: each texture file's colour or normal picture brought to one edge
// size, its mean brightness measured, and finished as every texture is (mip chain, and BC7 when
// this run packs), then all of a side gathered into one texture array whose layer k is texture
// index k. A finished picture is what the packed-texture shelf keeps, so a later build takes it
// from there without fetching or decoding its source again.
//
// Pure data work, safe on any thread. The bytes come from the server and shelf files may be torn,
// so a picture that does not decode becomes a blank transparent layer, and a picture that does not
// match the others' size or format is packed to match when it can be, else left blank.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/render_types.h"
#include "texture_cook.h"
#include "texture_image.h"

namespace kiv {

struct GroundPicture {
  TextureImage image;    // finished: edge × edge with its mip chain; `mid` holds its mean brightness
  bool decoded = false;  // from its source or the shelf, not a blank stand-in
};

class GroundPictures {
 public:
  static constexpr int EDGE = 1024;
  static constexpr int SMALL_EDGE = 512;  // phones, integrated adapters and normal pictures
  static constexpr float LEAST_MID = 0.01f;

  // An sRGB channel (0 … 1) in linear light.
  static float to_linear(float c);
  static int edge(bool phone, bool normals, bool igpu) { return phone || normals || igpu ? SMALL_EDGE : EDGE; }
  // The shelf's cooking kind of a layer picture of this edge.
  static std::string kind(int edge) { return "g" + std::to_string(edge); }
  // One file's picture at `edge` (Lanczos when its size differs), finished with `setup`; bytes
  // that do not decode give a blank transparent picture, finished the same way.
  static GroundPicture prepare(std::span<const std::uint8_t> bytes, int edge, const TextureCook::Setup& setup);
  // Whether a shelf copy can stand for a picture of this edge: square, a whole mip chain, and the
  // edge itself unless the phone profile shrinks pictures.
  static bool fits(const TextureImage& image, int edge, const TextureCook::Setup& setup);
  // The texture array of one side: sRGB for colour, linear for normals. The pictures most of them
  // share set the size and format; one that differs is packed to match when it is RGBA8 of that
  // size and the packer answers, else it becomes a blank layer and loses `decoded`.
  static TextureData array(std::vector<GroundPicture>& pictures, bool colour, const TextureCook::Setup& setup);
};

}  // namespace kiv
