#include "core/fingers.h"

#include "main_node.h"
#include "phone.h"

namespace kiv {

std::unique_ptr<Fingers> Fingers::open(Main* main) {
  if (!Phone::here() && main->opt["touch"].empty()) return nullptr;
  return std::make_unique<Fingers>();
}

}  // namespace kiv
