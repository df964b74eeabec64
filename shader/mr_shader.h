// The functions that QuorvaneMR exports to the renderer.
#pragma once

#include "shader.h"

extern "C" {

/// Gives the library the renderer's own module, through which every renderer function is found.
DLLEXPORT void miSetModuleHandle(void* handle);

/// The shader's version; the renderer compares it with the declaration's.
DLLEXPORT int QuorvaneShader_version(void);

/// Called once for the shader with null `paras`, then once per instance with its parameter record.
DLLEXPORT miBoolean QuorvaneShader_init(miState* state, void* paras, miBoolean* inst_init_req);

/// Called once per instance with its parameter record, then once for the shader with null `paras`.
DLLEXPORT miBoolean QuorvaneShader_exit(miState* state, void* paras);

/// Colour of one sample of a render element's image.
DLLEXPORT miBoolean QuorvaneShader(miColor* result, miState* state, void* paras);

}  // extern "C"
