#include "fkeys.h"

namespace kiv {

void FKeys::process(double) {
  // Whatever was added after it, the filter moves back to the end so it sees keys last.
  if (Node* p = parent(); p && p->child(p->child_count() - 1) != this) p->move_child(this, p->child_count());
}

}  // namespace kiv
