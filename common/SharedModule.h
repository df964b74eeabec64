// Pass modules: the settings of one render pass and the operations that turn a
// sample's input into the pass's colour. Built into both the plug-in and the
// shader library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Kinds of pass module; any other number stands for the empty module.
enum class ModuleKind : int {
  None = 0,
  Wpp = 1,  ///< World Position
  Normal = 2,
  UVWPass = 3,
  Velocity = 4,
  Curvature = 5,
  Thickness = 6,
};

/// Number of entries in each array of the parameter bag.
inline constexpr int kBagSize = 50;
/// The system's version: major 1, minor 10, patch 0.
inline constexpr int kQuorvaneVersion = 11000;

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

/// Bag index of typed setting k (counted across integers, floats, booleans, strings, vectors).
inline constexpr int bagIndexOf(int k) {
  return k + 1;
}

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
// accessor gives and the count it is read with always stay inside one object. The settings
// keep their names through the positions below and through accessors of the same name.

class SharedModuleWpp final : public SharedModuleBaseCRTP<SharedModuleWpp> {
 public:
  enum IntSetting { kAxisRed, kAxisGreen, kAxisBlue, kCoordinateSpace, kIntCount };
  enum FloatSetting { kCenterX, kCenterY, kCenterZ, kRadius, kFloatCount };
  enum BoolSetting { kClampColorSpace, kBoolCount };
  std::int32_t ints[kIntCount];
  float floats[kFloatCount];
  bool bools[kBoolCount];

  std::int32_t& axisRed() { return ints[kAxisRed]; }
  std::int32_t& axisGreen() { return ints[kAxisGreen]; }
  std::int32_t& axisBlue() { return ints[kAxisBlue]; }
  std::int32_t& coordinateSpace() { return ints[kCoordinateSpace]; }
  float* center() { return &floats[kCenterX]; }  ///< x, y, z
  float& radius() { return floats[kRadius]; }
  bool& clampColorSpace() { return bools[kClampColorSpace]; }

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
  enum IntSetting { kAxisRed, kAxisGreen, kAxisBlue, kCoordinateSpace, kIntCount };
  enum BoolSetting { kClampColorSpace, kBoolCount };
  std::int32_t ints[kIntCount];
  bool bools[kBoolCount];

  std::int32_t& axisRed() { return ints[kAxisRed]; }
  std::int32_t& axisGreen() { return ints[kAxisGreen]; }
  std::int32_t& axisBlue() { return ints[kAxisBlue]; }
  std::int32_t& coordinateSpace() { return ints[kCoordinateSpace]; }
  bool& clampColorSpace() { return bools[kClampColorSpace]; }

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
  enum IntSetting { kAxisRed, kAxisGreen, kAxisBlue, kMapChannel, kIntCount };
  std::int32_t ints[kIntCount];

  std::int32_t& axisRed() { return ints[kAxisRed]; }
  std::int32_t& axisGreen() { return ints[kAxisGreen]; }
  std::int32_t& axisBlue() { return ints[kAxisBlue]; }
  std::int32_t& mapChannel() { return ints[kMapChannel]; }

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
  enum IntSetting { kAxisRed, kAxisGreen, kAxisBlue, kVelocityMode, kIntCount };
  enum FloatSetting { kMaxVelocity, kFloatCount };
  enum BoolSetting { kClampColorSpace, kBoolCount };
  std::int32_t ints[kIntCount];
  float floats[kFloatCount];
  bool bools[kBoolCount];

  std::int32_t& axisRed() { return ints[kAxisRed]; }
  std::int32_t& axisGreen() { return ints[kAxisGreen]; }
  std::int32_t& axisBlue() { return ints[kAxisBlue]; }
  std::int32_t& velocityMode() { return ints[kVelocityMode]; }
  float& maxVelocity() { return floats[kMaxVelocity]; }
  bool& clampColorSpace() { return bools[kClampColorSpace]; }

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
  enum IntSetting { kAxisRed, kAxisGreen, kAxisBlue, kIntCount };
  enum FloatSetting { kSampleRadius, kFloatCount };
  std::int32_t ints[kIntCount];
  float floats[kFloatCount];

  std::int32_t& axisRed() { return ints[kAxisRed]; }
  std::int32_t& axisGreen() { return ints[kAxisGreen]; }
  std::int32_t& axisBlue() { return ints[kAxisBlue]; }
  float& sampleRadius() { return floats[kSampleRadius]; }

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
  enum IntSetting { kQuality, kIntCount };
  enum FloatSetting { kMaxDepth, kFloatCount };
  enum BoolSetting { kClampColorSpace, kBoolCount };
  std::int32_t ints[kIntCount];
  float floats[kFloatCount];
  bool bools[kBoolCount];

  std::int32_t& quality() { return ints[kQuality]; }
  float& maxDepth() { return floats[kMaxDepth]; }
  bool& clampColorSpace() { return bools[kClampColorSpace]; }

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
static_assert(moduleword::make(1, true) == 0x01102AF8u && moduleword::make(6, true) == 0x06102AF8u);
static_assert(moduleword::make(6, false) == 11000u && moduleword::kind(0x06002AF8u) == 0);
