#pragma once
// The prebaked cells of the served map under "/phone/" (the phone map and the desktop far field
// draw them). Baked once at start from the map the place serves, unless the place folder brings
// cells of its own. Clients read cells only for maps of more than 8000 parts, so smaller maps
// (the sample town) are baked only when `always` asks, which keeps the many small tests' start fast.
namespace kiv::testserver {

class Place;

// Call after the map is provided and before serving starts. `holes` above 0 puts some rows on a
// cut-out surface drawn from a second picture file of that many layers (see CellBake::bake).
void serve_cells(Place& place, bool always, int holes);

}  // namespace kiv::testserver
