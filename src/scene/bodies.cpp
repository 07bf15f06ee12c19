#include "scene/bodies.h"

namespace kiv {

std::shared_ptr<const nlohmann::json> Bodies::map_head;
std::shared_ptr<const std::string> Bodies::map_rows;
bool Bodies::answers = false;
Bodies* Bodies::it = nullptr;

void Bodies::sit(Ent&, double) {}

std::vector<double> Bodies::ray(Vec3, Vec3) { return {}; }

}  // namespace kiv
