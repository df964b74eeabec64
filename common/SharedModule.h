// Pass modules: the settings of one render pass and the operations that turn a
// sample's input into the pass's colour. Built into both the plug-in and the
// shader library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ModuleSettings.h"
#include "QuorvaneVersion.h"

/// Four 32-bit floats r, g, b, a; laid out as the renderer's colour.
struct ModuleColor {
  float r, g, b, a;
};

/// Three 32-bit floats; laid out as the renderer's vector.
struct ModuleVector {
  float x, y, z;
};

/// Input of the velocity pass, filled per sample by the shader.
struct VelocityInput {
  ModuleVector motion;  ///< camera space for screen-pixel and camera-vector modes, untransformed otherwise
  float rayLength;      ///< the primary ray's length
  float focalPixelsX;   ///< focal length in pixels across the image
  float focalPixelsY;   ///< focal length in pixels down the image
  float depthAngleX;    ///< signed angle added by the depth motion, x-z plane, radians
  float depthAngleY;    ///< signed angle added by the depth motion, y-z plane, radians
};

/// Input of the curvature pass.
struct CurvatureInput {
  float convexity;         ///< mean normal angle over convex hits, 0..1
  float concavity;         ///< mean normal angle over concave hits, 0..1
  float curvatureBalance;  ///< (convexity - concavity + 1) / 2
};

/// Input of the thickness pass.
struct ThicknessInput {
  float thickness;  ///< mean exit distance, relative to maxDepth when clamped
};

/// The module word that travels as the shader's `module` parameter:
/// kind in bits 24 to 31, settings-present flag in bits 20 to 23, version in bits 0 to 19.
namespace moduleword {
inline constexpr std::uint32_t make(int kind, bool settingsPresent, int version = kQuorvaneVersion) {
  const std::uint32_t v = static_cast<std::uint32_t>(version) & 0xFFFFFu;
  if (!settingsPresent) return v;
  return (static_cast<std::uint32_t>(kind) & 0xFFu) << 24 | (1u << 20) | v;
}
/// The kind named by a word, 0 when its settings-present flag is clear.
inline constexpr int kind(std::uint32_t word) {
  return (word & 0x00F00000u) != 0 ? static_cast<int>(word >> 24) : 0;
}
inline constexpr int version(std::uint32_t word) {
  return static_cast<int>(word & 0xFFFFFu);
}
}  // namespace moduleword

/// Root of the pass-module classes. A module is always handled through a pointer to this class.
class SharedModuleBase {
 public:
  std::int32_t intData[kBagSize];
  float floatData[kBagSize];
  bool boolData[kBagSize];
  std::string stringData[kBagSize];
  ModuleVector vectorData[kBagSize];
  std::vector<std::uint8_t> blob;  ///< opaque payload, filled only by the scene-file loader
  std::int32_t moduleKind = 0;

  SharedModuleBase();
  SharedModuleBase(const SharedModuleBase&) = default;
  SharedModuleBase& operator=(const SharedModuleBase&) = default;

  // Virtual operations, in slot order.
  virtual ~SharedModuleBase();
  virtual SharedModuleBase* clone() const = 0;
  virtual void setDefaults() = 0;
  virtual void evaluate(ModuleColor& out, const void* input) const;
  virtual void backgroundColor(ModuleColor& out) const;
  virtual int intCount() const;
  virtual int floatCount() const;
  virtual int boolCount() const;
  virtual int stringCount() const;
  virtual int vectorCount() const;
  virtual std::int32_t* intSettings();
  virtual float* floatSettings();
  virtual bool* boolSettings();
  virtual std::string* stringSettings();
  virtual ModuleVector* vectorSettings();

  /// Sets every bag entry, index 0 included, to its cleared value.
  void clearBag();
  /// Clears the bag and copies the typed settings into it by the bag index rule. True when done.
  /// False, with the bag left cleared, when the settings cannot be packed: more than
  /// kBagSize - 1 of them, a negative count, or a count without an accessor behind it.
  bool packSettings();
};

/// Supplies `clone` for the concrete class T.
template <class T>
class SharedModuleBaseCRTP : public SharedModuleBase {
 public:
  SharedModuleBase* clone() const override { return new T(static_cast<const T&>(*this)); }
};

class SharedModuleNone final : public SharedModuleBaseCRTP<SharedModuleNone> {
 public:
  SharedModuleNone();
  void setDefaults() override;
  void evaluate(ModuleColor& out, const void* input) const override;
  void backgroundColor(ModuleColor& out) const override;
};

// Each kind keeps its typed settings in one array per type, so that the pointer a group
// accessor gives and the count it is read with always stay inside one object. Positions, counts
// and bag indices all come from the kind's table in ModuleSettings.h; the settings keep their
// names through accessors of the same name.

class SharedModuleWpp final : public SharedModuleBaseCRTP<SharedModuleWpp> {
 public:
  static constexpr const modulesettings::KindSettings& kSettings = modulesettings::kWpp;
  static constexpr int kIntCount = countOf(kSettings, modulesettings::Group::Int);
  static constexpr int kFloatCount = countOf(kSettings, modulesettings::Group::Float);
  static constexpr int kBoolCount = countOf(kSettings, modulesettings::Group::Bool);
  // Where each setting travels in the bag.
  static constexpr int kBagAxisRed = modulesettings::bagIndexOf(kSettings, "axisRed");
  static constexpr int kBagAxisGreen = modulesettings::bagIndexOf(kSettings, "axisGreen");
  static constexpr int kBagAxisBlue = modulesettings::bagIndexOf(kSettings, "axisBlue");
  static constexpr int kBagCoordinateSpace = modulesettings::bagIndexOf(kSettings, "coordinateSpace");
  static constexpr int kBagCenterX = modulesettings::bagIndexOf(kSettings, "center");  ///< then y and z
  static constexpr int kBagRadius = modulesettings::bagIndexOf(kSettings, "radius");
  static constexpr int kBagClampColorSpace = modulesettings::bagIndexOf(kSettings, "clampColorSpace");
  std::int32_t ints[kIntCount];
  float floats[kFloatCount];
  bool bools[kBoolCount];

  std::int32_t& axisRed() { return ints[modulesettings::offsetOf(kSettings, "axisRed")]; }
  std::int32_t& axisGreen() { return ints[modulesettings::offsetOf(kSettings, "axisGreen")]; }
  std::int32_t& axisBlue() { return ints[modulesettings::offsetOf(kSettings, "axisBlue")]; }
  std::int32_t& coordinateSpace() { return ints[modulesettings::offsetOf(kSettings, "coordinateSpace")]; }
  float* center() { return &floats[modulesettings::offsetOf(kSettings, "center")]; }  ///< x, y, z
  float& radius() { return floats[modulesettings::offsetOf(kSettings, "radius")]; }
  bool& clampColorSpace() { return bools[modulesettings::offsetOf(kSettings, "clampColorSpace")]; }

  SharedModuleWpp();
  void setDefaults() override;
  void evaluate(ModuleColor& out, const void* input) const override;  // input: ModuleVector
  void backgroundColor(ModuleColor& out) const override;
  int intCount() const override { return kIntCount; }
  int floatCount() const override { return kFloatCount; }
  int boolCount() const override { return kBoolCount; }
  std::int32_t* intSettings() override { return ints; }
  float* floatSettings() override { return floats; }
  bool* boolSettings() override { return bools; }
};

class SharedModuleNormal final : public SharedModuleBaseCRTP<SharedModuleNormal> {
 public:
  static constexpr const modulesettings::KindSettings& kSettings = modulesettings::kNormal;
  static constexpr int kIntCount = countOf(kSettings, modulesettings::Group::Int);
  static constexpr int kBoolCount = countOf(kSettings, modulesettings::Group::Bool);
  static_assert(countOf(kSettings, modulesettings::Group::Float) == 0);
  static constexpr int kBagAxisRed = modulesettings::bagIndexOf(kSettings, "axisRed");
  static constexpr int kBagAxisGreen = modulesettings::bagIndexOf(kSettings, "axisGreen");
  static constexpr int kBagAxisBlue = modulesettings::bagIndexOf(kSettings, "axisBlue");
  static constexpr int kBagCoordinateSpace = modulesettings::bagIndexOf(kSettings, "coordinateSpace");
  static constexpr int kBagClampColorSpace = modulesettings::bagIndexOf(kSettings, "clampColorSpace");
  std::int32_t ints[kIntCount];
  bool bools[kBoolCount];

  std::int32_t& axisRed() { return ints[modulesettings::offsetOf(kSettings, "axisRed")]; }
  std::int32_t& axisGreen() { return ints[modulesettings::offsetOf(kSettings, "axisGreen")]; }
  std::int32_t& axisBlue() { return ints[modulesettings::offsetOf(kSettings, "axisBlue")]; }
  std::int32_t& coordinateSpace() { return ints[modulesettings::offsetOf(kSettings, "coordinateSpace")]; }
  bool& clampColorSpace() { return bools[modulesettings::offsetOf(kSettings, "clampColorSpace")]; }

  SharedModuleNormal();
  void setDefaults() override;
  void evaluate(ModuleColor& out, const void* input) const override;  // input: ModuleVector
  void backgroundColor(ModuleColor& out) const override;
  int intCount() const override { return kIntCount; }
  int boolCount() const override { return kBoolCount; }
  std::int32_t* intSettings() override { return ints; }
  bool* boolSettings() override { return bools; }
};

class SharedModuleUVWPass final : public SharedModuleBaseCRTP<SharedModuleUVWPass> {
 public:
  static constexpr const modulesettings::KindSettings& kSettings = modulesettings::kUvw;
  static constexpr int kIntCount = countOf(kSettings, modulesettings::Group::Int);
  static_assert(countOf(kSettings, modulesettings::Group::Float) == 0 &&
                countOf(kSettings, modulesettings::Group::Bool) == 0);
  static constexpr int kBagAxisRed = modulesettings::bagIndexOf(kSettings, "axisRed");
  static constexpr int kBagAxisGreen = modulesettings::bagIndexOf(kSettings, "axisGreen");
  static constexpr int kBagAxisBlue = modulesettings::bagIndexOf(kSettings, "axisBlue");
  static constexpr int kBagMapChannel = modulesettings::bagIndexOf(kSettings, "mapChannel");
  std::int32_t ints[kIntCount];

  std::int32_t& axisRed() { return ints[modulesettings::offsetOf(kSettings, "axisRed")]; }
  std::int32_t& axisGreen() { return ints[modulesettings::offsetOf(kSettings, "axisGreen")]; }
  std::int32_t& axisBlue() { return ints[modulesettings::offsetOf(kSettings, "axisBlue")]; }
  std::int32_t& mapChannel() { return ints[modulesettings::offsetOf(kSettings, "mapChannel")]; }

  SharedModuleUVWPass();
  void setDefaults() override;
  void evaluate(ModuleColor& out, const void* input) const override;  // input: ModuleVector (u, v, w)
  void backgroundColor(ModuleColor& out) const override;
  int intCount() const override { return kIntCount; }
  std::int32_t* intSettings() override { return ints; }
};

/// How the velocity pass measures motion.
enum class VelocityMode : int { ScreenPixels = 0, CameraVector = 1, InternalVector = 2 };

class SharedModuleVelocity final : public SharedModuleBaseCRTP<SharedModuleVelocity> {
 public:
  static constexpr const modulesettings::KindSettings& kSettings = modulesettings::kVelocity;
  static constexpr int kIntCount = countOf(kSettings, modulesettings::Group::Int);
  static constexpr int kFloatCount = countOf(kSettings, modulesettings::Group::Float);
  static constexpr int kBoolCount = countOf(kSettings, modulesettings::Group::Bool);
  static constexpr int kBagAxisRed = modulesettings::bagIndexOf(kSettings, "axisRed");
  static constexpr int kBagAxisGreen = modulesettings::bagIndexOf(kSettings, "axisGreen");
  static constexpr int kBagAxisBlue = modulesettings::bagIndexOf(kSettings, "axisBlue");
  static constexpr int kBagVelocityMode = modulesettings::bagIndexOf(kSettings, "velocityMode");
  static constexpr int kBagMaxVelocity = modulesettings::bagIndexOf(kSettings, "maxVelocity");
  static constexpr int kBagClampColorSpace = modulesettings::bagIndexOf(kSettings, "clampColorSpace");
  std::int32_t ints[kIntCount];
  float floats[kFloatCount];
  bool bools[kBoolCount];

  std::int32_t& axisRed() { return ints[modulesettings::offsetOf(kSettings, "axisRed")]; }
  std::int32_t& axisGreen() { return ints[modulesettings::offsetOf(kSettings, "axisGreen")]; }
  std::int32_t& axisBlue() { return ints[modulesettings::offsetOf(kSettings, "axisBlue")]; }
  std::int32_t& velocityMode() { return ints[modulesettings::offsetOf(kSettings, "velocityMode")]; }
  float& maxVelocity() { return floats[modulesettings::offsetOf(kSettings, "maxVelocity")]; }
  bool& clampColorSpace() { return bools[modulesettings::offsetOf(kSettings, "clampColorSpace")]; }

  SharedModuleVelocity();
  void setDefaults() override;
  void evaluate(ModuleColor& out, const void* input) const override;  // input: VelocityInput
  void backgroundColor(ModuleColor& out) const override;
  int intCount() const override { return kIntCount; }
  int floatCount() const override { return kFloatCount; }
  int boolCount() const override { return kBoolCount; }
  std::int32_t* intSettings() override { return ints; }
  float* floatSettings() override { return floats; }
  bool* boolSettings() override { return bools; }
};

class SharedModuleCurvature final : public SharedModuleBaseCRTP<SharedModuleCurvature> {
 public:
  static constexpr const modulesettings::KindSettings& kSettings = modulesettings::kCurvature;
  static constexpr int kIntCount = countOf(kSettings, modulesettings::Group::Int);
  static constexpr int kFloatCount = countOf(kSettings, modulesettings::Group::Float);
  static_assert(countOf(kSettings, modulesettings::Group::Bool) == 0);
  static constexpr int kBagAxisRed = modulesettings::bagIndexOf(kSettings, "axisRed");
  static constexpr int kBagAxisGreen = modulesettings::bagIndexOf(kSettings, "axisGreen");
  static constexpr int kBagAxisBlue = modulesettings::bagIndexOf(kSettings, "axisBlue");
  static constexpr int kBagSampleRadius = modulesettings::bagIndexOf(kSettings, "sampleRadius");
  std::int32_t ints[kIntCount];
  float floats[kFloatCount];

  std::int32_t& axisRed() { return ints[modulesettings::offsetOf(kSettings, "axisRed")]; }
  std::int32_t& axisGreen() { return ints[modulesettings::offsetOf(kSettings, "axisGreen")]; }
  std::int32_t& axisBlue() { return ints[modulesettings::offsetOf(kSettings, "axisBlue")]; }
  float& sampleRadius() { return floats[modulesettings::offsetOf(kSettings, "sampleRadius")]; }

  SharedModuleCurvature();
  void setDefaults() override;
  void evaluate(ModuleColor& out, const void* input) const override;  // input: CurvatureInput
  void backgroundColor(ModuleColor& out) const override;
  int intCount() const override { return kIntCount; }
  int floatCount() const override { return kFloatCount; }
  std::int32_t* intSettings() override { return ints; }
  float* floatSettings() override { return floats; }
};

class SharedModuleThickness final : public SharedModuleBaseCRTP<SharedModuleThickness> {
 public:
  static constexpr const modulesettings::KindSettings& kSettings = modulesettings::kThickness;
  static constexpr int kIntCount = countOf(kSettings, modulesettings::Group::Int);
  static constexpr int kFloatCount = countOf(kSettings, modulesettings::Group::Float);
  static constexpr int kBoolCount = countOf(kSettings, modulesettings::Group::Bool);
  static constexpr int kBagQuality = modulesettings::bagIndexOf(kSettings, "quality");
  static constexpr int kBagMaxDepth = modulesettings::bagIndexOf(kSettings, "maxDepth");
  static constexpr int kBagClampColorSpace = modulesettings::bagIndexOf(kSettings, "clampColorSpace");
  std::int32_t ints[kIntCount];
  float floats[kFloatCount];
  bool bools[kBoolCount];

  std::int32_t& quality() { return ints[modulesettings::offsetOf(kSettings, "quality")]; }
  float& maxDepth() { return floats[modulesettings::offsetOf(kSettings, "maxDepth")]; }
  bool& clampColorSpace() { return bools[modulesettings::offsetOf(kSettings, "clampColorSpace")]; }

  SharedModuleThickness();
  void setDefaults() override;
  void evaluate(ModuleColor& out, const void* input) const override;  // input: ThicknessInput
  void backgroundColor(ModuleColor& out) const override;
  int intCount() const override { return kIntCount; }
  int floatCount() const override { return kFloatCount; }
  int boolCount() const override { return kBoolCount; }
  std::int32_t* intSettings() override { return ints; }
  float* floatSettings() override { return floats; }
  bool* boolSettings() override { return bools; }
};

/// A new module of the class of `kind`, with its defaults; any kind outside 1 to 6 gives
/// a SharedModuleNone. The caller owns the result. Throws std::bad_alloc when out of memory.
SharedModuleBase* createModuleForKind(int kind);

// The colour, the vector and the input records are read as plain runs of 32-bit floats,
// laid out as the renderer's own colour and vector.
static_assert(sizeof(float) == 4);
static_assert(sizeof(ModuleColor) == 4 * sizeof(float));
static_assert(sizeof(ModuleVector) == 3 * sizeof(float));
static_assert(sizeof(VelocityInput) == 8 * sizeof(float));
static_assert(sizeof(CurvatureInput) == 3 * sizeof(float));
static_assert(sizeof(ThicknessInput) == sizeof(float));
// boolData travels as one byte per entry.
static_assert(sizeof(bool) == 1);
// The word's layout: kind in the top byte, the flag below it, the version in the low 20 bits.
static_assert(kQuorvaneVersion >= 0 && kQuorvaneVersion <= 0xFFFFF, "the version fits the module word");
static_assert(moduleword::make(1, true) == (0x01100000u | kQuorvaneVersion) &&
              moduleword::make(6, true) == (0x06100000u | kQuorvaneVersion));
static_assert(moduleword::make(6, false) == static_cast<std::uint32_t>(kQuorvaneVersion) &&
              moduleword::kind(0x06000000u | kQuorvaneVersion) == 0);
