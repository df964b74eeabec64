// The fuzz targets load the real plug-in as the application host does, once per process.
#pragma once

#include <max.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace quorvane::fuzz {

struct LoadedPlugin {
  LibNumberClassesFn numberClasses = nullptr;
  LibClassDescFn classDesc = nullptr;
};

/// The plug-in named at build time, initialised; the process ends when it cannot be loaded.
inline const LoadedPlugin& plugin() {
  static const LoadedPlugin loaded = [] {
    LoadedPlugin p;
    void* library = dlopen(QUORVANE_MAX_DLN, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", QUORVANE_MAX_DLN, dlerror());
      std::abort();
    }
    p.numberClasses = reinterpret_cast<LibNumberClassesFn>(dlsym(library, "LibNumberClasses"));
    p.classDesc = reinterpret_cast<LibClassDescFn>(dlsym(library, "LibClassDesc"));
    auto initialize = reinterpret_cast<LibInitializeFn>(dlsym(library, "LibInitialize"));
    if (p.numberClasses == nullptr || p.classDesc == nullptr || initialize == nullptr || !initialize()) {
      std::fprintf(stderr, "%s: not a usable plug-in\n", QUORVANE_MAX_DLN);
      std::abort();
    }
    return p;
  }();
  return loaded;
}

}  // namespace quorvane::fuzz
