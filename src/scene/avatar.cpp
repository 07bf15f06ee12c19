#include "scene/avatar.h"

namespace kiv {

void Avatar::setup(int id, std::string name, bool is_own) {
  player = id;
  title = std::move(name);
  own = is_own;
}

void Avatar::update(const EntityState& state, double) {
  set_transform({Basis::from_quat(state.rotation()), state.position()});
}

void Avatar::show_body(bool on, bool) { set_visible(on); }

}  // namespace kiv
