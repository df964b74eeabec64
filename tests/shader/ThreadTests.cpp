// Many render threads on one shader instance at once: the same colours as one
// thread, and (under ThreadSanitizer) no race in the frame, the branches or the
// lock-free filling of the binding table.
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "shader_harness.h"

namespace shadertest {
namespace {

// Shades a fixed set of sample points on six live shader instances from eight threads and compares
// the bytes of each colour with a later single-threaded run. A second test lets the threads fail
// together on one instance and counts the messages. In both, a counter holds the threads back
// until the last one has started, so the calls overlap. The main thread sets up the scene and
// instances before the threads start and reads results only after joining them.
constexpr int kThreads = 8;
constexpr int kSamplesPerKind = 24;

class ThreadTest : public ShaderTest {};

// Sample points spread over a sphere of radius 3 around the origin.
void placeSample(Sample& sample, int i, miVector* texture) {
  const float theta = 0.37f * static_cast<float>(i);
  // Takes the middle of 24 equal slices of height, from 0.958 at i = 0 down to -0.958 at i = 23. z
  // never reaches 1 or -1, so r stays above zero.
  const float z = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / kSamplesPerKind;
  const float r = std::sqrt(1.0f - z * z);
  const miVector n = {r * std::cos(theta), r * std::sin(theta), z};
  sample.state.point = {3 * n.x, 3 * n.y, 3 * n.z};
  sample.state.normal = n;
  sample.state.normal_geom = n;
  sample.state.org = {0, 0, 10};
  sample.state.motion = {0.1f * n.x, 0.2f, 0.3f * n.z};
  sample.state.tex_list = texture;
  sample.state.tex_count = 2;
  // This is the sample's index, not that of the running thread, so sample i has the same state in
  // each run and its colours can be compared.
  sample.state.thread = i;
}

TEST_F(ThreadTest, ConcurrentSamplesOnOneInstanceMatchOneThread) {
  mrfix::addSphere({0, 0, 0}, 3.0f, 1);
  mrfix::addPlane({0, 0, -6}, {0, 0, 1}, 2);
  mrfix::setMapChannelTable({0, 1});
  mrfix::setWorldToCamera(mrfix::Mat4::translation(0, 0, -10));

  // Held by pointer because LiveInstance can be neither copied nor moved. Slot k holds module kind
  // k + 1.
  std::vector<std::unique_ptr<LiveInstance>> instances;
  instances.push_back(std::make_unique<LiveInstance>(
      ParamRecord::forModule(moduleWord(1), {{1, 0}, {2, 2}, {3, 4}, {4, 2}}, {{8, 5.0f}}, {{9, true}})));
  instances.push_back(std::make_unique<LiveInstance>(
      ParamRecord::forModule(moduleWord(2), {{1, 1}, {2, 2}, {3, 5}, {4, 1}}, {}, {{5, true}})));
  instances.push_back(std::make_unique<LiveInstance>(
      ParamRecord::forModule(moduleWord(3), {{1, 0}, {2, 3}, {3, 4}, {4, 1}})));
  instances.push_back(std::make_unique<LiveInstance>(
      ParamRecord::forModule(moduleWord(4), {{1, 0}, {2, 2}, {3, 4}, {4, 0}}, {{5, 50.0f}})));
  instances.push_back(std::make_unique<LiveInstance>(
      ParamRecord::forModule(moduleWord(5), {{1, 0}, {2, 1}, {3, 2}}, {{4, 1.0f}})));
  instances.push_back(std::make_unique<LiveInstance>(
      ParamRecord::forModule(moduleWord(6), {{1, 8}}, {{2, 10.0f}}, {{3, true}})));

  miVector texture[2] = {{0.25f, 0.5f, 0.75f}, {0.1f, 0.2f, 0.3f}};
  const std::size_t total = instances.size() * kSamplesPerKind;
  // Writes only to `out` and to a Sample of its own; the instances and the texture array are what
  // the threads share.
  auto shadeAll = [&](std::vector<miColor>& out) {
    for (std::size_t k = 0; k < instances.size(); ++k) {
      for (int i = 0; i < kSamplesPerKind; ++i) {
        Sample sample(instances[k]->instance());
        placeSample(sample, i, texture);
        // Results lie in blocks of 24 per instance: k = 5, i = 3 goes to 123 of 144.
        out[k * kSamplesPerKind + i] = instances[k]->shade(sample);
      }
    }
  };

  // An empty binding table, so the threads also race to fill it.
  lib().setModuleHandle(ShaderLibrary::fixtureHandle());
  // Sized in full beforehand, one vector per thread, so the threads write without a lock and
  // nothing reallocates.
  std::vector<std::vector<miColor>> results(kThreads, std::vector<miColor>(total));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while earlier threads run.
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      shadeAll(results[t]);
    });
  }
  for (auto& thread : threads) thread.join();

  // Computed after the threads, since shading here first could fill the binding table before they
  // race for it.
  std::vector<miColor> reference(total);
  shadeAll(reference);
  for (int t = 0; t < kThreads; ++t)
    for (std::size_t s = 0; s < total; ++s)
      EXPECT_EQ(std::memcmp(&results[t][s], &reference[s], sizeof(miColor)), 0)
          << "thread " << t << " sample " << s;

  // Curvature and thickness did find something to measure.
  EXPECT_GT(reference[4 * kSamplesPerKind].r, 0.0f);
  EXPECT_GT(reference[5 * kSamplesPerKind].r, 0.0f);

  // Destroying the instances runs the library's exit on each, after which no cell may remain.
  instances.clear();
  EXPECT_EQ(mrfix::liveCells(), 0);
}

// Threads that fail on the same instance at once mark its cell without a lock: one report.
TEST_F(ThreadTest, SamplesFailingOnOneInstanceAtOnceReportOnce) {
  mrfix::addSphere({0, 0, 0}, 3.0f, 1);
  // Built before the probes are told to throw, so init runs without that failure.
  LiveInstance curvature(ParamRecord::forModule(moduleWord(5), {{1, 0}, {2, 1}, {3, 2}}, {{4, 1.0f}}));
  mrfix::throwFromProbes(mrfix::Throw::StandardException);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kSamplesPerKind; ++i) {
        Sample sample(curvature.instance());
        placeSample(sample, i, nullptr);
        curvature.shade(sample);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto messages = mrfix::messages();
  // Eight threads with 24 samples each make 192 shade calls but one message. ASSERT stops the test
  // before messages[0] is read from an empty list.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].function, "mi_error");
}

}  // namespace
}  // namespace shadertest
