// The renderer functions that shader libraries bind by name. They are
// exported with C linkage and never let an exception out.
#pragma GCC visibility push(default)
#include <shader.h>
#pragma GCC visibility pop

#include "Runtime.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvane::mentalray {

namespace detail {

std::atomic<RenderContext*> activeRender{nullptr};

Affine Affine::from(const scene::Mat4& a) {
  Affine r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) r.m[i * 4 + j] = static_cast<float>(a.m[i][j]);
  return r;
}

namespace {

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
LogHandler& logHandler() {
  static LogHandler h;
  return h;
}

struct Cell {
  std::string file;
  int line;
  std::size_t size;
};
std::mutex& ledgerMutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<void*, Cell>& ledger() {
  static std::unordered_map<void*, Cell> l;
  return l;
}

}  // namespace

void log(LogLevel level, std::string_view text) {
  try {
    std::lock_guard<std::mutex> lock(logMutex());
    if (logHandler()) {
      logHandler()(level, text);
    } else if (level != LogLevel::Debug) {
      std::cerr << logLevelName(level) << ": " << text;
      if (text.empty() || text.back() != '\n') std::cerr << '\n';
    }
  } catch (...) {
    // A handler that throws loses its message; the caller goes on.
  }
}

std::atomic<std::uint64_t> allocations{0};

std::uint64_t cellsAllocated() {
  return allocations.load(std::memory_order_relaxed);
}

std::vector<std::string> reclaimLiveCells() {
  std::lock_guard<std::mutex> lock(ledgerMutex());
  std::vector<std::string> out;
  for (const auto& [p, c] : ledger()) {
    out.push_back(c.file + ":" + std::to_string(c.line) + " (" + std::to_string(c.size) + " bytes)");
    std::free(p);
  }
  ledger().clear();
  return out;
}

}  // namespace detail

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Progress:
      return "progress";
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
    case LogLevel::Fatal:
      return "fatal";
  }
  return "?";
}

void setLogHandler(LogHandler handler) {
  std::lock_guard<std::mutex> lock(detail::logMutex());
  detail::logHandler() = std::move(handler);
}

}  // namespace quorvane::mentalray

using namespace quorvane::mentalray;
namespace scene = quorvane::scene;
using detail::RenderContext;
using detail::ThreadContext;

namespace {

RenderContext* contextOf(const miState* state) {
  if (state != nullptr && state->user != nullptr) return static_cast<ThreadContext*>(state->user)->render;
  return detail::activeRender.load(std::memory_order_acquire);
}

const detail::ObjectData* objectOf(const miState* state) {
  const RenderContext* r = contextOf(state);
  if (r == nullptr || state == nullptr || state->instance == 0 || state->instance > r->objects.size())
    return nullptr;
  return &r->objects[state->instance - 1];
}

void message(LogLevel level, int number, const char* format, va_list args) {
  char text[1024];
  if (format == nullptr) format = "(null message)";
  std::vsnprintf(text, sizeof text, format, args);
  if (number >= 0) {
    char numbered[1100];
    std::snprintf(numbered, sizeof numbered, "%d: %s", number, text);
    detail::log(level, numbered);
  } else {
    detail::log(level, text);
  }
}

// std::fmax in line: the larger of the two, and the other one when one is NaN. The library call
// it replaces sat on every probe's path three times.
inline float larger(float a, float b) {
  return a > b || b != b ? a : b;
}

inline float maxAbs(const miVector& v) {
  return larger(std::fabs(v.x), larger(std::fabs(v.y), std::fabs(v.z)));
}

/// 1 / sqrt(x) for a squared length, as that expression gives it. Probe directions come unit to
/// within a few units in the last place, so the squared lengths that occur lie next to 1: for
/// those the results are worked out once, from the same expression, and looked up.
class InverseLengths {
 public:
  static constexpr int kReach = 256;  // units in the last place on either side of 1
  InverseLengths() {
    for (int k = -kReach; k <= kReach; ++k)
      table_[k + kReach] = 1.0f / std::sqrt(std::bit_cast<float>(static_cast<std::uint32_t>(kOne + k)));
  }
  float operator()(float len2) const {
    const std::int64_t k = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(len2)) - kOne;
    if (k >= -kReach && k <= kReach) return table_[k + kReach];
    return 1.0f / std::sqrt(len2);
  }

 private:
  static constexpr std::int64_t kOne = 0x3F800000;  // the bits of 1.0f
  float table_[2 * kReach + 1];
};
const InverseLengths inverseLength;

/// Four floats worked on at once. Each lane does what the scalar expression would, in the same
/// order, so the results are the same to the bit.
using Lanes = float __attribute__((vector_size(16)));
inline Lanes lanesAt(const float* p) {
  Lanes l;
  std::memcpy(&l, p, sizeof l);
  return l;
}
// A shading vertex is read as two overlapping groups of four, from its first float and from its
// third: position x y z and normal x, then position z and normal x y z. Both stay inside it.
static_assert(sizeof(scene::ShadingVertex) == 6 * sizeof(float) &&
              offsetof(scene::ShadingVertex, normal) == 3 * sizeof(float));

}  // namespace

extern "C" {

miBoolean mi_query(miQ_type query, miState* state, miTag tag, void* result) {
  if (result == nullptr) return miFALSE;
  switch (query) {
    case miQ_FUNC_USERPTR: {
      if (state == nullptr || state->shader == nullptr || state->shader->renderer == nullptr) return miFALSE;
      auto* data = static_cast<detail::InstanceData*>(state->shader->renderer);
      *static_cast<void***>(result) = &data->userPointer;
      return miTRUE;
    }
    case miQ_INST_DATA: {
      if (objectOf(state) == nullptr) return miFALSE;
      *static_cast<miTag*>(result) = state->instance;  // the data block of an instance shares its tag
      return miTRUE;
    }
    case miQ_DATA_PARAM: {
      const RenderContext* r = contextOf(state);
      if (r == nullptr || tag == 0 || tag > r->objects.size()) return miFALSE;
      const auto& block = r->objects[tag - 1].mapChannels;
      *static_cast<const void**>(result) = block.data();
      return miTRUE;
    }
  }
  return miFALSE;
}

void* mi_phen_eval(miState*, void* param) {
  // This renderer connects no parameters to other shaders: every value is in place.
  return param;
}

void* mi_mem_int_allocate(const char* file, int line, size_t size) {
  void* p = std::calloc(size > 0 ? size : 1, 1);
  if (p == nullptr) {
    detail::log(LogLevel::Error, "out of memory allocating " + std::to_string(size) + " bytes for " +
                                     (file != nullptr ? file : "?") + ":" + std::to_string(line));
    return nullptr;
  }
  try {
    std::lock_guard<std::mutex> lock(detail::ledgerMutex());
    detail::ledger()[p] = {file != nullptr ? file : "?", line, size};
  } catch (...) {
    std::free(p);
    return nullptr;
  }
  detail::allocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void mi_mem_int_release(const char* file, int line, void* memory) {
  if (memory == nullptr) return;
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(detail::ledgerMutex());
    known = detail::ledger().erase(memory) > 0;
  }
  if (known) {
    std::free(memory);
  } else {
    // Not ours, or released twice: freeing it would corrupt the heap.
    detail::log(LogLevel::Error, std::string("release of memory that is not allocated, from ") +
                                     (file != nullptr ? file : "?") + ":" + std::to_string(line));
  }
}

miBoolean mi_point_to_world(miState*, miVector* result, const miVector* point) {
  if (result == nullptr || point == nullptr) return miFALSE;
  *result = *point;  // internal space is world space
  return miTRUE;
}

miBoolean mi_normal_to_world(miState*, miVector* result, const miVector* normal) {
  if (result == nullptr || normal == nullptr) return miFALSE;
  *result = *normal;
  return miTRUE;
}

miBoolean mi_point_to_object(miState* state, miVector* result, const miVector* point) {
  if (result == nullptr || point == nullptr) return miFALSE;
  const detail::ObjectData* o = objectOf(state);
  if (o == nullptr) {
    *result = *point;
    return miFALSE;
  }
  *result = o->worldToObject.point(*point);
  return miTRUE;
}

miBoolean mi_normal_to_object(miState* state, miVector* result, const miVector* normal) {
  if (result == nullptr || normal == nullptr) return miFALSE;
  const detail::ObjectData* o = objectOf(state);
  if (o == nullptr) {
    *result = *normal;
    return miFALSE;
  }
  *result = o->normalToObject.vector(*normal);
  return miTRUE;
}

miBoolean mi_point_to_camera(miState* state, miVector* result, const miVector* point) {
  if (result == nullptr || point == nullptr) return miFALSE;
  const RenderContext* r = contextOf(state);
  if (r == nullptr) {
    *result = *point;
    return miFALSE;
  }
  *result = r->worldToCamera.point(*point);
  return miTRUE;
}

miBoolean mi_normal_to_camera(miState* state, miVector* result, const miVector* normal) {
  if (result == nullptr || normal == nullptr) return miFALSE;
  const RenderContext* r = contextOf(state);
  if (r == nullptr) {
    *result = *normal;
    return miFALSE;
  }
  *result = r->normalToCamera.vector(*normal);
  return miTRUE;
}

miBoolean mi_vector_to_camera(miState* state, miVector* result, const miVector* vector) {
  if (result == nullptr || vector == nullptr) return miFALSE;
  const RenderContext* r = contextOf(state);
  if (r == nullptr) {
    *result = *vector;
    return miFALSE;
  }
  *result = r->worldToCamera.vector(*vector);
  return miTRUE;
}

miBoolean mi_trace_probe(miState* state, const miVector* direction, const miVector* origin) {
  if (state == nullptr || direction == nullptr || origin == nullptr || state->user == nullptr) return miFALSE;
  auto* ctx = static_cast<ThreadContext*>(state->user);
  const RenderContext* r = ctx->render;
  if (r == nullptr || r->rtc == nullptr) return miFALSE;
  miState* child = state->child != nullptr ? state->child : &ctx->child;
  state->child = child;
  ++ctx->probeRays;

  child->dist = 0;
  child->instance = 0;
  const float len2 = direction->x * direction->x + direction->y * direction->y + direction->z * direction->z;
  if (!(len2 > 0) || !std::isfinite(len2)) return miFALSE;
  const float inv = inverseLength(len2);
  const miVector d{direction->x * inv, direction->y * inv, direction->z * inv};

  // A probe starts on the surface it leaves. Skip that surface by a bound that scales with the
  // origin's magnitude (the rounding of a point on it), never by a fixed distance; when the state
  // names the primitive the ray starts on, also step off it along its geometric normal.
  const float bound = larger(r->selfHitScale * maxAbs(*origin), r->selfHitFloor);
  miVector from = *origin;
  float shift = 0;
  if (state->pri != nullptr) {
    const miVector& n = state->normal_geom;
    const float side = n.x * d.x + n.y * d.y + n.z * d.z >= 0 ? 1.0f : -1.0f;
    shift = side * bound;
    from = {origin->x + n.x * shift, origin->y + n.y * shift, origin->z + n.z * shift};
  }

  // Straight into the BVH with this thread's prepared context.
  RTCRayHit rh;
  rh.ray.org_x = from.x;
  rh.ray.org_y = from.y;
  rh.ray.org_z = from.z;
  rh.ray.tnear = bound;
  rh.ray.dir_x = d.x;
  rh.ray.dir_y = d.y;
  rh.ray.dir_z = d.z;
  rh.ray.time = 0;
  rh.ray.tfar = FLT_MAX;
  rh.ray.mask = 0xFFFFFFFFu;
  rh.ray.id = 0;
  rh.ray.flags = 0;
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(r->rtc, &ctx->intersect, &rh);
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return miFALSE;

  // Only what a probe's reader takes from the child: the point on the triangle, its distance, the
  // shading normal and the side. The corners come from one array, position and normal together.
  // The child carries no geometric normal (it is left zero): a probe's reader never takes it, and
  // the side comes from Embree's own.
  // An instance of a shared mesh is named by its top-level id; its corners and Embree's geometric
  // normal are in the mesh's own space, placed here.
  const bool placed = rh.hit.instID[0] != RTC_INVALID_GEOMETRY_ID;
  const scene::CastGeometry& g = r->geometry[placed ? rh.hit.instID[0] : rh.hit.geomID];
  const auto& tri = g.triangles[rh.hit.primID];
  const float* a = &g.vertices[tri[0]].position.x;
  const float* b = &g.vertices[tri[1]].position.x;
  const float* c = &g.vertices[tri[2]].position.x;
  const float u = rh.hit.u, v = rh.hit.v, w = 1.0f - u - v;
  // Lanes 0-2 of the first sum are the point; lanes 1-3 of the second, the shading normal.
  Lanes p = w * lanesAt(a) + u * lanesAt(b) + v * lanesAt(c);
  Lanes ns = w * lanesAt(a + 2) + u * lanesAt(b + 2) + v * lanesAt(c + 2);
  float ngx = rh.hit.Ng_x, ngy = rh.hit.Ng_y, ngz = rh.hit.Ng_z;
  if (placed) {
    const float* m = g.toWorld;
    const float* q = g.normalToWorld;
    p = Lanes{m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3], m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7],
              m[8] * p[0] + m[9] * p[1] + m[10] * p[2] + m[11], 0.0f};
    auto place = [q](const Lanes& n) {
      return Lanes{0.0f, q[0] * n[1] + q[1] * n[2] + q[2] * n[3], q[4] * n[1] + q[5] * n[2] + q[6] * n[3],
                   q[8] * n[1] + q[9] * n[2] + q[10] * n[3]};
    };
    if (g.uniform) {
      ns = place(ns);
    } else {
      // Each corner's normal placed and made unit first, as a mesh of its own has them.
      auto unit = [&](const float* corner) {
        const Lanes n = place(lanesAt(corner + 2));
        const float l = std::sqrt(n[1] * n[1] + n[2] * n[2] + n[3] * n[3]);
        return l > 0 ? n / l : n;
      };
      ns = w * unit(a) + u * unit(b) + v * unit(c);
    }
    const float x = ngx, y = ngy, z = ngz;
    ngx = q[0] * x + q[1] * y + q[2] * z;
    ngy = q[4] * x + q[5] * y + q[6] * z;
    ngz = q[8] * x + q[9] * y + q[10] * z;
  }
  const float ls = std::sqrt(ns[1] * ns[1] + ns[2] * ns[2] + ns[3] * ns[3]);
  if (ls > 0) ns = ns / ls;
  // The side comes from Embree's own geometric normal (unnormalised, the triangle's winding).
  const bool back = (ngx * d.x + ngy * d.y + ngz * d.z > 0) != g.mirrored;
  if (back) ns = -ns;

  child->parent = state;
  child->thread = state->thread;
  child->camera = state->camera;
  child->shader = state->shader;
  child->user = state->user;
  child->org = *origin;
  child->dir = d;
  child->point = {p[0], p[1], p[2]};
  const float dx = p[0] - origin->x, dy = p[1] - origin->y, dz = p[2] - origin->z;
  child->dist = shift == 0 ? static_cast<double>(rh.ray.tfar)
                           : std::sqrt(static_cast<double>(dx * dx + dy * dy + dz * dz));
  child->normal = {ns[1], ns[2], ns[3]};
  child->normal_geom = {0, 0, 0};
  child->inv_normal = back ? miTRUE : miFALSE;
  child->instance = g.instanceId;
  child->pri = detail::encodePrimitive(g.instanceId, rh.hit.primID);
  child->motion = {0, 0, 0};
  child->tex_list = nullptr;
  child->tex_count = 0;
  return miTRUE;
}

void mi_fatal(const char* format, ...) {
  va_list a;
  va_start(a, format);
  message(LogLevel::Fatal, -1, format, a);
  va_end(a);
}
void mi_nfatal(int number, const char* format, ...) {
  va_list a;
  va_start(a, format);
  message(LogLevel::Fatal, number, format, a);
  va_end(a);
}
void mi_error(const char* format, ...) {
  va_list a;
  va_start(a, format);
  message(LogLevel::Error, -1, format, a);
  va_end(a);
}
void mi_nerror(int number, const char* format, ...) {
  va_list a;
  va_start(a, format);
  message(LogLevel::Error, number, format, a);
  va_end(a);
}
void mi_warning(const char* format, ...) {
  va_list a;
  va_start(a, format);
  message(LogLevel::Warning, -1, format, a);
  va_end(a);
}
void mi_nwarning(int number, const char* format, ...) {
  va_list a;
  va_start(a, format);
  message(LogLevel::Warning, number, format, a);
  va_end(a);
}
void mi_info(const char* format, ...) {
  va_list a;
  va_start(a, format);
  message(LogLevel::Info, -1, format, a);
  va_end(a);
}
void mi_progress(const char* format, ...) {
  va_list a;
  va_start(a, format);
  message(LogLevel::Progress, -1, format, a);
  va_end(a);
}
void mi_debug(const char* format, ...) {
  va_list a;
  va_start(a, format);
  message(LogLevel::Debug, -1, format, a);
  va_end(a);
}
void mi_vdebug(const char* format, ...) {
  va_list a;
  va_start(a, format);
  message(LogLevel::Debug, -1, format, a);
  va_end(a);
}

}  // extern "C"
