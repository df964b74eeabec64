// The settings of the six element kinds and the controls of their settings rollouts, as the
// kinds' settings tables give them.
#include <quorvane/max/ElementSettings.h>

#include <vector>

#include "ModuleSettings.h"

namespace quorvane::max {
namespace {

namespace ms = modulesettings;

// The type follows from the control alone: a list gives List, a check box Bool. With no default
// case, a compiler can warn when Control gains an enumerator; a value outside the four ends up as
// Int.
SettingType typeOf(ms::Control control) {
  switch (control) {
    case ms::Control::List:
      return SettingType::List;
    case ms::Control::Check:
      return SettingType::Bool;
    case ms::Control::IntField:
      return SettingType::Int;
    case ms::Control::FloatField:
      return SettingType::Float;
  }
  return SettingType::Int;
}

SettingGroup groupOf(ms::Group group) {
  switch (group) {
    case ms::Group::Int:
      return SettingGroup::Int;
    case ms::Group::Float:
      return SettingGroup::Float;
    case ms::Group::Bool:
      return SettingGroup::Bool;
  }
  return SettingGroup::Int;
}

/// The application's view of the tables, made once. Every span points into storage that is
/// filled before the first span is taken and never grows after.
class Kinds {
 public:
  Kinds() {
    // Settings of all kinds are counted first, so that the reserves below cover everything the
    // second loop adds.
    std::size_t settingCount = 0;
    for (const ms::KindSettings* k : ms::kKinds) settingCount += k->settings.size();
    listKeys_.reserve(settingCount);
    // The kinds hold spans into this vector, so a reallocation during the second loop would leave
    // the earlier ones dangling.
    settings_.reserve(settingCount);
    for (const ms::KindSettings* k : ms::kKinds) {
      // Kinds lie end to end in settings_: if the first has 5 settings, the second starts at 5.
      const std::size_t first = settings_.size();
      for (const ms::Setting& s : k->settings) {
        std::vector<std::string_view>& keys = listKeys_.emplace_back();
        // The keys must be complete before the SettingInfo below takes its view of them.
        for (const ms::ListEntry& e : s.entries) keys.push_back(e.key);
        SettingInfo info{s.key, typeOf(s.control), groupOf(s.group), s.offset, s.components, {}, {}, {},
                         keys};
        for (std::size_t c = 0; c < 3; ++c) {
          info.controlIds[c] = s.controls[c];
          info.spinnerIds[c] = s.spinners[c];
          info.defaults[c] = s.defaults[c];
        }
        settings_.push_back(info);
      }
      // kinds_ may grow here, since its spans point into settings_ and pointers to its own
      // elements are handed out after construction.
      kinds_.push_back({k->classIdA, k->classIdB, k->key, k->settingsTemplate, k->helpButton, k->versionLabel,
                        ms::countOf(*k, ms::Group::Int), ms::countOf(*k, ms::Group::Float),
                        ms::countOf(*k, ms::Group::Bool),
                        std::span<const SettingInfo>(settings_.data() + first, k->settings.size())});
    }
  }
  std::span<const ElementSettingsInfo> kinds() const { return kinds_; }

 private:
  std::vector<std::vector<std::string_view>> listKeys_;
  std::vector<SettingInfo> settings_;
  std::vector<ElementSettingsInfo> kinds_;
};

// Built at the first call and kept until the program ends, so pointers from both lookups stay
// valid between calls.
const Kinds& kinds() {
  static const Kinds k;
  return k;
}

}  // namespace

// The match is exact and case-sensitive; an unknown name gives null.
const SettingInfo* ElementSettingsInfo::find(std::string_view name) const {
  for (const SettingInfo& s : settings)
    if (s.name == name) return &s;
  return nullptr;
}

std::span<const ElementSettingsInfo> elementSettingsKinds() {
  return kinds().kinds();
}

// Both halves of the class id must match.
const ElementSettingsInfo* elementSettingsOf(std::uint32_t classIdA, std::uint32_t classIdB) {
  for (const ElementSettingsInfo& k : elementSettingsKinds())
    if (k.classIdA == classIdA && k.classIdB == classIdB) return &k;
  return nullptr;
}

}  // namespace quorvane::max
