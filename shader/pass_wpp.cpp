// World position branch: the sample point in world, object or camera space.
#include "pass_branches.h"
#include "pass_math.h"

namespace qv {

ModuleVector gatherWorldPosition(miState* state, const SharedModuleBase& module) {
  // The conversion works in place on a copy; the state keeps its own point.
  miVector point = state->point;
  switch (module.intData[SharedModuleWpp::kBagCoordinateSpace]) {
    case 0:
      mi_point_to_world(state, &point, &point);
      break;
    case 1:
      mi_point_to_object(state, &point, &point);
      break;
    default:
      mi_point_to_camera(state, &point, &point);
      break;
  }
  return toModule(point);
}

}  // namespace qv
