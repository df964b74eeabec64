// Writing a render element's pass module into the parameters of a mental ray shader instance.
#pragma once

#include <max.h>

#include "SharedModule.h"

/// Packs `module`'s typed settings into its bag, then writes the module word and the bag arrays
/// into `shader`'s parameter block: `module`, then `i_data`, `f_data`, `b_data` with 50 elements
/// each, and `s_data`, `c_data` with a count of 50 and their elements left alone. Parameters are
/// found by internal name without regard to case; one that the block lacks is skipped. Nothing
/// is written without a shader instance or without a parameter block. Everything at time 0.
void writeShaderParameters(imrShader* shader, ModuleKind kind, SharedModuleBase& module);
