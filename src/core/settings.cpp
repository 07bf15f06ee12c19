#include "core/settings.h"

namespace kiv {

Main* Settings::host = nullptr;

void Settings::open(Main* main) { host = main; }

}  // namespace kiv
