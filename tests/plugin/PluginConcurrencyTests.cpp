// The scanline renderer's PostIllum from many render threads at once, and shader requests
// from several threads: results must be those of one thread, with no data race.
#include <thread>

#include "PluginTestSupport.h"

namespace {

// Two more than there are kinds, so t % 6 in the second test covers each kind and gives kinds 0
// and 1 to two elements apiece.
constexpr int kThreads = 8;

TEST(PluginConcurrency, PostIllumFromManyThreadsOnOneElement) {
  for (int kind = 0; kind < 6; ++kind) {
    ElementPtr e = createElement(kind);
    e->RenderBegin(0);
    FixedVelocity motion;
    motion.velocity = Point3(10, -10, 0);
    TestShadeContext reference;
    reference.velocity = &motion;
    IllumParams ip;
    ip.pShader = someShader();
    e->PostIllum(reference, ip);
    // Taken on one thread before the others start, so that every later result can be compared with
    // it exactly, without a tolerance.
    const AColor want = reference.out.elementVals[0];

    // One slot per thread, sized before any thread starts, so the counting needs no lock. The
    // slots are read after the joins.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while threads run; the other locals
      // outlive the threads, which are joined below.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 500; ++i) {
          // PostIllum writes its result into the context, so each call gets a fresh one and the
          // threads share the element and the constant velocity.
          TestShadeContext sc;
          sc.velocity = &motion;
          IllumParams local;
          local.pShader = someShader();
          e->PostIllum(sc, local);
          const AColor got = sc.out.elementVals[0];
          if (got.r != want.r || got.g != want.g || got.b != want.b || got.a != want.a) ++mismatches[t];
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "kind " << kind << " thread " << t;
  }
}

TEST(PluginConcurrency, ShaderNameIsRestoredOnceForConcurrentRequests) {
  std::vector<ElementPtr> elements;
  for (int t = 0; t < kThreads; ++t) elements.push_back(createElement(t % 6));
  std::vector<std::unique_ptr<RecordingShaderCreation>> creations;
  for (int t = 0; t < kThreads; ++t) creations.push_back(std::make_unique<RecordingShaderCreation>("none"));
  std::vector<imrShaderTranslation*> translations;
  for (ElementPtr& e : elements) translations.push_back(translationOf(*e));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own recorder, since CreateShader appends to an unguarded vector.
      for (int i = 0; i < 50; ++i) translations[t]->GetMRShader(*creations[t]);
    });
  for (std::thread& t : threads) t.join();
  for (const auto& c : creations)
    for (const auto& call : c->calls) EXPECT_EQ(call.declarationName, "QuorvaneShader");
}

}  // namespace
