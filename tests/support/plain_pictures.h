#pragma once
// For one fixture's life, the part materials fetch no pictures: library materials show their
// tint and picture finishes their white default picture, until a test sets one itself.
#include <functional>
#include <memory>
#include <string>

#include "scene/part_looks.h"

namespace kiv::test {

class PlainPictures {
 public:
  PlainPictures() {
    PartLooks::pictures = nullptr;
    PartLooks::textures = nullptr;
  }
  ~PlainPictures() {
    PartLooks::pictures = pictures_;
    PartLooks::textures = textures_;
  }
  PlainPictures(const PlainPictures&) = delete;
  PlainPictures& operator=(const PlainPictures&) = delete;

 private:
  decltype(PartLooks::pictures) pictures_ = PartLooks::pictures;
  decltype(PartLooks::textures) textures_ = PartLooks::textures;
};

}  // namespace kiv::test
