// What a plug-in library tells the host about itself.
#pragma once

#include "maxtypes.h"

/// Release, API and SDK revision of the host this plug-in is built for: 3ds Max 2012.
#define MAX_RELEASE 14000
#define MAX_API_NUM 38
#define MAX_SDK_REV 0
#define MAX_VERSION_WORD(release, api, sdk) ((ULONG)(((release) << 16) | ((api) << 8) | (sdk)))
#define VERSION_3DSMAX MAX_VERSION_WORD(MAX_RELEASE, MAX_API_NUM, MAX_SDK_REV)

class ClassDesc;

/// The exports of a plug-in library, resolved by the host by name.
extern "C" {
typedef const MCHAR* (*LibDescriptionFn)();
typedef int (*LibNumberClassesFn)();
typedef ClassDesc* (*LibClassDescFn)(int i);
typedef ULONG (*LibVersionFn)();
typedef int (*LibInitializeFn)();
typedef int (*LibShutdownFn)();
}
