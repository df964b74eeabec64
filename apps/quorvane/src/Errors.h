// The command line's failures and how they end a run. Its own two kinds are a usage error (a bad
// option or option value, exit code 2) and every other failure of a command (exit code 1); the
// hosts' failures (scene, renderer, application) come through as they are thrown, and give 1 as
// well. Every one carries a message that names the file, key or option that was wrong, which is
// printed on one line.
#pragma once

#include <quorvane/Error.h>

#include <exception>
#include <new>

namespace quorvane::cli {

class UsageError : public quorvane::Error {
 public:
  using quorvane::Error::Error;
};

class CommandError : public quorvane::Error {
 public:
  using quorvane::Error::Error;
};

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

/// What a caught failure says, and the exit code it gives the run. The message lives as long as
/// the handler that asked for it: nothing is allocated, so that running out of memory is
/// reported as well as any other failure.
struct Failure {
  const char* message;
  int exitCode;
};

/// The failure being handled: to be called in a handler (`catch (...)`) only. Any exception gives
/// one line: its own message, "out of memory" for an allocation that failed, and "unexpected
/// failure" for anything that is not a standard exception.
inline Failure currentFailure() {
  try {
    throw;
  } catch (const UsageError& e) {
    return {e.what(), kExitUsage};
  } catch (const std::bad_alloc&) {
    return {"out of memory", kExitFailure};
  } catch (const std::exception& e) {
    return {e.what(), kExitFailure};
  } catch (...) {
    return {"unexpected failure", kExitFailure};
  }
}

}  // namespace quorvane::cli
