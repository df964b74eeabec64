// The test side of the shader driver: a fixture that gives every test a fresh
// renderer with the library bound to it, and colour checks.
#pragma once

#include <gtest/gtest.h>

#include "shader_driver.h"

namespace shadertest {

/// Fresh fixture renderer, the library bound to it.
class ShaderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ShaderLibrary::get().handle, nullptr) << loader::lastError();
    ASSERT_NE(ShaderLibrary::fixtureHandle(), nullptr);
    mrfix::reset();
    ShaderLibrary::get().setModuleHandle(ShaderLibrary::fixtureHandle());
  }
  void TearDown() override { EXPECT_EQ(mrfix::badReleases(), 0); }
  static const ShaderLibrary& lib() { return ShaderLibrary::get(); }
};

inline void expectColour(const miColor& c, float r, float g, float b, float a, float tolerance = 1e-5f) {
  EXPECT_NEAR(c.r, r, tolerance);
  EXPECT_NEAR(c.g, g, tolerance);
  EXPECT_NEAR(c.b, b, tolerance);
  EXPECT_NEAR(c.a, a, tolerance);
}

}  // namespace shadertest
