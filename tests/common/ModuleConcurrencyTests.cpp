// Render threads share one module per shader instance: evaluate and backgroundColor must only read it.
#include <thread>
#include <vector>

#include "ModuleTestSupport.h"

namespace {

TEST(ModuleConcurrency, ManyThreadsEvaluateOneModule) {
  const ModuleVector vec{0.6f, -0.8f, 0.1f};
  const VelocityInput vel{{1, 2, 3}, 5, 100, 100, 0.1f, -0.1f};
  const CurvatureInput curv{0.3f, 0.6f, 0.35f};
  const ThicknessInput thick{0.4f};
  // Indexed by kind number. evaluate takes an untyped pointer, so the order matters: kind 4 reads
  // the velocity input, 5 the curvature and 6 the thickness.
  const void* inputs[] = {&vec, &vec, &vec, &vec, &vel, &curv, &thick};

  for (int kind = 0; kind <= 6; ++kind) {
    SCOPED_TRACE(kind);
    ModulePtr m = makeModule(kind);
    m->packSettings();
    const SharedModuleBase& shared = *m;
    ModuleColor want{}, wantBg{};
    shared.evaluate(want, inputs[kind]);
    shared.backgroundColor(wantBg);

    constexpr int kThreads = 8;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 2000; ++i) {
          ModuleColor c{}, bg{};
          shared.evaluate(c, inputs[kind]);
          shared.backgroundColor(bg);
          // Exact comparison works because each thread repeats the reference calls on the same
          // input. A thread counts in its own slot, so the counters need no lock.
          if (c.r != want.r || c.g != want.g || c.b != want.b || c.a != want.a || bg.r != wantBg.r ||
              bg.a != wantBg.a)
            ++mismatches[t];
        }
      });
    }
    // Joining first makes the threads' counts complete before they are read.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  }
}

}  // namespace
