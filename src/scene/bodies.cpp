#include "scene/bodies.h"

namespace kiv {

nlohmann::json Bodies::map_head;
std::string Bodies::map_rows;
bool Bodies::answers = false;
Bodies* Bodies::it = nullptr;

void Bodies::sit(Ent&, double) {}

std::vector<double> Bodies::ray(Vec3, Vec3) { return {}; }

}  // namespace kiv
