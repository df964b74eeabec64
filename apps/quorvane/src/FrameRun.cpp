#include "FrameRun.h"

#include "Errors.h"
#include "Frames.h"
#include "OutputFile.h"
#include "OutputNames.h"
#include "Preview.h"
#include "Progress.h"

#include <quorvane/mentalray/ExrWriteBehind.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace quorvane::cli {

namespace fs = std::filesystem;

void addOutputOptions(CLI::App& command, OutputRequest& request) {
  const std::string group = "Output";
  command
      .add_option("-f,--frames", request.frames,
                  "Frames to render: FIRST..LAST[:STEP], FIRST-LAST, or a comma-separated list of "
                  "frames and ranges (1,3,5-10); the output name numbers them with '#' (passes.####.exr)")
      ->group(group);
  command
      .add_option("--compression", request.compression,
                  "EXR codec: zips (default), zip, piz, rle or none; lossy codecs are refused")
      ->group(group);
  command.add_flag("--half", request.half, "Write the Normal and Curvature layers as half floats")
      ->group(group);
  command
      .add_flag(
          "--split", request.split,
          "One EXR per element, its channels plain R, G, B, A, beside the output as 3ds Max names element "
          "files (passes.####.exr: passes_QuorvaneWorldPosition.####.exr) or at the element's own bitmap")
      ->group(group);
  command
      .add_option("--bitmap-root", request.bitmapRoot,
                  "With --split: the folder the elements' own files (bitmaps) are resolved in and must "
                  "stay under (default: the output's folder)")
      ->group(group);
  command
      .add_flag("--allow-absolute-bitmaps", request.allowAbsoluteBitmaps,
                "With --split: write an element's bitmap that is an absolute path wherever it names")
      ->group(group);
  command
      .add_flag("--skip-existing", request.skipExisting,
                "Leave frames whose files exist alone, so that an interrupted job resumes")
      ->group(group);
  command
      .add_option("--region", request.region,
                  "Render only columns x0..x1-1 and rows y0..y1-1 (from the top): x0,y0,x1,y1")
      ->group(group);
  command
      .add_option("--preview", request.preview,
                  "Write a PNG per layer, mapped for viewing, and a contact sheet into this folder "
                  "(Quorvane_Normal.png, contact_sheet.png; with -f, Quorvane_Normal.0007.png)")
      ->group(group);
}

FramePlan planFrames(const std::string& output, const OutputRequest& request, std::optional<double> frame) {
  if (request.compression) (void)parseCompression(*request.compression, "--compression");
  if (request.region) (void)parseRegion(*request.region, "--region");
  checkBitmapOptions(request);
  FramePlan plan;
  plan.pattern = output;
  const bool padded = hasFramePadding(output);
  if (!request.frames) {
    if (padded)
      throw UsageError(output +
                       ": '#' frame padding needs a frame range (-f FIRST..LAST); use a plain name "
                       "for one frame");
    plan.frames.push_back(frame);
    plan.outputs.emplace_back(output);
    return plan;
  }
  if (frame) throw UsageError("--frame and -f/--frames: give one of them");
  const std::vector<int> frames = parseFrameRange(*request.frames, "-f/--frames");
  if (!padded && frames.size() > 1)
    throw UsageError(output + ": a range of " + std::to_string(frames.size()) +
                     " frames needs '#' frame padding in the output name (passes.####.exr)");
  plan.range = true;
  for (int f : frames) {
    plan.frames.emplace_back(static_cast<double>(f));
    plan.outputs.push_back(expandFramePadding(output, f));
  }
  return plan;
}

void applyOutputRequest(RenderJob& job, const OutputRequest& request) {
  if (request.compression) job.compression = parseCompression(*request.compression, "--compression");
  if (request.region) job.region = parseRegion(*request.region, "--region");
  job.halfData = request.half;
  job.split = request.split;
  job.keepImages = request.preview.has_value();
}

namespace {

/// ", importer process N MB" when the scene was read by an importer process of its own.
std::string importerPeak(const scene::LoadStats& l) {
  if (l.importPeakBytes == 0) return {};
  char text[64];
  std::snprintf(text, sizeof text, ", importer process %.0f MB",
                static_cast<double>(l.importPeakBytes) / 1048576.0);
  return text;
}

/// Whether every file of a frame is finished, so that --skip-existing leaves the frame alone: an
/// empty, truncated or half-written file is rendered again.
bool allFinished(const std::vector<fs::path>& files) {
  return std::all_of(files.begin(), files.end(), [](const fs::path& f) { return isFinishedFrame(f); });
}

std::string frameLabel(const std::optional<double>& frame) {
  if (!frame) return "frame";
  char text[40];
  std::snprintf(text, sizeof text, "frame %g", *frame);
  return text;
}

/// One run of a frame plan from one loaded scene. Every frame is rendered and written on its own:
/// whatever makes a frame fail (a bad output name, a render or write that fails, a preview that
/// cannot be written, memory running out) fails that frame alone, with its message, and the
/// range goes on. A plain output (no range) fails the run instead.
///
/// In a range, a frame's files are written while the next frame renders (ExrWriteBehind): the
/// writer hands the files over and the frame is reported once they are written, its failure still
/// as its own. One frame is in flight at a time.
class FrameRunner {
 public:
  FrameRunner(RenderJob& job, const FramePlan& plan, const OutputRequest& request, bool quiet)
      : job_(job),
        plan_(plan),
        request_(request),
        quiet_(quiet),
        n_(plan.frames.size()),
        bar_(stderr, !quiet && isTerminal(stderr), plan.range ? "frames" : "rendering") {
    if (bar_.active())
      job_.progress = [this](double fraction) {
        bar_.update((static_cast<double>(current_) + fraction) / static_cast<double>(n_));
      };
  }

  int run() {
    // A job whose frames are all finished already loads no scene (a farm task run again).
    if (request_.skipExisting && !job_.split && allFinished(plan_.outputs)) {
      if (!quiet_)
        std::printf("%zu of %zu frames skipped: their files are finished\n", plan_.outputs.size(),
                    plan_.outputs.size());
      return 0;
    }
    start_ = std::chrono::steady_clock::now();
    load();
    if (plan_.range && n_ > 1) behind_.emplace();
    for (current_ = 0; current_ < n_; ++current_) runFrame(current_);
    land();
    bar_.finish();
    return summarise();
  }

 private:
  /// The plug-in, the elements and the scene, once for every frame.
  void load() {
    // Where every file goes, checked once the elements are known and before the scene loads.
    job_.checkElements = [this](const std::vector<ElementOutput>& elements) {
      names_.emplace(plan_, request_, elements);
    };
    try {
      loaded_.emplace(job_, plan_.frames.front());
    } catch (...) {
      bar_.finish();
      throw;
    }
    if (request_.stats) {
      std::fflush(stdout);
      for (const std::string& line : loaded_->sceneSummary()) std::fprintf(stderr, "%s\n", line.c_str());
    }
  }

  std::vector<fs::path> filesOf(std::size_t index) const {
    if (job_.split) return names_->elementFiles(index);
    return {plan_.outputs[index]};
  }

  void runFrame(std::size_t index) {
    const std::optional<double>& frame = plan_.frames[index];
    const fs::path& output = plan_.outputs[index];
    const std::vector<fs::path> files = filesOf(index);
    if (request_.skipExisting && allFinished(files)) {
      ++skipped_;
      land();
      if (!quiet_) {
        bar_.finish();
        std::printf("%s: skipped, %s is finished\n", frameLabel(frame).c_str(),
                    files.front().string().c_str());
      }
      return;
    }
    const auto frameStart = std::chrono::steady_clock::now();
    RenderOutcome outcome;
    try {
      outcome = renderAndPreview(frame, output, files);
    } catch (...) {
      bar_.finish();
      if (!plan_.range) throw;
      land();
      reportFailure(frame, currentFailure().message);
      // Files handed over before the failure are written all the same, as they were before it.
      if (behind_ && behind_->handedOver() > 0) {
        behind_->start();
        inFlight_ = InFlight{index, {}, 0, true};
      }
      return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - frameStart).count();
    if (!behind_) {
      reportFrame(frame, output, outcome, seconds);
      return;
    }
    // Handing the files over waited for the frame before to be written: it is reported now,
    // its files recorded, and this frame's targets checked against them once more.
    land();
    try {
      for (const fs::path& f : files) checkOutputTarget(f);
    } catch (...) {
      behind_->discard();
      bar_.finish();
      reportFailure(frame, currentFailure().message);
      return;
    }
    behind_->start();
    inFlight_ = InFlight{index, std::move(outcome), seconds, false};
  }

  RenderOutcome renderAndPreview(const std::optional<double>& frame, const fs::path& output,
                                 const std::vector<fs::path>& files) {
    std::error_code ec;
    for (const fs::path& f : files)
      if (fs::is_directory(f, ec)) throw CommandError(f.string() + ": is a directory; name an output file");
    // No frame's file may be an input of the run or a file it wrote already.
    for (const fs::path& f : files) checkOutputTarget(f);
    RenderOutcome outcome = loaded_->renderFrame(frame, output, job_.split ? files : std::vector<fs::path>{});
    if (request_.preview)
      writePreviews(*request_.preview, outcome.images, plan_.range ? frame : std::nullopt);
    return outcome;
  }

  /// The frame in flight, once its files are written: reported as rendered or as failed.
  void land() {
    if (!inFlight_) return;
    InFlight f = std::move(*inFlight_);
    inFlight_.reset();
    const mentalray::ExrWriteBehind::Outcome written = behind_->finish();
    const std::optional<double>& frame = plan_.frames[f.index];
    if (!written.error.empty()) {
      bar_.finish();
      reportFailure(frame, written.error.c_str(), f.failed);
      return;
    }
    if (f.failed) return;
    f.outcome.writeSeconds = written.seconds;
    reportFrame(frame, plan_.outputs[f.index], f.outcome, f.seconds + written.seconds);
  }

  void reportFailure(const std::optional<double>& frame, const char* message, bool counted = false) {
    if (!counted) ++failed_;
    std::fflush(stdout);
    std::fprintf(stderr, "quorvane: error: %s: %s\n", frameLabel(frame).c_str(), message);
  }

  /// A frame whose files are all written: recorded as outputs of the run, and its lines printed.
  void reportFrame(const std::optional<double>& frame, const fs::path& output, const RenderOutcome& outcome,
                   double seconds) {
    for (const fs::path& f : outcome.files) runFiles().addOutput(f);
    ++rendered_;
    if (request_.stats) printStats(frame, outcome);
    loadSeconds_ += outcome.loadSeconds;
    frameSeconds_ += seconds;
    if (quiet_) return;
    bar_.finish();
    RenderSummary summary;
    summary.elements = outcome.layers;
    summary.width = outcome.width;
    summary.height = outcome.height;
    summary.samplesPerPixel = outcome.samplesPerPixel;
    summary.seconds = outcome.seconds > 0 ? outcome.seconds : seconds;
    summary.totalSeconds = seconds + outcome.loadSeconds;
    summary.samples = outcome.samples;
    summary.renderer = rendererName(job_.renderer);
    summary.output = outcome.files.size() == 1
                         ? outcome.files.front().string()
                         : std::to_string(outcome.files.size()) + " files beside " + output.string();
    std::printf("%s%s\n", framePrefix(frame).c_str(), formatSummary(summary).c_str());
  }

  /// --stats: where the frame's time went.
  void printStats(const std::optional<double>& frame, const RenderOutcome& outcome) const {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const scene::LoadStats& l = outcome.load;
    std::printf(
        "%sstats: read %.3f s, convert %.3f s, BVH %.3f s, render %.3f s, write %.3f s; peak memory %.0f "
        "MB%s; "
        "%d render thread%s\n",
        framePrefix(frame).c_str(), l.readSeconds, l.convertSeconds, l.bvhSeconds, outcome.seconds,
        outcome.writeSeconds, static_cast<double>(usage.ru_maxrss) / 1024.0, importerPeak(l).c_str(),
        outcome.threads, outcome.threads == 1 ? "" : "s");
  }

  /// "frame 7: " in front of a range's lines; nothing for a plain output.
  std::string framePrefix(const std::optional<double>& frame) const {
    return plan_.range ? frameLabel(frame) + ": " : std::string();
  }

  /// The range's last lines, and the run's exit status.
  int summarise() const {
    if (plan_.range && !quiet_) {
      const double all = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
      std::printf(
          "%d of %zu frames rendered, %d skipped, %d failed in %.2f s; scene loaded once in %.2f s, "
          "%.2f s per frame\n",
          rendered_, n_, skipped_, failed_, all, loadSeconds_,
          rendered_ > 0 ? frameSeconds_ / rendered_ : 0.0);
    }
    if (failed_ == 0) return 0;
    std::fflush(stdout);
    std::fprintf(stderr, "quorvane: error: %d of %zu frames failed; the others were written\n", failed_, n_);
    return kExitFailure;
  }

  struct InFlight {
    std::size_t index = 0;
    RenderOutcome outcome;
    double seconds = 0;   ///< the frame's time up to the hand-over
    bool failed = false;  ///< reported already: its render failed after some files were handed over
  };

  RenderJob& job_;
  const FramePlan& plan_;
  const OutputRequest& request_;
  const bool quiet_;
  const std::size_t n_;
  ProgressBar bar_;
  std::size_t current_ = 0;  ///< the frame being rendered, for the progress bar
  std::chrono::steady_clock::time_point start_;
  std::optional<OutputNames> names_;
  std::optional<LoadedRender> loaded_;
  std::optional<mentalray::ExrWriteBehind> behind_;
  std::optional<InFlight> inFlight_;
  int rendered_ = 0, skipped_ = 0, failed_ = 0;
  double loadSeconds_ = 0, frameSeconds_ = 0;
};

}  // namespace

int runFrames(RenderJob& job, const FramePlan& plan, const OutputRequest& request, bool quiet) {
  return FrameRunner(job, plan, request, quiet).run();
}

}  // namespace quorvane::cli
