// The per-sample frame of QuorvaneShader: fetch the instance's module, let the
// kind's branch gather its input, and ask the module for the colour. Nothing here
// allocates or locks; every record lives on this call's stack.
#include "SharedModule.h"
#include "instance_cell.h"
#include "mr_shader.h"
#include "pass_branches.h"
#include "pass_math.h"
#include "shader.h"

namespace {

constexpr miColor kNoModuleColor = {1.0f, 0.0f, 0.5f, 1.0f};
constexpr miColor kEmptyModuleColor = {0.5f, 0.0f, 0.0f, 1.0f};

// The instance's cell; null when init left none (or the renderer has no slot for it).
void* instanceCell(miState* state) {
  void** slot = nullptr;
  if (!mi_query(miQ_FUNC_USERPTR, state, miNULLTAG, &slot) || slot == nullptr) return nullptr;
  return *slot;
}

// A surface was hit when the ray has a positive length; a NaN length is no hit.
template <class Input>
ModuleColor finish(const miState& state, const SharedModuleBase& module, const Input& input) {
  ModuleColor colour{};
  if (state.dist > 0.0)
    module.evaluate(colour, &input);
  else
    module.backgroundColor(colour);
  return colour;
}

miColor shadeSample(miState* state, void* cell) {
  const SharedModuleBase* module = cell != nullptr ? qv::cell::module(cell) : nullptr;
  if (module == nullptr) return kNoModuleColor;

  switch (static_cast<ModuleKind>(module->moduleKind)) {
    case ModuleKind::Wpp:
      return qv::toRenderer(finish(*state, *module, qv::gatherWorldPosition(state, *module)));
    case ModuleKind::Normal:
      return qv::toRenderer(finish(*state, *module, qv::gatherNormal(state, *module)));
    case ModuleKind::UVWPass: {
      ModuleVector uvw{};
      if (!qv::gatherUvw(state, *module, uvw)) {
        ModuleColor colour{};
        module->backgroundColor(colour);
        return qv::toRenderer(colour);
      }
      return qv::toRenderer(finish(*state, *module, uvw));
    }
    case ModuleKind::Velocity:
      return qv::toRenderer(finish(*state, *module, qv::gatherVelocity(state, *module)));
    case ModuleKind::Curvature:
      return qv::toRenderer(finish(*state, *module, qv::gatherCurvature(state, *module)));
    case ModuleKind::Thickness:
      return qv::toRenderer(finish(*state, *module, qv::gatherThickness(state, *module)));
    case ModuleKind::None:
      break;
  }
  return kEmptyModuleColor;
}

}  // namespace

extern "C" miBoolean QuorvaneShader(miColor* result, miState* state, void* /*paras*/) {
  // Everything the sample needs was copied into the module by init. A sample that fails keeps
  // the result as it was; the failure is reported once for the instance, not for every sample.
  void* cell = nullptr;
  try {
    if (result == nullptr) return miTRUE;
    if (state == nullptr) {
      *result = kNoModuleColor;
      return miTRUE;
    }
    cell = instanceCell(state);
    *result = shadeSample(state, cell);
  } catch (...) {
    if (qv::firstFailure(cell)) qv::reportCaught("a sample");
  }
  return miTRUE;
}
