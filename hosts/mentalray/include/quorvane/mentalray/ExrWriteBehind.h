// Writing a frame's OpenEXR files while the next frame renders.
#pragma once

#include <quorvane/mentalray/Renderer.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorvane::mentalray {

/// Takes writeExr off the thread that makes it. While an ExrWriteBehind lives, writeExr called
/// on that thread copies the images and returns at once; the files are written later, in the
/// order they were handed over, on a thread of their own, exactly as writeExr would have written
/// them (same checks, same bytes, the same unnamed file renamed into place, so a failure leaves
/// the earlier file whole). The files handed over between two start() calls form one batch (a
/// frame's files). At most one batch is in flight: handing over a file while a batch is still
/// being written waits for that batch first, so the copies never hold more than one frame; their
/// buffers are kept and copied into from frame to frame.
///
/// Used from the one thread that made it.
class QUORVANE_MRHOST_API ExrWriteBehind {
 public:
  ExrWriteBehind();
  /// Waits for the batch in flight; its outcome is dropped. Files handed over but not started
  /// are not written.
  ~ExrWriteBehind();
  ExrWriteBehind(const ExrWriteBehind&) = delete;
  ExrWriteBehind& operator=(const ExrWriteBehind&) = delete;

  /// The files handed over since the last start() (or discard()).
  std::size_t handedOver() const;
  /// Starts writing the files handed over since the last start(); their outcome comes from
  /// finish(). A batch before that was not finished is waited for and its outcome dropped.
  void start();
  /// Forgets the files handed over since the last start(), unwritten.
  void discard();

  struct Outcome {
    std::size_t files = 0;  ///< in the batch
    std::size_t written = 0;
    /// writeExr's message for the file that failed; the batch's later files are not written,
    /// as a failed writeExr stops its caller. Empty when every file was written.
    std::string error;
    double seconds = 0;  ///< writing the batch, on its own thread
  };
  /// Waits for the started batch and returns what became of it; an empty outcome when none was
  /// started since the last finish().
  Outcome finish();

  /// Whether a write-behind takes this thread's writeExr calls.
  static bool onThisThread();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;

  /// Hands one writeExr call to the write-behind of the calling thread; false when it has none.
  static bool take(const std::filesystem::path& file, std::span<const Image> images,
                   const scene::Camera& camera, const ExrWriteOptions& options);
  friend void writeExr(const std::filesystem::path& file, std::span<const Image> images,
                       const scene::Camera& camera, const ExrWriteOptions& options);
};

}  // namespace quorvane::mentalray
