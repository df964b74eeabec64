// What the scanline renderer knows about one sample, and the lighting of a material.
#pragma once

#include "baseinterface.h"

/// Coordinate frames of the shade context.
enum RefFrame { REF_CAMERA = 0, REF_WORLD = 1, REF_OBJECT = 2 };

/// Number of render-element slots in a shade output.
#define N_MAX_RENDER_ELEMENTS 32

/// What a sample delivers: its colour and one colour per render element.
class ShadeOutput : public MaxHeapOperators {
 public:
  Color c;
  Color t;
  float ior = 1.0f;
  int gbufId = 0;
  int nElements = 0;
  AColor elementVals[N_MAX_RENDER_ELEMENTS];
};

class Shader;  // a material's shading model; opaque here

/// Lighting of one sample, as a material computed it.
class IllumParams : public MaxHeapOperators {
 public:
  Shader* pShader = nullptr;  ///< null for samples without a material, such as the background
  Color finalC;
  Color finalT;
};

/// Identifier of the shade context's velocity interface.
#define IID_SHADE_CONTEXT_VELOCITY Interface_ID(0x6ea75ff6, 0x5c875b0a)

/// The velocity of the sample, offered by shade contexts that know it.
class IShadeContextVelocity : public BaseInterface {
 public:
  Interface_ID GetID() override { return IID_SHADE_CONTEXT_VELOCITY; }
  /// Motion of the sample on the image over one frame, in pixels (x right, y down, z depth).
  virtual Point3 GetVelocity() = 0;
};

/// One sample of the scanline renderer, filled by the renderer.
class ShadeContext : public InterfaceServer {
 public:
  ShadeOutput out;
  BOOL doMaps = TRUE;
  BOOL filterMaps = TRUE;
  BOOL shadow = TRUE;
  BOOL backFace = FALSE;
  int mtlNum = 0;
  int nLights = 0;

  /// The sample point in camera space.
  virtual Point3 P() = 0;
  /// The shading normal in camera space.
  virtual Point3 Normal() = 0;
  /// Texture coordinates of a map channel.
  virtual Point3 UVW(int channel = 0) = 0;
  /// Camera-space point or vector turned into another frame.
  virtual Point3 PointTo(const Point3& p, RefFrame ito) = 0;
  virtual Point3 VectorTo(const Point3& p, RefFrame ito) = 0;
  virtual Point3 PointFrom(const Point3& p, RefFrame ifrom) = 0;
  virtual Point3 VectorFrom(const Point3& p, RefFrame ifrom) = 0;
  /// Distance from the camera along the view ray.
  virtual float CamDist() { return 0.0f; }
  virtual BOOL InMtlEditor() { return FALSE; }
};
