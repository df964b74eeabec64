// Writing an OpenEXR file while its images render.
#pragma once

#include <quorvane/mentalray/Renderer.h>

#include <filesystem>
#include <memory>
#include <span>

namespace quorvane::mentalray {

/// One OpenEXR file of images that are still rendering, written as writeExr writes it (the same
/// checks, header and pixels, into an unnamed file that is put in place once complete). Its rows
/// are compressed and written while the render goes on: as the render finishes rows from the top
/// (RenderOptions::rowsFinished), a thread of the stream's own writes them, on OpenEXR's threads.
/// The images' pixels are read where they are: the images must stay where they are, and their
/// finished rows unchanged, until finish() returns or the stream goes.
class QUORVANE_MRHOST_API ExrStream {
 public:
  /// Checks the images and begins the file: throws RenderError as writeExr would.
  ExrStream(const std::filesystem::path& file, std::span<const Image> images, const scene::Camera& camera,
            const ExrWriteOptions& options);
  /// A stream that did not finish leaves no file, and the file at its name as it was.
  ~ExrStream();
  ExrStream(const ExrStream&) = delete;
  ExrStream& operator=(const ExrStream&) = delete;

  /// The rows from the top up to `rows` are finished. From any thread; returns at once.
  void rowsFinished(int rows);
  /// Once every row is finished: writes what is left and puts the file in place. Throws
  /// RenderError naming the file when any of it could not be written.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::mentalray
