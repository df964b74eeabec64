// Functions the renderer offers to shaders, and the query codes of mi_query.
#pragma once

#include "mi_state.h"

extern "C" {

/// Query codes of mi_query.
typedef enum miQ_type {
  miQ_DATA_PARAM = 105,   ///< tag: a data element; result: void*, the data's parameter record
  miQ_FUNC_USERPTR = 51,  ///< state, tag 0; result: void**, the calling shader instance's user pointer slot
  miQ_INST_DATA = 114,    ///< state, tag 0; result: miTag, the user data attached to the hit object instance
} miQ_type;

/// Marks the functions that a shader library exports to the renderer.
#ifdef _WIN32
#define DLLEXPORT __declspec(dllexport)
#else
#define DLLEXPORT __attribute__((visibility("default")))
#endif

miBoolean mi_query(miQ_type query, miState* state, miTag tag, void* result);

/// Value of a parameter that is connected to another shader.
void* mi_phen_eval(miState* state, void* param);

void* mi_mem_int_allocate(const char* file, int line, size_t size);
void mi_mem_int_release(const char* file, int line, void* memory);

/// Space conversions; result and input may be the same vector.
miBoolean mi_point_to_world(miState* state, miVector* result, const miVector* point);
miBoolean mi_point_to_object(miState* state, miVector* result, const miVector* point);
miBoolean mi_point_to_camera(miState* state, miVector* result, const miVector* point);
miBoolean mi_normal_to_world(miState* state, miVector* result, const miVector* normal);
miBoolean mi_normal_to_object(miState* state, miVector* result, const miVector* normal);
miBoolean mi_normal_to_camera(miState* state, miVector* result, const miVector* normal);
miBoolean mi_vector_to_camera(miState* state, miVector* result, const miVector* vector);

/// Casts a probe ray that calls no shader; on a hit, state->child describes it.
miBoolean mi_trace_probe(miState* state, const miVector* direction, const miVector* origin);

/// Messages; the format is printf's. The n forms take a message number first.
void mi_fatal(const char* format, ...);
void mi_nfatal(int number, const char* format, ...);
void mi_error(const char* format, ...);
void mi_nerror(int number, const char* format, ...);
void mi_warning(const char* format, ...);
void mi_nwarning(int number, const char* format, ...);
void mi_info(const char* format, ...);
void mi_progress(const char* format, ...);
void mi_debug(const char* format, ...);
void mi_vdebug(const char* format, ...);

}  // extern "C"

/// Address of a parameter's value: evaluated through mi_phen_eval when the
/// parameter is connected to another shader, read in place otherwise.
inline void* mi_eval(miState* state, void* param) {
  if (state != nullptr && state->shader != nullptr && state->shader->ghost_offs != 0) {
    const miTag slot =
        *reinterpret_cast<const miTag*>(static_cast<const char*>(param) + state->shader->ghost_offs);
    if (slot != static_cast<miTag>(miCONNECTION_NONE) && slot != static_cast<miTag>(miCONNECTION_DEFAULT))
      return mi_phen_eval(state, param);
  }
  return param;
}

#define mi_eval_integer(p) (static_cast<miInteger*>(mi_eval(state, (p))))
#define mi_eval_scalar(p) (static_cast<miScalar*>(mi_eval(state, (p))))
#define mi_eval_boolean(p) (static_cast<miBoolean*>(mi_eval(state, (p))))
