// The version as users see it: major.minor.patch, minor and patch in two digits each.
#pragma once

#include <cstdio>

#include "SharedModule.h"

/// Writes the version text of `version` (11000 gives "1.10.00") into `out`, cut to `size` - 1
/// characters. Allocates nothing.
inline void formatVersionText(int version, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return;
  std::snprintf(out, size, "%d.%02d.%02d", version / 10000, (version / 100) % 100, version % 100);
}
