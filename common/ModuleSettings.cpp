// Laying a kind's defaults into a module's groups, by the kind's table.
#include "ModuleSettings.h"

namespace modulesettings {

void applyDefaults(const KindSettings& kind, std::int32_t* ints, float* floats, bool* bools) {
  for (const Setting& s : kind.settings) {
    for (int c = 0; c < s.components; ++c) {
      const double d = s.defaults[c];
      switch (s.group) {
        case Group::Int:
          ints[s.offset + c] = static_cast<std::int32_t>(d);
          break;
        case Group::Float:
          floats[s.offset + c] = static_cast<float>(d);
          break;
        case Group::Bool:
          bools[s.offset + c] = d != 0;
          break;
      }
    }
  }
}

}  // namespace modulesettings
