// The progress bar on the terminal and the one-line summary after a render.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace quorvane::cli {

/// Draws "[#####-----]  50%  1.2 s" on one line of a stream, redrawn in place. Inactive (draws
/// nothing) when the stream is not a terminal or the user asked for quiet. update() may be called
/// from any thread.
class ProgressBar {
 public:
  ProgressBar(std::FILE* stream, bool active, std::string label);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool active() const { return active_; }
  void update(double fraction);
  /// Clears the bar's line so that the next message starts on a clean line.
  void finish();

  /// The bar's text for a fraction (0..1) and the seconds since the start; exposed for tests.
  static std::string render(const std::string& label, double fraction, double seconds, int width = 30);

 private:
  std::FILE* stream_;
  bool active_;
  std::string label_;
  std::mutex mutex_;
  int lastPermille_ = -1;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

/// Whether the stream is an interactive terminal.
bool isTerminal(std::FILE* stream);

struct RenderSummary {
  int elements = 0;
  int width = 0, height = 0;
  int samplesPerPixel = 1;
  double seconds = 0;         ///< the render itself
  double totalSeconds = 0;    ///< with loading the plug-in, the scene and the shader, and writing the file
  std::uint64_t samples = 0;  ///< samples taken; 0: width * height * samplesPerPixel
  std::string renderer;
  std::string output;
};

/// "rendered 6 elements (mentalray) at 640x427, 4 samples per pixel, in 1.23 s (0.89 Msamples/s), 1.40 s in
/// all: out.exr"
std::string formatSummary(const RenderSummary& summary);

}  // namespace quorvane::cli
