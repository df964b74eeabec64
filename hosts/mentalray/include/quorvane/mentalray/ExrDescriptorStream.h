// An OpenEXR output stream on a file descriptor, for files written before they have their name
// (an unnamed or hidden temporary file that is renamed into place once complete).
#pragma once

#include <ImfIO.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quorvane::mentalray {

class ExrDescriptorStream : public Imf::OStream {
 public:
  /// `name` is what OpenEXR's own messages call the file.
  ExrDescriptorStream(int fd, const std::string& name) : Imf::OStream(name.c_str()), fd_(fd) {}
  void write(const char c[], int n) override {
    while (n > 0) {
      const ssize_t k = ::pwrite(fd_, c, static_cast<std::size_t>(n), static_cast<off_t>(pos_));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0)
        throw std::runtime_error(std::strerror(k < 0 ? errno : ENOSPC));  // the caller names the file
      c += k;
      n -= static_cast<int>(k);
      pos_ += static_cast<std::uint64_t>(k);
    }
  }
  std::uint64_t tellp() override { return pos_; }
  void seekp(std::uint64_t pos) override { pos_ = pos; }

 private:
  int fd_;
  std::uint64_t pos_ = 0;
};

}  // namespace quorvane::mentalray
