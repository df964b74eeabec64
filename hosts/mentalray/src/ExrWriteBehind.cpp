// A frame's files written on a thread of their own while the next frame renders.
#include <quorvane/mentalray/ExrWriteBehind.h>

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

namespace quorvane::mentalray {

namespace {

/// One writeExr call, with its own copy of the images.
struct Job {
  std::filesystem::path file;
  std::vector<Image> images;
  scene::Camera camera;
  ExrWriteOptions options;
};

/// The write-behind that takes the calling thread's writeExr calls; none on the writing thread
/// itself, which therefore writes.
thread_local ExrWriteBehind* current = nullptr;

}  // namespace

struct ExrWriteBehind::Impl {
  ExrWriteBehind* outer = nullptr;  ///< the thread's write-behind before this one
  std::vector<Job> pending;         ///< handed over, not started
  std::vector<Job> running;         ///< the batch in flight; its thread owns it until joined
  /// Copies of a batch already written, whose buffers the next hand-overs copy into: the memory
  /// of one frame stays allocated from frame to frame instead of being faulted in again.
  std::vector<Job> spare;
  std::thread writer;
  Outcome outcome;  ///< the batch's, written by its thread, read after the join
  bool started = false;

  void join() {
    if (writer.joinable()) writer.join();
    for (Job& job : running) spare.push_back(std::move(job));
    running.clear();
  }

  /// Writes the batch in order and stops at the first failure, as writeExr's callers do.
  void write() {
    const auto t0 = std::chrono::steady_clock::now();
    for (const Job& job : running) {
      try {
        writeExr(job.file, job.images, job.camera, job.options);
        ++outcome.written;
      } catch (const std::exception& e) {
        outcome.error = e.what();
        break;
      }
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

ExrWriteBehind::ExrWriteBehind() : impl_(std::make_unique<Impl>()) {
  impl_->outer = current;
  current = this;
}

ExrWriteBehind::~ExrWriteBehind() {
  impl_->join();
  current = impl_->outer;
}

std::size_t ExrWriteBehind::handedOver() const {
  return impl_->pending.size();
}

void ExrWriteBehind::start() {
  Impl& d = *impl_;
  d.join();
  d.running.swap(d.pending);
  d.outcome = {};
  d.outcome.files = d.running.size();
  d.started = true;
  if (d.running.empty()) return;
  try {
    d.writer = std::thread([&d] { d.write(); });
  } catch (const std::system_error&) {
    d.write();  // no thread to be had: the batch is written here and now
  }
}

void ExrWriteBehind::discard() {
  Impl& d = *impl_;
  for (Job& job : d.pending) d.spare.push_back(std::move(job));
  d.pending.clear();
}

ExrWriteBehind::Outcome ExrWriteBehind::finish() {
  Impl& d = *impl_;
  d.join();
  if (!d.started) return {};
  d.started = false;
  return std::move(d.outcome);
}

bool ExrWriteBehind::onThisThread() {
  return current != nullptr;
}

bool ExrWriteBehind::take(const std::filesystem::path& file, std::span<const Image> images,
                          const scene::Camera& camera, const ExrWriteOptions& options) {
  if (current == nullptr) return false;
  Impl& d = *current->impl_;
  // The batch before is written first, so that the copies hold one frame at a time.
  d.join();
  if (d.spare.empty()) {
    d.pending.push_back({file, {images.begin(), images.end()}, camera, options});
  } else {
    // Assigned element by element, the copy reuses the spare's pixel buffers where they fit.
    d.pending.push_back(std::move(d.spare.back()));
    d.spare.pop_back();
    Job& job = d.pending.back();
    job.file = file;
    job.images.assign(images.begin(), images.end());
    job.camera = camera;
    job.options = options;
  }
  return true;
}

}  // namespace quorvane::mentalray
