// The library's entry: the client's library loader looks this symbol up and calls it to install
// the VM class. Only development builds make this library, and nothing installs or ships it.
#include <memory>

#include "native/kiv_vm.h"
#include "support/vm_library/stand_in_model.h"

extern "C" __attribute__((visibility("default"))) bool kiv_vm_entry(kiv::KivVm::Class* c) {
  if (!c) return false;
  c->can = kiv::StandInModel::CAN;
  c->make = [] { return std::unique_ptr<kiv::KivVm>(std::make_unique<kiv::StandInModel>()); };
  return true;
}
