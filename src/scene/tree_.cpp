#include "scene/tree_.h"

#include "platform/log.h"

namespace kiv {

void Tree_::apply(const nlohmann::json& ops, bool) {
  if (!ops.is_array()) return;
  if (ops_seen == 0 && !ops.empty())
    log::print("TREE replicated instances are not drawn yet; their ops are counted");
  ops_seen += ops.size();
}

}  // namespace kiv
