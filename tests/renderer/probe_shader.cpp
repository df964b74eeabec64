// A shader library for the renderer's own tests. It binds the renderer
// functions by name through the module handle, as shader libraries do, and
// reports what the renderer hands it:
//   mode 0: one probe from the hit point along -normal: (child dist, inv_normal, child instance,
//           child normal . probe direction)
//   mode 1: probes that march on along the primary ray from the hit, each from the last hit with
//           pri cleared, until one misses: (number of hits, last dist, 0, 1)
//   mode 2: the state as filled: (tex_count, raster_x, raster_y, camera x_resolution)
//   mode 4: throws from the render thread at the first hit, as a shader that fails part way
// Its init and exit log their calls through mi_info so the tests can check the calling order.
#include <dlfcn.h>
#include <mi_state.h>

#include <cmath>
#include <stdexcept>

namespace {

void* module = nullptr;
using QueryFn = miBoolean (*)(int, miState*, miTag, void*);
using ProbeFn = miBoolean (*)(miState*, const miVector*, const miVector*);
using InfoFn = void (*)(const char*, ...);
using AllocFn = void* (*)(const char*, int, size_t);
using ReleaseFn = void (*)(const char*, int, void*);
QueryFn query = nullptr;
ProbeFn probe = nullptr;
InfoFn info = nullptr;
AllocFn allocate = nullptr;
ReleaseFn release = nullptr;

struct Params {
  miInteger mode;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void miSetModuleHandle(void* handle) {
  module = handle;
  query = reinterpret_cast<QueryFn>(dlsym(module, "mi_query"));
  probe = reinterpret_cast<ProbeFn>(dlsym(module, "mi_trace_probe"));
  info = reinterpret_cast<InfoFn>(dlsym(module, "mi_info"));
  allocate = reinterpret_cast<AllocFn>(dlsym(module, "mi_mem_int_allocate"));
  release = reinterpret_cast<ReleaseFn>(dlsym(module, "mi_mem_int_release"));
}

__attribute__((visibility("default"))) int ProbeShader_version(void) {
  return 3;
}

__attribute__((visibility("default"))) miBoolean ProbeShader_init(miState* state, void* params,
                                                                  miBoolean* req) {
  if (params == nullptr) {
    info("init shader");
    *req = miTRUE;
    return miTRUE;
  }
  info("init instance mode %d", static_cast<Params*>(params)->mode);
  void** slot = nullptr;
  if (query(51, state, 0, &slot)) *slot = allocate("probe_shader", __LINE__, 8);
  return miTRUE;
}

__attribute__((visibility("default"))) miBoolean ProbeShader_exit(miState* state, void* params) {
  if (params == nullptr) {
    info("exit shader");
    return miTRUE;
  }
  info("exit instance mode %d", static_cast<Params*>(params)->mode);
  void** slot = nullptr;
  // Mode 3 forgets its cell, so that the renderer's ledger has something to report.
  if (static_cast<Params*>(params)->mode != 3 && query(51, state, 0, &slot))
    release("probe_shader", __LINE__, *slot);
  return miTRUE;
}

__attribute__((visibility("default"))) miBoolean ProbeShader(miColor* result, miState* state, void* params) {
  const int mode = static_cast<Params*>(params)->mode;
  *result = {0, 0, 0, 0};
  if (mode == 2) {
    *result = {static_cast<float>(state->tex_count), state->raster_x, state->raster_y,
               static_cast<float>(state->camera->x_resolution)};
    return miTRUE;
  }
  if (state->dist <= 0) return miTRUE;
  if (mode == 4) throw std::runtime_error("probe shader gives up");
  const miVector org = state->org;
  void* const pri = state->pri;
  if (mode == 0) {
    const miVector d{-state->normal.x, -state->normal.y, -state->normal.z};
    if (probe(state, &d, &state->point)) {
      const miState* c = state->child;
      result->r = static_cast<float>(c->dist);
      result->g = c->inv_normal ? 1.0f : 0.0f;
      result->b = static_cast<float>(c->instance);
      result->a = c->normal.x * d.x + c->normal.y * d.y + c->normal.z * d.z;
    }
  } else {
    miVector from = state->point;
    int hits = 0;
    double last = 0;
    state->pri = nullptr;
    while (hits < 100) {
      state->org = from;
      if (!probe(state, &state->dir, &from)) break;
      ++hits;
      last = state->child->dist;
      from = state->child->point;
    }
    *result = {static_cast<float>(hits), static_cast<float>(last), 0, 1};
  }
  state->org = org;
  state->pri = pri;
  return miTRUE;
}

}  // extern "C"
