// All six passes rendered on many threads at once, deforming meshes moved to new frames on all
// cores, and a file written while its images render (run under ThreadSanitizer).
#include "Fixture.h"

#include <quorvane/mentalray/ExrStream.h>
#include <tbb/global_control.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace rt {
namespace {

// Runs work on up to eight threads and checks it against results that must not depend on
// scheduling. The first test renders one instance of each kind and then reads the renderer's
// statistics for cells still held. The second loads and steps the same generated file under two
// thread limits and compares the vertices exactly. The last hooks two callbacks into a render: one
// opens a stream on the images, the other feeds it finished rows, and the streamed file must equal
// one written afterwards.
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
  // The counter is atomic because progress may be reported from several render threads at once.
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

/// Twelve strips, each bent by its own two-joint chain and lifted by a morph target: every frame
/// moves all of them, side by side and each on many threads.
fs::path writeDeformingCrowd(const TempDir& dir) {
  ts::GltfWriter w;
  for (int k = 0; k < 12; ++k) {
    ts::Mesh m = ts::plane(2, 1, 64);
    for (const auto& p : m.positions) {
      const float t = (p[0] + 1) / 2;  // 0 at the root end, 1 at the tip
      m.joints0.push_back({0, 1, 0, 0});
      // The two weights sum to 1 at every vertex: x = -0.5 gives t = 0.25, so 0.75 for the root
      // and 0.25 for the tip.
      m.weights0.push_back({1 - t, t, 0, 0});
    }
    ts::MorphTarget lift;
    lift.positions.assign(m.positions.size(), {0, 0, 0.25f});
    m.targets = {lift};
    ts::Node root("root" + std::to_string(k));
    root.translation = {0, 1.5f * static_cast<float>(k), 0};
    const int r = w.addNode(root);
    ts::Node tip("tip" + std::to_string(k));
    tip.translation = {1, 0, 0};
    const int t = w.addNode(tip, r);
    ts::Node body("strip" + std::to_string(k), w.addMesh(m));
    // The joint list is in the order that joints0 indexes: 0 is the root, 1 the tip.
    body.skin = w.addSkin({"", {r, t}, {}, r});
    const int b = w.addNode(body);
    const float a = 0.05f * static_cast<float>(k + 1);
    // A quaternion holds the half angle, so the tip turns by 2a about y: 0.1 radians for the first
    // strip, 1.2 for the twelfth.
    w.animate(t, "rotation", {0, 1}, {0, 0, 0, 1, 0, std::sin(a), 0, std::cos(a)});
    w.animate(b, "weights", {0, 1}, {0, 1});
  }
  const fs::path file = dir / "crowd.glb";
  w.writeGlb(file);
  return file;
}

TEST(Threads, DeformationOnAllCoresMatchesOneCore) {
  TempDir dir;
  const fs::path file = writeDeformingCrowd(dir);
  auto positionsAt = [&](std::size_t threads) {
    // The limit lasts until the lambda returns, so it covers the load and every setFrame, and is
    // lifted before the next call sets its own.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    sc::LoadOptions options;
    options.frame = 0;
    sc::Scene scene = sc::Scene::load(file, options);
    std::vector<sc::Vec3> all;
    for (const double frame : {7.0, 8.0, 21.5}) {
      scene.setFrame(frame);
      for (const auto& o : scene.objects()) {
        const auto p = scene.worldPositions(o.instanceId);
        all.insert(all.end(), p.begin(), p.end());
      }
    }
    return all;
  };
  const std::vector<sc::Vec3> one = positionsAt(1), many = positionsAt(8);
  ASSERT_EQ(one.size(), many.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    // Compared exactly, without tolerance: splitting the work differently must not change even the
    // last bit.
    ASSERT_EQ(one[i].x, many[i].x) << i;
    ASSERT_EQ(one[i].y, many[i].y) << i;
    ASSERT_EQ(one[i].z, many[i].z) << i;
  }
}

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Threads, RowsAreToldFinishedFromTheTopAndAFileWrittenMeanwhileIsTheFileWrittenAfter) {
  TempDir dir;
  ts::GltfWriter w;
  w.addNode({"ball", w.addMesh(ts::sphere(1.2f, 32, 16))});
  w.writeGlb(dir / "ball.glb");
  sc::Scene scene = sc::Scene::load(dir / "ball.glb");
  std::vector<mr::ShaderInstance> inst = {passInstance("pos", 1), passInstance("nrm", 2)};
  // Neither side is a multiple of the tile size: 45 rows make five full tile rows and one of 5.
  mr::RenderOptions o = opts(61, 45, 1, 8);
  o.tileSize = 8;
  mr::ExrWriteOptions write;
  write.compression = mr::ExrCompression::Zip;  // blocks of 16 rows, filled in pieces
  std::unique_ptr<mr::ExrStream> stream;
  const std::vector<mr::Image>* rendering = nullptr;
  int made = 0;
  std::mutex m;
  std::vector<int> told;
  std::vector<std::vector<float>> seen;  // rows [0, told) of the first image when told
  // Must run before the first rowsFinished, which uses both the stream and the image pointer set
  // here.
  o.imagesMade = [&](std::vector<mr::Image>& images, const sc::Camera& camera) {
    ++made;
    rendering = &images;
    // Set before the stream is built from the images, so the file mixes half and full floats.
    images[1].halfFloat = true;
    stream = std::make_unique<mr::ExrStream>(dir / "streamed.exr", images, camera, write);
  };
  o.rowsFinished = [&](int rows) {
    stream->rowsFinished(rows);
    const std::vector<float>& rgba = (*rendering)[0].rgba;
    // Guards only the two records; the stream is called outside the lock, so overlapping calls
    // reach it unserialised.
    const std::lock_guard lock(m);
    told.push_back(rows);
    // Four floats per pixel, 61 pixels per row: 8 rows copy the first 1952 floats.
    seen.emplace_back(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(rows) * 61 * 4);
  };
  std::vector<mr::Image> images = renderer().render(scene, inst, o);
  stream->finish();
  EXPECT_EQ(made, 1);
  ASSERT_FALSE(told.empty());
  // The largest value, not the last, since threads may record their calls out of order.
  EXPECT_EQ(*std::max_element(told.begin(), told.end()), 45);
  for (std::size_t k = 0; k < told.size(); ++k) {
    EXPECT_TRUE(told[k] % 8 == 0 || told[k] == 45) << told[k];
    // What the rows held when they were told finished is what they hold at the end.
    EXPECT_TRUE(std::equal(seen[k].begin(), seen[k].end(), images[0].rgba.begin())) << told[k];
  }
  mr::writeExr(dir / "after.exr", images, renderer().lastStats().camera, write);
  EXPECT_EQ(bytesOf(dir / "streamed.exr"), bytesOf(dir / "after.exr"));
}

}  // namespace
}  // namespace rt
