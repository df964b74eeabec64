// The host application's core interface, as far as plug-ins ask it.
#pragma once

#include "maxheap.h"
#include "maxtypes.h"

/// The core interface of 3ds Max 2012's generation.
class Interface9 : public MaxHeapOperators {
 public:
  virtual ~Interface9() = default;
  /// Whether objects being loaded keep the version text that the plug-in that saved them
  /// wrote beside their settings (1), or skip it (0).
  virtual int GetKeepPluginVersionText() = 0;
};

/// The host's core interface; null when the host offers none.
Interface9* GetCOREInterface9();
