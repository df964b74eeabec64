// Shared by the plug-in tests: the loaded QuorvaneMax library, its elements, and stand-ins for
// the parts of the host that the tests play (the mental ray translator, the scanline renderer).
#pragma once

#include <gtest/gtest.h>
#include <max.h>
#include <quorvane/max/Core.h>

#include <memory>
#include <string>
#include <vector>

#include "SharedModule.h"
#include "resources/resource.h"

/// The exports of the loaded library, resolved by name (on Windows by ordinal, as 3ds Max does).
struct PluginExports {
  LibDescriptionFn LibDescription = nullptr;
  LibNumberClassesFn LibNumberClasses = nullptr;
  LibClassDescFn LibClassDesc = nullptr;
  LibVersionFn LibVersion = nullptr;
  LibInitializeFn LibInitialize = nullptr;
  LibShutdownFn LibShutdown = nullptr;
};

/// The library, loaded once for the test program (see PluginTestSupport.cpp).
const PluginExports& plugin();

/// The handle that loading the library gave.
void* pluginModule();

/// Class descriptor `index` of the library, as a ClassDesc2.
ClassDesc2* classDescAt(int index);

struct ElementDeleter {
  void operator()(MaxRenderElement* e) const {
    if (e != nullptr) e->DeleteThis();
  }
};
using ElementPtr = std::unique_ptr<MaxRenderElement, ElementDeleter>;

/// A new element from class descriptor `index` (0 World Position to 5 Thickness).
ElementPtr createElement(int index);

/// Names a test over the six class descriptors (parameter 0 World Position to 5 Thickness)
/// after its kind, so that a test list reads the same in every build.
inline std::string kindTestName(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[6] = {"WorldPosition", "Normal",    "UvwPass",
                                       "Velocity",      "Curvature", "Thickness"};
  return info.param >= 0 && info.param < 6 ? names[info.param]
                                           : std::string("Kind").append(std::to_string(info.param));
}

inline imrShaderTranslation* translationOf(MaxRenderElement& e) {
  return static_cast<imrShaderTranslation*>(e.GetInterface(IMRSHADERTRANSLATION_INTERFACE_ID));
}

/// Dialog templates of the rollouts, and the controls of each kind's settings rollout in the
/// order of the module's typed settings (integers, floats, booleans), index 0 World Position
/// to 5 Thickness.
inline constexpr int kElementTemplate = IDD_ELEMENT;
inline constexpr int kSettingsTemplates[6] = {IDD_WPP_SETTINGS,       IDD_NORMAL_SETTINGS,
                                              IDD_UVW_SETTINGS,       IDD_VELOCITY_SETTINGS,
                                              IDD_CURVATURE_SETTINGS, IDD_THICKNESS_SETTINGS};
inline const std::vector<int> kSettingControls[6] = {
    {IDC_WPP_RED, IDC_WPP_GREEN, IDC_WPP_BLUE, IDC_WPP_SPACE, IDC_WPP_CENTER_X, IDC_WPP_CENTER_Y,
     IDC_WPP_CENTER_Z, IDC_WPP_RADIUS, IDC_WPP_CLAMP},
    {IDC_NORMAL_RED, IDC_NORMAL_GREEN, IDC_NORMAL_BLUE, IDC_NORMAL_SPACE, IDC_NORMAL_CLAMP},
    {IDC_UVW_RED, IDC_UVW_GREEN, IDC_UVW_BLUE, IDC_UVW_CHANNEL},
    {IDC_VELOCITY_RED, IDC_VELOCITY_GREEN, IDC_VELOCITY_BLUE, IDC_VELOCITY_MODE, IDC_VELOCITY_MAX,
     IDC_VELOCITY_CLAMP},
    {IDC_CURVATURE_RED, IDC_CURVATURE_GREEN, IDC_CURVATURE_BLUE, IDC_CURVATURE_RADIUS},
    {IDC_THICKNESS_QUALITY, IDC_THICKNESS_DEPTH, IDC_THICKNESS_CLAMP},
};

/// A value for each of those controls, away from the kind's default.
inline const std::vector<double> kChangedSettings[6] = {
    {1, 3, 5, 2, 1.5, -2, 3.25, 7, 1},
    {1, 3, 5, 1, 1},
    {1, 3, 5, 2},
    {1, 3, 5, 1, 12.5, 1},
    {2, 3, 0, 2.5},
    {300, 2.5, 0},  // a quality beyond what the shader uses may be entered
};

/// An element's rollouts, opened through its CreateParamDialog as the render dialog opens
/// them, and closed when this goes. Controls are worked as a user works them.
class Rollouts {
 public:
  explicit Rollouts(MaxRenderElement& e, IRendParams* params = nullptr);
  ~Rollouts();
  Rollouts(const Rollouts&) = delete;
  Rollouts& operator=(const Rollouts&) = delete;

  /// The dialog of the rollout made from `dialogTemplate`; null when it is not open.
  HWND dialog(int dialogTemplate) const;
  HWND element() const { return dialog(kElementTemplate); }
  HWND settings() const { return settings_; }
  quorvane::max::HostRenderElementParamDlg* dlg() const { return dlg_; }

  /// Sets control `id` of the settings rollout as a user would (list entry, check state,
  /// typed number); fails the test when the control does not take it.
  void set(int id, double value);
  /// What control `id` of the settings rollout shows.
  double value(int id) const;
  /// Every setting the settings rollout shows, in the module's order.
  std::vector<double> values() const;

 private:
  quorvane::max::HostRenderElementParamDlg* dlg_ = nullptr;
  HWND settings_ = nullptr;
  int kindIndex_ = -1;
};

/// Changes settings of a new element through its rollouts: (control, value) pairs.
void setThroughRollouts(MaxRenderElement& e, std::initializer_list<std::pair<int, double>> changes);

/// One declared shader parameter (name, type), as the host builds a block from it.
using DeclaredParam = quorvane::max::BlockParam;
/// Parameters of a shader declaration, in order.
using Declaration = std::vector<DeclaredParam>;

/// The declaration of the render-element shader, in its order and with its types.
Declaration shaderDeclaration();

/// A shader instance of the translator: a name and a block built from a declaration.
class TestShader : public imrShader {
 public:
  TestShader(std::string name, const Declaration& declaration);
  ~TestShader() override;
  const MCHAR* GetName() override { return name_.c_str(); }
  IParamBlock2* GetParametersParamBlock() override { return block_; }

  /// Identifier of the parameter called exactly `name`; -1 when the block has none.
  ParamID idOf(const std::string& name);
  int intAt(const std::string& name, int j = 0);
  float floatAt(const std::string& name, int j);
  int count(const std::string& name);

 private:
  std::string name_;
  IParamBlock2* block_;
};

/// The translator's shader creation: records every request, and answers with a shader built
/// from the declaration when the declaration name is the one it knows.
class RecordingShaderCreation : public imrShaderCreation {
 public:
  struct Call {
    std::string declarationName;
    std::string shaderName;
  };

  explicit RecordingShaderCreation(std::string knownDeclaration = "QuorvaneShader")
      : known_(std::move(knownDeclaration)) {}
  imrShader* CreateShader(const MCHAR* declarationName, const MCHAR* shaderName) override;

  std::vector<Call> calls;
  std::vector<std::unique_ptr<TestShader>> shaders;

 private:
  std::string known_;
};

/// A translation interface with nothing in it.
class NullTranslation : public imrTranslation {};

/// The velocity that a shade context offers.
class FixedVelocity : public IShadeContextVelocity {
 public:
  Point3 velocity;
  Point3 GetVelocity() override { return velocity; }
};

/// One sample of the scanline renderer with fixed geometry. Points and vectors go from camera
/// to world by adding (or, for vectors, permuting) fixed amounts, to object by scaling, so
/// that each frame gives a different answer.
class TestShadeContext : public ShadeContext {
 public:
  Point3 point{1.0f, 2.0f, 3.0f};
  Point3 normal{0.0f, 0.6f, 0.8f};
  Point3 uvw[3] = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f}};
  FixedVelocity* velocity = nullptr;  ///< offered when set

  Point3 P() override { return point; }
  Point3 Normal() override { return normal; }
  Point3 UVW(int channel) override { return channel >= 0 && channel < 3 ? uvw[channel] : Point3(); }
  Point3 PointTo(const Point3& p, RefFrame ito) override;
  Point3 VectorTo(const Point3& v, RefFrame ito) override;
  Point3 PointFrom(const Point3& p, RefFrame) override { return p; }
  Point3 VectorFrom(const Point3& v, RefFrame) override { return v; }
  BaseInterface* GetInterface(Interface_ID id) override {
    return id == IID_SHADE_CONTEXT_VELOCITY ? velocity : nullptr;
  }
};

/// Stands in for a material's shading model.
inline Shader* someShader() {
  static int material = 0;
  return reinterpret_cast<Shader*>(&material);
}

inline void expectAColor(const AColor& got, const AColor& want, float tolerance = 1e-6f) {
  EXPECT_NEAR(got.r, want.r, tolerance);
  EXPECT_NEAR(got.g, want.g, tolerance);
  EXPECT_NEAR(got.b, want.b, tolerance);
  EXPECT_NEAR(got.a, want.a, tolerance);
}
