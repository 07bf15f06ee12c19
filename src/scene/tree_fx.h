#pragma once
// What the instance tree builds for lights, particle effects, beams and trails: the nodes of
// PointLight, SpotLight, SurfaceLight, ParticleEmitter, Fire, Smoke, Beam, Trail and Explosion
// instances, and the reactions to their property changes. The tree's dispatch calls these; the
// drawing lives in lamps.h, effects.h, ribbon.h and trail.h. Main thread only.
#include <cstdint>
#include <string>

#include "scene/tree_.h"

namespace kiv {

class Lamps;

// Makes the node of a light or emitter instance under `holder`; false for other classes.
bool fx_make(Tree_& t, Tree_::N& n, Node3D* holder);
// Makes a Beam's or Trail's node under the tree.
bool fx_make_ribbon(Tree_& t, Tree_::N& n);
// Queues an Explosion instance for the end of the frame.
bool fx_make_explosion(Tree_& t, Tree_::N& n);
// A property of a light, emitter, beam or trail changed.
bool fx_change(Tree_& t, Tree_::N& n, const std::string& key);
// An Attachment's node was made: beams waiting for it link.
void fx_arrived(Tree_& t, Tree_::N& attachment);
// A part's size changed: its surface lights are configured again.
void fx_part_resized(Tree_& t, Tree_::N& part);
// The tree's light budget node, made on first use.
Lamps& fx_lamps(Tree_& t);
// Configures the light node of a light instance (replacing it when its kind must change).
void fx_light(Tree_& t, Tree_::N& n);

}  // namespace kiv
