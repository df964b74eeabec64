#include "SettingsRollouts.h"

#include <iterator>

#include "resources/resource.h"

namespace {

constexpr const char* kAxisTexts[] = {"X", "-X", "Y", "-Y", "Z", "-Z"};
constexpr const char* kUvwAxisTexts[] = {"U", "1-U", "V", "1-V", "W", "1-W"};
constexpr const char* kCurvatureAxisTexts[] = {"Convexity", "Concavity", "Balance", "Zero"};
constexpr const char* kSpaceTexts[] = {"World", "Object", "Camera"};
constexpr const char* kVelocityModeTexts[] = {"Screen Pixels", "Camera Vector", "Internal Vector"};

template <std::size_t N>
constexpr SettingControl list(int offset, int control, const char* const (&texts)[N]) {
  return {SettingControlKind::List, SettingGroup::Int, offset, control, 0, 0, 0, texts, static_cast<int>(N)};
}
constexpr SettingControl check(int offset, int control) {
  return {SettingControlKind::Check, SettingGroup::Bool, offset, control, 0, 0, 0, nullptr, 0};
}
constexpr SettingControl floatField(int offset, int edit, int spinner, float lo, float hi) {
  return {SettingControlKind::FloatField, SettingGroup::Float, offset, edit, spinner, lo, hi, nullptr, 0};
}
constexpr SettingControl intField(int offset, int edit, int spinner, float lo, float hi) {
  return {SettingControlKind::IntField, SettingGroup::Int, offset, edit, spinner, lo, hi, nullptr, 0};
}

constexpr float kFar = 1.0e6f;

constexpr SettingControl kWpp[] = {
    list(0, IDC_WPP_RED, kAxisTexts),
    list(1, IDC_WPP_GREEN, kAxisTexts),
    list(2, IDC_WPP_BLUE, kAxisTexts),
    list(3, IDC_WPP_SPACE, kSpaceTexts),
    floatField(0, IDC_WPP_CENTER_X, IDC_WPP_CENTER_X_SPIN, -kFar, kFar),
    floatField(1, IDC_WPP_CENTER_Y, IDC_WPP_CENTER_Y_SPIN, -kFar, kFar),
    floatField(2, IDC_WPP_CENTER_Z, IDC_WPP_CENTER_Z_SPIN, -kFar, kFar),
    floatField(3, IDC_WPP_RADIUS, IDC_WPP_RADIUS_SPIN, 0.0f, kFar),
    check(0, IDC_WPP_CLAMP),
};

constexpr SettingControl kNormal[] = {
    list(0, IDC_NORMAL_RED, kAxisTexts),  list(1, IDC_NORMAL_GREEN, kAxisTexts),
    list(2, IDC_NORMAL_BLUE, kAxisTexts), list(3, IDC_NORMAL_SPACE, kSpaceTexts),
    check(0, IDC_NORMAL_CLAMP),
};

constexpr SettingControl kUvw[] = {
    list(0, IDC_UVW_RED, kUvwAxisTexts),
    list(1, IDC_UVW_GREEN, kUvwAxisTexts),
    list(2, IDC_UVW_BLUE, kUvwAxisTexts),
    intField(3, IDC_UVW_CHANNEL, IDC_UVW_CHANNEL_SPIN, 0, 99),
};

constexpr SettingControl kVelocity[] = {
    list(0, IDC_VELOCITY_RED, kAxisTexts),
    list(1, IDC_VELOCITY_GREEN, kAxisTexts),
    list(2, IDC_VELOCITY_BLUE, kAxisTexts),
    list(3, IDC_VELOCITY_MODE, kVelocityModeTexts),
    floatField(0, IDC_VELOCITY_MAX, IDC_VELOCITY_MAX_SPIN, 0.0f, kFar),
    check(0, IDC_VELOCITY_CLAMP),
};

constexpr SettingControl kCurvature[] = {
    list(0, IDC_CURVATURE_RED, kCurvatureAxisTexts),
    list(1, IDC_CURVATURE_GREEN, kCurvatureAxisTexts),
    list(2, IDC_CURVATURE_BLUE, kCurvatureAxisTexts),
    floatField(0, IDC_CURVATURE_RADIUS, IDC_CURVATURE_RADIUS_SPIN, 0.0f, kFar),
};

// Any quality may be entered; the shader keeps the number of probes within its own limits.
constexpr SettingControl kThickness[] = {
    intField(0, IDC_THICKNESS_QUALITY, IDC_THICKNESS_QUALITY_SPIN, 0, 65536),
    floatField(0, IDC_THICKNESS_DEPTH, IDC_THICKNESS_DEPTH_SPIN, 0.0f, kFar),
    check(0, IDC_THICKNESS_CLAMP),
};

constexpr SettingsRollout kRollouts[] = {
    {IDD_WPP_SETTINGS, IDC_WPP_HELP, IDC_WPP_VERSION, IDC_WPP_PICK_REFERENCE, kWpp,
     static_cast<int>(std::size(kWpp))},
    {IDD_NORMAL_SETTINGS, IDC_NORMAL_HELP, IDC_NORMAL_VERSION, 0, kNormal,
     static_cast<int>(std::size(kNormal))},
    {IDD_UVW_SETTINGS, IDC_UVW_HELP, IDC_UVW_VERSION, 0, kUvw, static_cast<int>(std::size(kUvw))},
    {IDD_VELOCITY_SETTINGS, IDC_VELOCITY_HELP, IDC_VELOCITY_VERSION, 0, kVelocity,
     static_cast<int>(std::size(kVelocity))},
    {IDD_CURVATURE_SETTINGS, IDC_CURVATURE_HELP, IDC_CURVATURE_VERSION, 0, kCurvature,
     static_cast<int>(std::size(kCurvature))},
    {IDD_THICKNESS_SETTINGS, IDC_THICKNESS_HELP, IDC_THICKNESS_VERSION, 0, kThickness,
     static_cast<int>(std::size(kThickness))},
};

}  // namespace

const SettingsRollout& settingsRolloutOf(ModuleKind kind) {
  return kRollouts[static_cast<int>(kind) - 1];
}
