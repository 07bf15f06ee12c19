/*
 * Passes each zone mark on to the main, physics or network track of the recorder in the slot.
 */
#include "dev/profile_zone.h"

#include <string>

#include "dev/prof_rec.h"

namespace kiv {

void ProfileZone::mark(Op op, std::string_view code) {
  // Dereferenced untested: the inline callers check the slot first.
  ProfRec& r = *slot;
  switch (op) {
    case Op::begin:
      r.main->begin(code);
      break;
    case Op::next:
      r.main->next(code);
      break;
    case Op::end:
      r.main->end();
      break;
    case Op::close:
      r.main->close();
      break;
    case Op::physics_begin:
      r.phys->begin(code);
      break;
    case Op::physics_end:
      r.phys->end();
      break;
    case Op::network_begin:
      // A type "Chat" is recorded as "J11Chat".
      r.net->begin(std::string("J11") + std::string(code));
      break;
    case Op::network_end:
      r.net->end();
      break;
  }
}

}  // namespace kiv
