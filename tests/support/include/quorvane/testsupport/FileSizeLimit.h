// A limit on the size of the files this process writes, standing in for a full disk: while it
// lives, a write past it fails with EFBIG (SIGXFSZ is ignored meanwhile). The process's own
// limit and handler come back when it goes, or at lift().
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace quorvane::testsupport {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    held_ = true;
  }
  ~FileSizeLimit() { lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  /// Whether the limit stands.
  bool ok() const { return ok_; }
  /// Puts back the process's own limit and handler.
  void lift() {
    if (!held_) return;
    held_ = false;
    if (ok_) ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_ = SIG_DFL;
  bool ok_ = false;
  bool held_ = false;
};

}  // namespace quorvane::testsupport
