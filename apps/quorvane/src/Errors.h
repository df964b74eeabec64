// The two kinds of failure the command line reports: a usage error (a bad
// option or option value, exit code 2) and every other failure of a command
// (exit code 1). Both carry a message that names the file, key or option that
// was wrong; main prints it on one line.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvane::cli {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

}  // namespace quorvane::cli
