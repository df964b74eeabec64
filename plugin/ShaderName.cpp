/*
 * Hands out one scrambled text in the clear, or null if restoring throws.
 */
#include "ShaderName.h"

#include "ScrambledText.h"

namespace {
constinit ScrambledText declarationName{"QuorvaneShader"};
}  // namespace

const char* shaderDeclarationName() noexcept {
  try {
    return declarationName.text();
  } catch (...) {
    return nullptr;
  }
}
