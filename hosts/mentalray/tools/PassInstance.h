// A render-element shader instance that carries one pass module's settings, written the way
// the plug-in's translation writes them: the module word and the three bag arrays.
#pragma once

#include <quorvane/mentalray/Renderer.h>

#include <memory>
#include <string>

#include "SharedModule.h"

namespace quorvane::mentalray {

inline ShaderInstance passInstance(const std::string& name, const ShaderDeclaration& decl,
                                   SharedModuleBase& module) {
  ShaderInstance inst(name, decl);
  const bool packed = module.packSettings();
  inst.setInteger("module", static_cast<std::int32_t>(moduleword::make(module.moduleKind, packed)));
  for (const char* array : {"i_data", "f_data", "b_data", "s_data", "c_data"})
    if (decl.findParam(array) >= 0) inst.setArrayCount(array, kBagSize);
  for (int j = 0; j < kBagSize; ++j) {
    inst.setInteger("i_data", j, module.intData[j]);
    inst.setScalar("f_data", j, module.floatData[j]);
    inst.setBoolean("b_data", j, module.boolData[j]);
  }
  return inst;
}

/// An instance with the defaults of one pass kind.
inline ShaderInstance passInstance(const std::string& name, const ShaderDeclaration& decl, int kind) {
  const std::unique_ptr<SharedModuleBase> module(createModuleForKind(kind));
  return passInstance(name, decl, *module);
}

}  // namespace quorvane::mentalray
