// The settings of the six element kinds and the controls of their settings rollouts.
#include <quorvane/max/ElementSettings.h>

namespace quorvane::max {
namespace {

constexpr std::string_view kAxisList[] = {"x", "-x", "y", "-y", "z", "-z"};
constexpr std::string_view kUvwAxisList[] = {"u", "1-u", "v", "1-v", "w", "1-w"};
constexpr std::string_view kCurvatureAxisList[] = {"convexity", "concavity", "curvatureBalance", "zero"};
constexpr std::string_view kSpaceList[] = {"world", "object", "camera"};
constexpr std::string_view kVelocityModeList[] = {"ScreenPixels", "CameraVector", "InternalVector"};

constexpr SettingInfo list(std::string_view name, int offset, int control, int def,
                           std::span<const std::string_view> values) {
  return {name, SettingType::List, SettingGroup::Int, offset, 1, {control, 0, 0}, {0, 0, 0},
          {double(def), 0, 0}, values};
}
constexpr SettingInfo integer(std::string_view name, int offset, int edit, int spinner, int def) {
  return {name, SettingType::Int, SettingGroup::Int, offset, 1, {edit, 0, 0}, {spinner, 0, 0},
          {double(def), 0, 0}, {}};
}
constexpr SettingInfo number(std::string_view name, int offset, int edit, int spinner, double def) {
  return {name, SettingType::Float, SettingGroup::Float, offset, 1, {edit, 0, 0}, {spinner, 0, 0},
          {def, 0, 0}, {}};
}
constexpr SettingInfo check(std::string_view name, int offset, int control, bool def) {
  return {name, SettingType::Bool, SettingGroup::Bool, offset, 1, {control, 0, 0}, {0, 0, 0},
          {def ? 1.0 : 0.0, 0, 0}, {}};
}

constexpr SettingInfo kWpp[] = {
    list("axisRed", 0, 1029, 0, kAxisList),
    list("axisGreen", 1, 1030, 2, kAxisList),
    list("axisBlue", 2, 1031, 4, kAxisList),
    list("coordinateSpace", 3, 1012, 0, kSpaceList),
    {"center", SettingType::Float, SettingGroup::Float, 0, 3, {1000, 1002, 1004}, {1001, 1003, 1005},
     {0, 0, 0}, {}},
    number("radius", 3, 1006, 1007, 50.0),
    check("clampColorSpace", 0, 1056, false),
};

constexpr SettingInfo kNormal[] = {
    list("axisRed", 0, 1015, 0, kAxisList),
    list("axisGreen", 1, 1016, 2, kAxisList),
    list("axisBlue", 2, 1017, 4, kAxisList),
    list("coordinateSpace", 3, 1076, 0, kSpaceList),
    check("clampColorSpace", 0, 1078, false),
};

constexpr SettingInfo kUvw[] = {
    list("axisRed", 0, 1022, 0, kUvwAxisList),
    list("axisGreen", 1, 1023, 2, kUvwAxisList),
    list("axisBlue", 2, 1024, 4, kUvwAxisList),
    integer("mapChannel", 3, 1050, 1051, 1),
};

constexpr SettingInfo kVelocity[] = {
    list("axisRed", 0, 1064, 0, kAxisList),
    list("axisGreen", 1, 1066, 2, kAxisList),
    list("axisBlue", 2, 1068, 4, kAxisList),
    list("velocityMode", 3, 1069, 0, kVelocityModeList),
    number("maxVelocity", 0, 1071, 1072, 50.0),
    check("clampColorSpace", 0, 1070, false),
};

constexpr SettingInfo kCurvature[] = {
    list("axisRed", 0, 1093, 0, kCurvatureAxisList),
    list("axisGreen", 1, 1094, 1, kCurvatureAxisList),
    list("axisBlue", 2, 1095, 3, kCurvatureAxisList),
    number("sampleRadius", 0, 1096, 1097, 1.0),
};

constexpr SettingInfo kThickness[] = {
    integer("quality", 0, 1101, 1102, 16),
    number("maxDepth", 0, 1098, 1099, 10.0),
    check("clampColorSpace", 0, 1100, true),
};

constexpr ElementSettingsInfo kKinds[] = {
    {0x2DB879DA, 0x7BD55F74, "wpp", 123, 1034, 1052, 4, 4, 1, kWpp},
    {0x65A47C4F, 0x7FC513B4, "normal", 124, 1032, 1053, 4, 0, 1, kNormal},
    {0x3B671BEF, 0x179D1BAE, "uvw", 125, 1037, 1054, 4, 0, 0, kUvw},
    {0x59EB40BB, 0x153317FF, "velocity", 131, 1057, 1061, 4, 1, 1, kVelocity},
    {0x3E4E2C75, 0x65C80FAA, "curvature", 132, 1079, 1083, 3, 1, 0, kCurvature},
    {0x7D0545D7, 0x26A03D79, "thickness", 133, 1084, 1088, 1, 1, 1, kThickness},
};

}  // namespace

const SettingInfo* ElementSettingsInfo::find(std::string_view name) const {
  for (const SettingInfo& s : settings)
    if (s.name == name) return &s;
  return nullptr;
}

std::span<const ElementSettingsInfo> elementSettingsKinds() {
  return kKinds;
}

const ElementSettingsInfo* elementSettingsOf(std::uint32_t classIdA, std::uint32_t classIdB) {
  for (const ElementSettingsInfo& k : kKinds)
    if (k.classIdA == classIdA && k.classIdB == classIdB) return &k;
  return nullptr;
}

}  // namespace quorvane::max
