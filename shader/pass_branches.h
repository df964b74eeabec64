// The gathering branches of the six pass kinds: each fills its kind's input
// record from the render state, on the caller's stack, before the module is
// asked for the colour.
#pragma once

#include "SharedModule.h"
#include "shader.h"

namespace qv {

/// World position: the state's point in the space its coordinate-space setting names.
ModuleVector gatherWorldPosition(miState* state, const SharedModuleBase& module);

/// Normal: the state's shading normal in the space its coordinate-space setting names, not renormalised.
ModuleVector gatherNormal(miState* state, const SharedModuleBase& module);

/// UVW: the texture coordinates of the map channel its setting names. False when the
/// state carries no coordinates for it; the sample then takes the background colour.
bool gatherUvw(miState* state, const SharedModuleBase& module, ModuleVector& uvw);

/// Velocity: the state's motion and the camera terms of the screen displacement.
VelocityInput gatherVelocity(miState* state, const SharedModuleBase& module);

/// Curvature: mean normal angles over a fan of probes; org and pri restored on return.
CurvatureInput gatherCurvature(miState* state, const SharedModuleBase& module);

/// Thickness: mean exit distance of a cone of probes into the object; org and pri restored on return.
ThicknessInput gatherThickness(miState* state, const SharedModuleBase& module);

}  // namespace qv
