// The root of every failure that the hosts and the command line report: scene import and ray
// casting, the renderer, the application and its scene files, and the command line itself. Each
// layer throws a type of its own, so that a caller who must can tell them apart, and each
// message is complete as it stands: one line naming the file, element, key or option that was
// wrong. A caller that only reports a failure catches this type, whichever layer it came from.
#pragma once

#include <stdexcept>

// Thrown across the shared libraries of the hosts, which hide their symbols: the type must be
// the same one in all of them.
#if defined(__GNUC__) && !defined(_WIN32)
#define QUORVANE_ERROR_API __attribute__((visibility("default")))
#else
#define QUORVANE_ERROR_API
#endif

namespace quorvane {

class QUORVANE_ERROR_API Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorvane
