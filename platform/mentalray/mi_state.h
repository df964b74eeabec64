// The per-sample render state and the camera record as a shader sees them.
#pragma once

#include "mi_types.h"

extern "C" {

/// The camera that the render state refers to.
typedef struct miCamera {
  miBoolean orthographic;  ///< parallel projection (not consulted by the passes)
  miScalar focal;          ///< focal distance, in the units of `aperture`
  miScalar aperture;       ///< width of the film gate, in the units of `focal`
  miScalar aspect;         ///< image aspect ratio, width over height
  miInteger x_resolution;  ///< image width in pixels
  miInteger y_resolution;  ///< image height in pixels
  miScalar clip_min;       ///< near clipping distance
  miScalar clip_max;       ///< far clipping distance
} miCamera;

/// One called shader: the instance of a shader declaration with its parameter record.
/// The renderer owns it; a shader reads `ghost_offs` (through mi_eval) and nothing else.
typedef struct miFunction {
  miTag function_decl;   ///< the declaration this instance was made from
  miInteger ghost_offs;  ///< byte distance from a parameter's value to its connection slot; 0 when nothing is
                         ///< connected
  miInteger param_size;  ///< size of the parameter record in bytes
  void* renderer;        ///< renderer-private data of the instance
  void* parameters;      ///< the parameter record, laid out in declaration order
} miFunction;

/// Connection slot values that mean "not connected".
#define miCONNECTION_NONE 0
#define miCONNECTION_DEFAULT (-2)

/// The render state of one sample on one render thread.
typedef struct miState {
  miInteger thread;    ///< index of the render thread that owns this state
  miCamera* camera;    ///< the camera of the render
  miFunction* shader;  ///< the shader instance being called
  miScalar raster_x;   ///< sample position on the image, in pixels
  miScalar raster_y;
  miVector org;      ///< ray origin, internal (world) space
  miVector dir;      ///< ray direction, internal space, unit length
  miGeoScalar dist;  ///< ray length to the intersection; 0 when the ray hit nothing
  void* pri;         ///< primitive the ray starts on, skipped by the next trace; null to skip nothing
  miTag instance;    ///< object instance that was hit; 0 when nothing was hit
  miVector point;    ///< intersection point, internal space
  miVector normal;   ///< interpolated shading normal, internal space, unit length, facing the ray's origin
  miVector normal_geom;  ///< geometric normal of the hit triangle, internal space, unit length
  miBoolean inv_normal;  ///< the ray hit the back side of the surface; `normal` was turned towards the ray
  miVector motion;       ///< displacement of `point` over one frame, internal space
  miVector* tex_list;    ///< texture coordinates (u, v, w) of the hit, one per texture space; null when none
  miInteger tex_count;   ///< number of entries in `tex_list`
  struct miState* parent;  ///< the state that cast this ray; null for a primary ray
  struct miState* child;   ///< the state of the last probe ray cast from this state
  void* user;              ///< renderer-private data of the state
} miState;

}  // extern "C"
