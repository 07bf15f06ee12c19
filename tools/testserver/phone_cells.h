#pragma once
// The prebaked cells of the served map under "/phone/" (the phone map and the desktop far field
// draw them). Baked once at start from the map the place serves, unless the place folder brings
// cells of its own. Clients read cells only for maps of more than 8000 parts, so smaller maps
// (the sample town) are baked only when `always` asks, which keeps the many small tests' start fast.
namespace kiv::testserver {

class Place;

// Call after the map is provided and before serving starts.
void serve_cells(Place& place, bool always);

}  // namespace kiv::testserver
