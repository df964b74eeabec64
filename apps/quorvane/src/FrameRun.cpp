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

}  // namespace

int runFrames(RenderJob& job, const FramePlan& plan, const OutputRequest& request, bool quiet) {
  const std::size_t n = plan.frames.size();
  ProgressBar bar(stderr, !quiet && isTerminal(stderr), plan.range ? "frames" : "rendering");
  std::size_t current = 0;
  if (bar.active())
    job.progress = [&bar, &current, n](double fraction) {
      bar.update((static_cast<double>(current) + fraction) / static_cast<double>(n));
    };

  // A job whose frames are all finished already loads no scene (a farm task run again).
  if (request.skipExisting && !job.split && allFinished(plan.outputs)) {
    if (!quiet)
      std::printf("%zu of %zu frames skipped: their files are finished\n", plan.outputs.size(),
                  plan.outputs.size());
    return 0;
  }

  const auto start = std::chrono::steady_clock::now();
  // Where every file goes, checked once the elements are known and before the scene loads.
  std::optional<OutputNames> names;
  job.checkElements = [&](const std::vector<ElementOutput>& elements) {
    names.emplace(plan, request, elements);
  };
  std::optional<LoadedRender> loaded;
  try {
    loaded.emplace(job, plan.frames.front());
  } catch (...) {
    bar.finish();
    throw;
  }
  if (request.stats) {
    std::fflush(stdout);
    for (const std::string& line : loaded->sceneSummary()) std::fprintf(stderr, "%s\n", line.c_str());
  }

  int rendered = 0, skipped = 0, failed = 0;
  double loadSeconds = 0, frameSeconds = 0;
  const auto reportFailure = [&](const std::optional<double>& frame, const std::string& message,
                                 bool counted = false) {
    if (!counted) ++failed;
    std::fflush(stdout);
    std::fprintf(stderr, "quorvane: error: %s: %s\n", frameLabel(frame).c_str(), message.c_str());
  };
  // A frame whose files are all written: recorded as outputs of the run, and its lines printed.
  const auto reportFrame = [&](const std::optional<double>& frame, const fs::path& output,
                               const RenderOutcome& outcome, double seconds) {
    for (const fs::path& f : outcome.files) runFiles().addOutput(f);
    ++rendered;
    if (request.stats) {
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      const scene::LoadStats& l = outcome.load;
      std::printf(
          "%sstats: read %.3f s, convert %.3f s, BVH %.3f s, render %.3f s, write %.3f s; peak memory %.0f "
          "MB%s; "
          "%d render thread%s\n",
          plan.range ? (frameLabel(frame) + ": ").c_str() : "", l.readSeconds, l.convertSeconds, l.bvhSeconds,
          outcome.seconds, outcome.writeSeconds, static_cast<double>(usage.ru_maxrss) / 1024.0,
          importerPeak(l).c_str(), outcome.threads, outcome.threads == 1 ? "" : "s");
    }
    loadSeconds += outcome.loadSeconds;
    frameSeconds += seconds;
    if (!quiet) {
      bar.finish();
      RenderSummary summary;
      summary.elements = outcome.layers;
      summary.width = outcome.width;
      summary.height = outcome.height;
      summary.samplesPerPixel = outcome.samplesPerPixel;
      summary.seconds = outcome.seconds > 0 ? outcome.seconds : seconds;
      summary.totalSeconds = seconds + outcome.loadSeconds;
      summary.samples = outcome.samples;
      summary.renderer = rendererName(job.renderer);
      summary.output = outcome.files.size() == 1
                           ? outcome.files.front().string()
                           : std::to_string(outcome.files.size()) + " files beside " + output.string();
      std::printf("%s%s\n", plan.range ? (frameLabel(frame) + ": ").c_str() : "",
                  formatSummary(summary).c_str());
    }
  };

  // In a range, a frame's files are written while the next frame renders (ExrWriteBehind): the
  // writer hands the files over and the frame is reported once they are written, its failure
  // still as its own. One frame is in flight at a time.
  std::optional<mentalray::ExrWriteBehind> behind;
  if (plan.range && n > 1) behind.emplace();
  struct InFlight {
    std::size_t index = 0;
    RenderOutcome outcome;
    double seconds = 0;   ///< the frame's time up to the hand-over
    bool failed = false;  ///< reported already: its render failed after some files were handed over
  };
  std::optional<InFlight> inFlight;
  const auto land = [&] {
    if (!inFlight) return;
    InFlight f = std::move(*inFlight);
    inFlight.reset();
    const mentalray::ExrWriteBehind::Outcome written = behind->finish();
    const std::optional<double>& frame = plan.frames[f.index];
    if (!written.error.empty()) {
      bar.finish();
      reportFailure(frame, written.error, f.failed);
      return;
    }
    if (f.failed) return;
    f.outcome.writeSeconds = written.seconds;
    reportFrame(frame, plan.outputs[f.index], f.outcome, f.seconds + written.seconds);
  };

  for (current = 0; current < n; ++current) {
    const std::optional<double>& frame = plan.frames[current];
    const fs::path& output = plan.outputs[current];
    std::vector<fs::path> files;
    if (job.split) {
      files = names->elementFiles(current);
    } else {
      files.push_back(output);
    }
    if (request.skipExisting && allFinished(files)) {
      ++skipped;
      land();
      if (!quiet) {
        bar.finish();
        std::printf("%s: skipped, %s is finished\n", frameLabel(frame).c_str(),
                    files.front().string().c_str());
      }
      continue;
    }
    const auto frameStart = std::chrono::steady_clock::now();
    RenderOutcome outcome;
    try {
      std::error_code ec;
      for (const fs::path& f : files)
        if (fs::is_directory(f, ec)) throw CommandError(f.string() + ": is a directory; name an output file");
      // No frame's file may be an input of the run or a file it wrote already.
      for (const fs::path& f : files) checkOutputTarget(f);
      outcome = loaded->renderFrame(frame, output, job.split ? files : std::vector<fs::path>{});
      if (request.preview) writePreviews(*request.preview, outcome.images, plan.range ? frame : std::nullopt);
    } catch (const CommandError& e) {
      bar.finish();
      if (!plan.range) throw;
      land();
      reportFailure(frame, e.what());
      // Files handed over before the failure are written all the same, as they were before it.
      if (behind && behind->handedOver() > 0) {
        behind->start();
        inFlight = InFlight{current, {}, 0, true};
      }
      continue;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - frameStart).count();
    if (!behind) {
      reportFrame(frame, output, outcome, seconds);
      continue;
    }
    // Handing the files over waited for the frame before to be written: it is reported now,
    // its files recorded, and this frame's targets checked against them once more.
    land();
    try {
      for (const fs::path& f : files) checkOutputTarget(f);
    } catch (const CommandError& e) {
      behind->discard();
      bar.finish();
      reportFailure(frame, e.what());
      continue;
    }
    behind->start();
    inFlight = InFlight{current, std::move(outcome), seconds, false};
  }
  land();
  bar.finish();
  if (plan.range && !quiet) {
    const double all = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "%d of %zu frames rendered, %d skipped, %d failed in %.2f s; scene loaded once in %.2f s, "
        "%.2f s per frame\n",
        rendered, n, skipped, failed, all, loadSeconds, rendered > 0 ? frameSeconds / rendered : 0.0);
  }
  if (failed > 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "quorvane: error: %d of %zu frames failed; the others were written\n", failed, n);
    return kExitFailure;
  }
  return 0;
}

}  // namespace quorvane::cli
