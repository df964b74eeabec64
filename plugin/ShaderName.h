// The name under which the shader library exports its render-element shader.
#pragma once

/// The shader's declaration name, in the clear; null only if it could not be restored.
const char* shaderDeclarationName() noexcept;
