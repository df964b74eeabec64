// What sets the six render-element kinds apart, in one table: identity, resources, pass
// module and the value written for the scanline renderer. The element classes are thin.
#pragma once

#include <max.h>

#include "SharedModule.h"

/// Number of render-element kinds the library registers.
inline constexpr int kElementKindCount = 6;

/// What a kind computes for the scanline renderer on a sample that has a shader.
enum class ScanlineSource {
  Point,     ///< the sample point in the frame chosen by coordinateSpace, through the module
  Normal,    ///< the shading normal in the frame chosen by coordinateSpace, through the module
  Uvw,       ///< the texture coordinates of map channel mapChannel, through the module
  Velocity,  ///< the shade context's screen velocity, mapped against maxVelocity
  Constant,  ///< the kind's fixed colour
};

struct ElementKindInfo {
  ModuleKind kind;
  Class_ID classId;
  const MCHAR* displayName;   ///< ClassName, GetName and the default element name
  const MCHAR* internalName;  ///< InternalName of the class descriptor
  StringResID nameString;     ///< local name of the parameter block
  StringResID titleString;    ///< title of the element rollout
  int elementTemplate;        ///< dialog of the element rollout
  int settingsTemplate;       ///< dialog of the kind's settings rollout
  ScanlineSource scanline;
  AColor scanlineConstant;  ///< the computed colour of a Constant kind
  AColor scanlineFallback;  ///< written for samples without a shader (the background)
};

/// The kinds in class-descriptor order: index 0 World Position to 5 Thickness.
extern const ElementKindInfo kElementKinds[kElementKindCount];

/// The entry of a kind 1 to 6.
inline const ElementKindInfo& elementKindInfo(ModuleKind kind) {
  return kElementKinds[static_cast<int>(kind) - 1];
}
