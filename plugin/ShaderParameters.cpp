#include "ShaderParameters.h"

#include <cctype>

namespace {

/// Multibyte, case-insensitive equality of two parameter names.
bool sameNameIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const auto ca = static_cast<unsigned char>(*a);
    const auto cb = static_cast<unsigned char>(*b);
    if (std::tolower(ca) != std::tolower(cb)) return false;
    if (ca == 0) return true;
  }
}

/// The first parameter of `block` whose internal name is `name`, or false.
bool findParameter(IParamBlock2& block, const char* name, ParamID& found) {
  const int count = block.NumParams();
  for (int index = 0; index < count; ++index) {
    const ParamID id = block.IndextoID(index);
    const MCHAR* internalName = block.GetParamDef(id).int_name;
    if (internalName != nullptr && sameNameIgnoringCase(internalName, name)) {
      found = id;
      return true;
    }
  }
  return false;
}

}  // namespace

void writeShaderParameters(imrShader* shader, ModuleKind kind, SharedModuleBase& module) {
  if (shader == nullptr) return;
  IParamBlock2* block = shader->GetParametersParamBlock();
  if (block == nullptr) return;

  bool packed = false;
  try {
    packed = module.packSettings();
  } catch (...) {
    // A bag that could not be filled travels as "no settings": the shader builds an empty module.
    module.clearBag();
  }
  const std::uint32_t word = moduleword::make(static_cast<int>(kind), packed);

  constexpr TimeValue t = 0;
  ParamID id = 0;
  if (findParameter(*block, "module", id)) block->SetValue(id, t, static_cast<int>(word), 0);
  if (findParameter(*block, "i_data", id)) {
    block->SetCount(id, kBagSize);
    for (int j = 0; j < kBagSize; ++j) block->SetValue(id, t, static_cast<int>(module.intData[j]), j);
  }
  if (findParameter(*block, "f_data", id)) {
    block->SetCount(id, kBagSize);
    for (int j = 0; j < kBagSize; ++j) block->SetValue(id, t, module.floatData[j], j);
  }
  if (findParameter(*block, "b_data", id)) {
    block->SetCount(id, kBagSize);
    for (int j = 0; j < kBagSize; ++j) block->SetValue(id, t, module.boolData[j] ? 1 : 0, j);
  }
  // Reserved for the bag's strings and vectors, which no kind has: the count only.
  if (findParameter(*block, "s_data", id)) block->SetCount(id, kBagSize);
  if (findParameter(*block, "c_data", id)) block->SetCount(id, kBagSize);
}
