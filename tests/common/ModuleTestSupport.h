// Helpers shared by the pass-module tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "SharedModule.h"

using ModulePtr = std::unique_ptr<SharedModuleBase>;

inline ModulePtr makeModule(int kind) {
  return ModulePtr(createModuleForKind(kind));
}

inline void expectColor(const ModuleColor& got, const ModuleColor& want, float tolerance = 1e-6f) {
  const float g[4] = {got.r, got.g, got.b, got.a};
  const float w[4] = {want.r, want.g, want.b, want.a};
  const char* names[4] = {"r", "g", "b", "a"};
  for (int i = 0; i < 4; ++i) {
    // Relative for large raw values (positions, pixels), absolute near 0..1.
    const float tol = tolerance * std::fmax(1.0f, std::fabs(w[i]));
    EXPECT_NEAR(g[i], w[i], tol) << "channel " << names[i];
  }
}

inline bool isClearedAt(const SharedModuleBase& m, int i) {
  return m.intData[i] == 0 && m.floatData[i] == 0.0f && !m.boolData[i] && m.stringData[i].empty() &&
         m.vectorData[i].x == 0.0f && m.vectorData[i].y == 0.0f && m.vectorData[i].z == 0.0f;
}

/// Every bag entry, index 0 included, holds its cleared value.
inline void expectBagCleared(const SharedModuleBase& m) {
  for (int i = 0; i < kBagSize; ++i) EXPECT_TRUE(isClearedAt(m, i)) << "bag index " << i;
}

/// Writes a non-cleared value into every entry of every bag array.
inline void fillBagWithJunk(SharedModuleBase& m) {
  for (int i = 0; i < kBagSize; ++i) {
    m.intData[i] = 7000 + i;
    m.floatData[i] = -3.5f - static_cast<float>(i);
    m.boolData[i] = true;
    m.stringData[i] = "junk";
    m.vectorData[i] = {1.0f, 2.0f, 3.0f};
  }
}
