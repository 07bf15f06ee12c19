#pragma once
// The shared unit meshes of the primitive forms: a cube and a wedge and corner wedge on the cube
// from −0.5 to 0.5, a sphere of diameter 1, a cylinder of radius 0.5 and height 1 along y.
#include "platform/render_types.h"
#include "scene/parts.h"

namespace kiv {

MeshArrays cube_mesh();
MeshArrays ball_mesh(int segments = 24, int rings = 12);
MeshArrays cylinder_mesh(int segments = 24);
// The wedge (true) rises from its front (−z) bottom edge to full height at the back; the corner
// wedge's (false) apex is the top corner at (+x, −z). Flat-shaded.
MeshArrays corner_mesh(bool wedge);
// The unit mesh of a form.
MeshArrays form_mesh(Form f);

}  // namespace kiv
