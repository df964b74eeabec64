// All six passes rendered on many threads at once (run under ThreadSanitizer).
#include "Fixture.h"

namespace rt {
namespace {

TEST(Threads, AllSixKindsOnManyThreadsReleaseEveryCell) {
  TempDir dir;
  ts::GltfWriter w;
  w.addNode({"ball", w.addMesh(ts::sphere(1.2f, 32, 16))});
  ts::Node box{"box", w.addMesh(ts::box(1, 1, 1))};
  box.translation = {1.5f, 0, -1};
  const int b = w.addNode(box);
  w.animateTranslation(b, {0.0f, 1.0f}, {ts::Float3{1.5f, 0, -1}, ts::Float3{2.5f, 0, -1}});
  w.writeGlb(dir / "mix.glb");
  sc::Scene scene = sc::Scene::load(dir / "mix.glb");

  std::vector<mr::ShaderInstance> inst;
  for (int kind = 1; kind <= 6; ++kind) inst.push_back(passInstance("kind" + std::to_string(kind), kind));
  Bag quick = defaults(6);
  quick.i[1] = 4;
  inst.back() = passInstance("kind6", 6, quick);
  std::atomic<int> reports{0};
  mr::RenderOptions o = opts(48, 32, 2, 8);
  o.tileSize = 8;
  o.progress = [&](double) { reports.fetch_add(1); };
  const auto img = renderer().render(scene, inst, o);
  const auto& st = renderer().lastStats();
  EXPECT_EQ(st.threads, 8);
  EXPECT_EQ(st.cellsAllocated, 6u);
  EXPECT_TRUE(st.leakedCells.empty());
  EXPECT_GT(st.probeRays, 0u);
  EXPECT_GT(reports.load(), 0);
  ASSERT_EQ(img.size(), 6u);
  for (const auto& im : img)
    for (float v : im.rgba) ASSERT_TRUE(std::isfinite(v)) << im.name;
}

}  // namespace
}  // namespace rt
