// What the renderer functions see of a render in progress: the render's
// matrices and per-object data, one context per render thread, the shader
// instances' private data, the memory ledger and the log.
#pragma once

#include <quorvane/mentalray/Renderer.h>

#include <shader.h>

#include <embree3/rtcore.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace quorvane::mentalray::detail {

/// A 3 x 4 affine matrix in floats, rows of (linear | translation).
struct Affine {
  float m[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

  static Affine from(const scene::Mat4& a);
  miVector point(const miVector& p) const {
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
  }
  miVector vector(const miVector& v) const {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
            m[8] * v.x + m[9] * v.y + m[10] * v.z};
  }
};

/// Per object instance: its space conversions and the map-channel data block.
struct ObjectData {
  Affine worldToObject;
  Affine normalToObject;                  ///< transpose of the object-to-world linear part
  std::vector<std::uint8_t> mapChannels;  ///< the data block: integer array from byte 24
};

struct RenderContext {
  const scene::Scene* scene = nullptr;
  RTCScene rtc = nullptr;                         ///< the scene's BVH, for probes cast into it directly
  const scene::CastGeometry* geometry = nullptr;  ///< hit completion by geometry id
  Affine worldToCamera;
  Affine normalToCamera;            ///< transpose of the camera-to-world linear part
  std::vector<ObjectData> objects;  ///< by instance id - 1
  miCamera camera{};
  float selfHitScale = 0;  ///< relative bound on a surface point's rounding, times the origin's magnitude
  float selfHitFloor = 0;  ///< the same bound at the scale of the whole scene, for origins near 0
};

/// One render thread: its states, its prepared intersection context and its counters. Nothing
/// here is shared between threads, and the alignment keeps two contexts off one cache line.
struct alignas(64) ThreadContext {
  RenderContext* render = nullptr;
  RTCIntersectContext intersect{};  ///< initialised once; probes pass it to Embree as it is
  miState state{};
  miState child{};
  std::vector<miVector> tex;  ///< texture coordinates of the current hit
  std::uint64_t primaryRays = 0, primaryHits = 0, probeRays = 0, shaderCalls = 0;
  std::atomic<bool> busy{false};  ///< claimed by the tile being rendered with it

  ThreadContext() { rtcInitIntersectContext(&intersect); }
};

/// Renderer-private data of one shader instance (miFunction::renderer).
struct InstanceData {
  void* userPointer = nullptr;
};

/// The render in progress; set for the length of Renderer::render.
extern std::atomic<RenderContext*> activeRender;

/// Identifies a hit primitive in miState::pri.
inline void* encodePrimitive(std::uint32_t instanceId, std::uint32_t primId) {
  return reinterpret_cast<void*>((static_cast<std::uintptr_t>(instanceId) << 32) | primId);
}

void log(LogLevel level, std::string_view text);

/// Releases every live cell of mi_mem_int_allocate and returns them as "file:line (size bytes)".
/// Called after the last exit of a render, when no shader instance can hold a cell any more.
std::vector<std::string> reclaimLiveCells();
/// Number of cells allocated since the process started.
std::uint64_t cellsAllocated();

}  // namespace quorvane::mentalray::detail
