/*
 * Flattens each kind's settings table into an array of controls at compile time and hands out the
 * finished rollout by kind. The rollouts point into those arrays, which have static storage, so
 * nothing is built or freed at run time.
 */
#include "SettingsRollouts.h"

#include <array>

namespace {

namespace ms = modulesettings;

/// One control per component of every setting of K, in the table's order.
template <const ms::KindSettings& K>
constexpr auto controlsOf() {
  // Counted first because the array size must be a constant: settings of 3, 1 and 1 components
  // give 5.
  constexpr int n = [] {
    int count = 0;
    for (const ms::Setting& s : K.settings) count += s.components;
    return count;
  }();
  std::array<SettingControl, n> out{};
  int i = 0;
  // A setting at offset 4 with three components yields offsets 4, 5 and 6, which share its limits
  // and entries.
  for (const ms::Setting& s : K.settings)
    for (int c = 0; c < s.components; ++c)
      out[i++] = {s.control,     s.group,   s.offset + c, s.controls[c],
                  s.spinners[c], s.minimum, s.maximum,    s.entries};
  return out;
}

constexpr auto kWpp = controlsOf<ms::kWpp>();
constexpr auto kNormal = controlsOf<ms::kNormal>();
constexpr auto kUvw = controlsOf<ms::kUvw>();
constexpr auto kVelocity = controlsOf<ms::kVelocity>();
constexpr auto kCurvature = controlsOf<ms::kCurvature>();
constexpr auto kThickness = controlsOf<ms::kThickness>();

template <std::size_t N>
constexpr SettingsRollout rolloutOf(const ms::KindSettings& k,
                                    const std::array<SettingControl, N>& controls) {
  return {k.settingsTemplate, k.helpButton,    k.versionLabel,
          k.pickButton,       controls.data(), static_cast<int>(N)};
}

// In ModuleKind order, because the lookup uses the kind minus one: kind 1 reads entry 0.
constexpr SettingsRollout kRollouts[] = {
    rolloutOf(ms::kWpp, kWpp),
    rolloutOf(ms::kNormal, kNormal),
    rolloutOf(ms::kUvw, kUvw),
    rolloutOf(ms::kVelocity, kVelocity),
    rolloutOf(ms::kCurvature, kCurvature),
    rolloutOf(ms::kThickness, kThickness),
};

}  // namespace

const SettingsRollout& settingsRolloutOf(ModuleKind kind) {
  return kRollouts[static_cast<int>(kind) - 1];
}
