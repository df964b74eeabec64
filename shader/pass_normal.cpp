// Normal branch: the shading normal in world, object or camera space.
#include "pass_branches.h"
#include "pass_math.h"

namespace qv {

ModuleVector gatherNormal(miState* state, const SharedModuleBase& module) {
  // Converted in place on a copy and left at the length the conversion gives.
  miVector normal = state->normal;
  switch (module.intData[SharedModuleNormal::kBagCoordinateSpace]) {
    case 0:
      mi_normal_to_world(state, &normal, &normal);
      break;
    case 1:
      mi_normal_to_object(state, &normal, &normal);
      break;
    default:
      mi_normal_to_camera(state, &normal, &normal);
      break;
  }
  return toModule(normal);
}

}  // namespace qv
