#include "texture_packer.h"

#include "native/kiv_vm.h"

namespace kiv {

std::function<std::shared_ptr<TexturePacker>()> TexturePacker::stand_in;

std::shared_ptr<TexturePacker> TexturePacker::make() {
  if (stand_in) return stand_in();
  // The native VM class carries the packer. Without it, or when it offers no squeezing, there
  // is nothing to call and packing stays off for the run.
  if (!KivVm::available() || !KivVm::has("squeeze")) return nullptr;
  // No build of the native library offers a squeeze call through KivVm yet.
  return nullptr;
}

}  // namespace kiv
