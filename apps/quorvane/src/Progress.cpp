/*
 * Draws a percentage bar that overwrites itself on one line of a stream, and formats the one-line
 * report printed after a render. update() takes a fraction, drops the call when too little has
 * changed, and otherwise sends the text of render() to the stream; finish(), which the destructor
 * also runs, wipes the line. Both hold the same mutex while they touch the drawing state, and both
 * return at once when the bar is inactive.
 */
#include "Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace quorvane::cli {

bool isTerminal(std::FILE* stream) {
  return stream && ::isatty(::fileno(stream)) == 1;
}

ProgressBar::ProgressBar(std::FILE* stream, bool active, std::string label)
    : stream_(stream), active_(active), label_(std::move(label)), start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
  finish();
}

std::string ProgressBar::render(const std::string& label, double fraction, double seconds, int width) {
  if (!(fraction >= 0)) fraction = 0;  // also NaN
  fraction = std::min(fraction, 1.0);
  // The 1e-9 here and in the percentage below makes up for products that round just under a whole
  // number: 0.29 * 100 is 28.999999999999996 and would show as 28%.
  const int filled = static_cast<int>(std::floor(fraction * width + 1e-9));
  char tail[48];
  std::snprintf(tail, sizeof tail, "] %3d%%  %.1f s", static_cast<int>(std::floor(fraction * 100 + 1e-9)),
                seconds);
  return label + " [" + std::string(filled, '#') + std::string(width - filled, '-') + tail;
}

void ProgressBar::update(double fraction) {
  if (!active_) return;
  std::lock_guard lock(mutex_);
  const int permille = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000);
  if (permille == lastPermille_) return;
  // A terminal redrawn at every step of a fast render only slows it: ten redraws a second do.
  const auto now = std::chrono::steady_clock::now();
  // Step 1000 is exempt from the time limit, so a full bar is drawn even right after another
  // redraw. A skipped step leaves lastPermille_ alone and can still be drawn by a later call.
  if (drawn_ && permille < 1000 && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastPermille_ = permille;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::fprintf(stream_, "\r%s", render(label_, fraction, seconds).c_str());
  std::fflush(stream_);
  drawn_ = true;
}

void ProgressBar::finish() {
  if (!active_) return;
  std::lock_guard lock(mutex_);
  if (drawn_) {
    std::fprintf(stream_, "\r\033[K");
    std::fflush(stream_);
    // With the flag down, a second call, such as the destructor's after an explicit finish(),
    // writes nothing.
    drawn_ = false;
  }
}

std::string formatSummary(const RenderSummary& s) {
  const double samples = s.samples > 0 ? static_cast<double>(s.samples)
                                       : static_cast<double>(s.width) * s.height * s.samplesPerPixel;
  const double rate = s.seconds > 0 ? samples / s.seconds : 0;
  char rateText[32];
  if (rate >= 1e6)
    std::snprintf(rateText, sizeof rateText, "%.2f M", rate / 1e6);
  else if (rate >= 1e3)
    std::snprintf(rateText, sizeof rateText, "%.1f k", rate / 1e3);
  else
    std::snprintf(rateText, sizeof rateText, "%.0f ", rate);
  char text[512];
  std::snprintf(
      text, sizeof text,
      "rendered %d element%s (%s) at %dx%d, %d sample%s per pixel, in %.2f s (%ssamples/s), %.2f s in all: ",
      s.elements, s.elements == 1 ? "" : "s", s.renderer.c_str(), s.width, s.height, s.samplesPerPixel,
      s.samplesPerPixel == 1 ? "" : "s", s.seconds, rateText, std::max(s.totalSeconds, s.seconds));
  // The output name is appended outside the fixed buffer, so a long path is not cut off.
  return text + s.output;
}

}  // namespace quorvane::cli
