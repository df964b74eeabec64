// The renderer host itself: declarations and parameter records, the calling
// order, probes, the memory ledger, EXR output and every bad input.
#include "Fixture.h"

#include <quorvane/mentalray/ExrStream.h>
#include <quorvane/mentalray/RenderPlan.h>
#include <quorvane/testsupport/FileSizeLimit.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>

namespace rt {
namespace {

// ---------------------------------------------------------------------------------------------
// Declarations and parameter records

TEST(Declaration, QuorvaneShaderFileGivesSixParametersInOrder) {
  const mr::ShaderDeclaration& d = declaration();
  EXPECT_EQ(d.name, "QuorvaneShader");
  // Ties the declaration file to the version constant that passInstance also packs into the module
  // word; the two must change together.
  EXPECT_EQ(d.version, kQuorvaneVersion);
  EXPECT_EQ(d.resultType, "color");
  const std::vector<std::pair<std::string, bool>> expect = {{"module", false}, {"i_data", true},
                                                            {"f_data", true},  {"b_data", true},
                                                            {"s_data", true},  {"c_data", true}};
  // Asserted because the loop indexes the parsed parameters by the length of the expected list.
  ASSERT_EQ(d.params.size(), expect.size());
  for (std::size_t i = 0; i < expect.size(); ++i) {
    EXPECT_EQ(d.params[i].name, expect[i].first);
    EXPECT_EQ(d.params[i].isArray, expect[i].second);
  }
  // The result is a zero-based position, here the second parameter, found although the file spells
  // it in lower case.
  EXPECT_EQ(d.findParam("I_DATA"), 1);
}

TEST(Declaration, BadTextsNameTheFileAndLine) {
  // Each text breaks one rule and is paired with a fragment of the message it must cause. The last
  // one has a line break before the open string, so its error does not lie on the first line.
  const std::pair<const char*, const char*> cases[] = {
      {"declare shader color \"S\" (integer \"a\"", "ends inside"},
      {"declare shader color \"S\" (quaternion \"a\") end declare", "unknown parameter type"},
      {"declare shader color \"S\" (integer \"a\", integer \"A\") end declare", "declared twice"},
      {"declare shader color \"S\" (integer \"a\") version x1 end declare", "expected a number"},
      {"declare shader color \"S\" (integer \"a\") version 12ab end declare", "bad version"},
      {"declare shader color \"S\" (\n integer \"a) end declare", "unterminated string"},
  };
  for (const auto& [text, what] : cases) {
    SCOPED_TRACE(text);
    try {
      (void)mr::ShaderDeclaration::parseText(text, "bad.mi");
      // Records the failure without leaving the loop, so the remaining texts are still tried.
      ADD_FAILURE() << "parsed";
    } catch (const mr::RenderError& e) {
      const std::string m = e.what();
      // rfind with position 0 can match only at the very start, which makes this a test for a
      // prefix.
      EXPECT_EQ(m.rfind("bad.mi:", 0), 0u) << m;
      EXPECT_NE(m.find(what), std::string::npos) << m;
    }
  }
}

template <class T>
T at(const std::vector<std::uint8_t>& r, std::size_t byte) {
  // Copying the bytes allows reads at any offset; casting the pointer would break the alignment
  // and aliasing rules.
  T v;
  std::memcpy(&v, r.data() + byte, sizeof v);
  return v;
}

TEST(ParameterRecord, ArraysLieAsIndexCountStorage) {
  mr::ShaderInstance inst = passInstance("t", 6);
  inst.setInteger("i_data", 49, -7);
  inst.setVector("c_data", 2, {1, 2, 3});
  int fixed = 0;
  const auto r = inst.layout(&fixed);
  // The fixed part is 72 bytes: 4 for module, three 12-byte heads (index, count, one 4-byte
  // element), another 12 for s_data, and 20 for c_data, whose element is a 12-byte vector.
  EXPECT_EQ(fixed, 4 + 3 * 12 + 12 + 20);
  // Kind 6 in the top byte and bit 20 give 0x06100000; the remaining 0x2AF8 comes from
  // kQuorvaneVersion, so this literal has to follow when that constant changes.
  EXPECT_EQ(at<std::uint32_t>(r, 0), 0x06102AF8u);
  // (parameter, index place, element size, element read back at j)
  struct Array {
    std::size_t place;
    int size;
  };
  // The places follow from the head sizes: 4, then 12 bytes further each time up to 52, where
  // c_data's head runs to 72, the end of the fixed part.
  const Array arrays[] = {{4, 4}, {16, 4}, {28, 4}, {40, 4}, {52, 12}};
  for (const Array& a : arrays) {
    EXPECT_EQ(at<std::int32_t>(r, a.place + 4), 50);
    const std::int32_t index = at<std::int32_t>(r, a.place);
    // Element j lies at place + 8 + size * (index + j), so the index counts elements from the
    // head's own storage slot. For i_data at place 4 that slot is byte 12, and the index must be
    // at least 15 to get past the 72 fixed bytes.
    EXPECT_GE(a.place + 8 + static_cast<std::size_t>(a.size) * index, static_cast<std::size_t>(fixed));
    // The end of the last element, j = 49, may touch the end of the record but not pass it.
    EXPECT_LE(a.place + 8 + static_cast<std::size_t>(a.size) * (index + 50), r.size());
  }
  auto element = [&](std::size_t place, int size, int j) {
    return place + 8 + static_cast<std::size_t>(size) * (at<std::int32_t>(r, place) + j);
  };
  EXPECT_EQ(at<std::int32_t>(r, element(4, 4, 1)), 16);  // quality
  EXPECT_EQ(at<std::int32_t>(r, element(4, 4, 49)), -7);
  EXPECT_EQ(at<float>(r, element(16, 4, 2)), 10.0f);     // maxDepth
  EXPECT_EQ(at<std::int32_t>(r, element(28, 4, 3)), 1);  // clampColorSpace
  EXPECT_EQ(at<std::int32_t>(r, element(28, 4, 4)), 0);
  // The third component of c_data[2] sits 8 bytes into its 12-byte vector.
  EXPECT_EQ(at<float>(r, element(52, 12, 2) + 8), 3.0f);
}

TEST(ParameterRecord, SettersRefuseWhatTheDeclarationDoesNotHave) {
  mr::ShaderInstance inst("t", declaration());
  // Two elements make 0 and 1 the valid indices, so the accesses at 2 and -1 below test both sides
  // of the range.
  inst.setArrayCount("f_data", 2);
  EXPECT_THROW(inst.setInteger("nothing", 1), mr::RenderError);
  EXPECT_THROW(inst.setScalar("module", 1.0f), mr::RenderError);
  EXPECT_THROW(inst.setScalar("f_data", 2, 1.0f), mr::RenderError);
  EXPECT_THROW(inst.setScalar("f_data", -1, 1.0f), mr::RenderError);
  // This overload takes no index, and an array cannot be set as a single value. The reverse case,
  // a count for the plain parameter module, follows.
  EXPECT_THROW(inst.setInteger("i_data", 7), mr::RenderError);
  EXPECT_THROW(inst.setArrayCount("module", 3), mr::RenderError);
  EXPECT_THROW(inst.setArrayCount("f_data", -1), mr::RenderError);
  EXPECT_NO_THROW(inst.setScalar("F_DATA", 1, 2.5f));
  EXPECT_EQ(inst.scalar("f_data", 1), 2.5f);
}

// ---------------------------------------------------------------------------------------------
// The test shader library: calling order, probes, ledger

mr::ShaderDeclaration probeDeclaration() {
  // The version stated here has to equal the one the probe library reports; a later test expects
  // libraryVersion() to be 3.
  const auto all = mr::ShaderDeclaration::parseText(
      "# the renderer's test shader\n"
      "declare shader color \"ProbeShader\" (integer \"mode\") version 3 apply texture end declare\n",
      "probe.mi");
  return all.at(0);
}

mr::Renderer& probeRenderer() {
  // Being static, the renderer is built at the first call and shared by the tests that follow, so
  // lastStats() describes whichever render ran last.
  static mr::Renderer r(QUORVANE_PROBE_SHADER, probeDeclaration());
  return r;
}

mr::ShaderInstance probeInstance(int mode) {
  // The mode goes into the name as well, which keeps two probes in one render apart as long as
  // their modes differ.
  mr::ShaderInstance i("probe" + std::to_string(mode), probeDeclaration());
  i.setInteger("mode", mode);
  return i;
}

sc::Scene sceneOf(const ts::Mesh& m, const sc::Mat4& toWorld, const sc::Camera& cam) {
  sc::Scene scene;
  sc::Object o;
  for (const auto& p : m.positions) o.positions.push_back({p[0], p[1], p[2]});
  for (const auto& n : m.normals) o.normals.push_back({n[0], n[1], n[2]});
  for (std::size_t i = 0; i < m.indices.size(); i += 3)
    o.triangles.push_back({m.indices[i], m.indices[i + 1], m.indices[i + 2]});
  // Using one transform for this frame and the next leaves the object without motion.
  o.objectToWorld = o.objectToWorldNext = toWorld;
  scene.addObject(o);
  scene.setCamera(cam);
  // Commit comes after the object and the camera are in place, and the scene is handed out ready
  // to render.
  scene.commit();
  return scene;
}

TEST(Lifecycle, ARenderThatFailsOnceItsImagesAreMadeSaysSoBeforeTheyGo) {
  sc::Scene scene =
      sceneOf(ts::box(1, 1, 1), {}, sc::Camera::lookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}, 0.5, 1));
  mr::RenderOptions o = opts(8, 8);
  int failed = 0;
  // imagesMade runs once the images exist, so throwing from it fails the render at a point where
  // there is something to give up, which is when renderFailed has to be called.
  o.imagesMade = [](std::vector<mr::Image>&, const sc::Camera&) { throw mr::RenderError("no file"); };
  o.renderFailed = [&] { ++failed; };
  EXPECT_THROW(renderer().render(scene, {passInstance("pos", 1)}, o), mr::RenderError);
  EXPECT_EQ(failed, 1);
  o.imagesMade = [](std::vector<mr::Image>&, const sc::Camera&) {};
  EXPECT_EQ(renderer().render(scene, {passInstance("pos", 1)}, o).size(), 1u);
  // Still 1 after the successful render: renderFailed belongs to failures only and is not a
  // general end-of-render call.
  EXPECT_EQ(failed, 1);
}

TEST(Lifecycle, VersionInitShaderExitInTheRenderersOrder) {
  LogCapture log;
  sc::Scene scene =
      sceneOf(ts::box(1, 1, 1), {}, sc::Camera::lookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}, 0.5, 1));
  (void)probeRenderer().render(scene, {probeInstance(7), probeInstance(8)}, opts(4, 4));
  // Only Info lines are gathered, since the probe shader's calls are logged at that level; other
  // messages do not disturb the comparison.
  std::vector<std::string> calls;
  for (const auto& [level, text] : log.lines())
    if (level == mr::LogLevel::Info) calls.push_back(text);
  // The shader's own init and exit enclose those of the instances, and the instances exit in the
  // order they were initialised, not in reverse.
  const std::vector<std::string> expect = {"init shader",          "init instance mode 7",
                                           "init instance mode 8", "exit instance mode 7",
                                           "exit instance mode 8", "exit shader"};
  EXPECT_EQ(calls, expect);
  EXPECT_EQ(probeRenderer().libraryVersion(), 3);
  // Two cells for two instances, and none left over once both exits have run.
  EXPECT_EQ(probeRenderer().lastStats().cellsAllocated, 2u);
  EXPECT_TRUE(probeRenderer().lastStats().leakedCells.empty());
}

TEST(Lifecycle, ARenderThreadThatThrowsStillExitsEveryInitialisedInstance) {
  LogCapture log;
  sc::Scene scene =
      sceneOf(ts::box(1, 1, 1), {}, sc::Camera::lookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}, 0.5, 1));
  try {
    (void)probeRenderer().render(scene, {probeInstance(7), probeInstance(4)}, opts(8, 8));
    FAIL() << "rendered";
  } catch (const mr::RenderError& e) {
    // The text thrown inside a render thread has to reach the caller of render() as part of a
    // RenderError.
    EXPECT_NE(std::string(e.what()).find("probe shader gives up"), std::string::npos) << e.what();
  }
  std::vector<std::string> calls;
  for (const auto& [level, text] : log.lines())
    if (level == mr::LogLevel::Info) calls.push_back(text);
  // Mode 7 is exited as well, although the failure came from mode 4, and the shader's exit still
  // closes the sequence.
  const std::vector<std::string> expect = {"init shader",          "init instance mode 7",
                                           "init instance mode 4", "exit instance mode 7",
                                           "exit instance mode 4", "exit shader"};
  EXPECT_EQ(calls, expect);
  // The exits released the instances' cells, and the renderer takes the next job.
  EXPECT_TRUE(probeRenderer().render(scene, {probeInstance(0)}, opts(2, 2)).size() == 1);
  EXPECT_TRUE(probeRenderer().lastStats().leakedCells.empty());
}

TEST(Lifecycle, CellsLeftAfterExitAreReportedByFileAndLine) {
  LogCapture log;
  sc::Scene scene =
      sceneOf(ts::box(1, 1, 1), {}, sc::Camera::lookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}, 0.5, 1));
  (void)probeRenderer().render(scene, {probeInstance(3)}, opts(2, 2));
  const auto& leaked = probeRenderer().lastStats().leakedCells;
  // Asserted because the next check reads element 0.
  ASSERT_EQ(leaked.size(), 1u);
  EXPECT_EQ(leaked[0].rfind("probe_shader:", 0), 0u) << leaked[0];
  bool reported = false;
  // The same leak must also go out as an Error message, so a host that reads only the log learns
  // of it.
  for (const auto& [level, text] : log.lines())
    reported |= level == mr::LogLevel::Error && text.find("probe_shader:") != std::string::npos;
  EXPECT_TRUE(reported);
  // Reclaimed once reported: the next render starts with an empty ledger.
  (void)probeRenderer().render(scene, {probeInstance(0)}, opts(2, 2));
  EXPECT_TRUE(probeRenderer().lastStats().leakedCells.empty());
}

TEST(Probe, StraightProbeThroughASlabMeetsItsBackAtItsThickness) {
  // The slab seen head-on: a probe from the front along -normal leaves through the back side,
  // at exactly the slab's thickness, with inv_normal set and the normal turned towards the probe.
  sc::Scene scene =
      sceneOf(ts::box(40, 40, 1.5f), {}, sc::Camera::lookAt({0, 0, 10}, {0, 0, 0}, {0, 1, 0}, 0.3, 1));
  // At half the view angle, 0.15 rad, and 9.25 units from the front face, the view reaches about
  // 1.4 units to each side. The slab extends 20, so all 64 pixels hit it and none needs skipping.
  const auto img = probeRenderer().render(scene, {probeInstance(0)}, opts(8, 8));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const float* p = img[0].pixel(x, y);
      EXPECT_NEAR(p[0], 1.5f, 1e-5);
      EXPECT_EQ(p[1], 1.0f);
      EXPECT_EQ(p[2], 1.0f);
      EXPECT_NEAR(p[3], -1.0f, 1e-6);
    }
}

TEST(Probe, ProbeThroughASphereGetsTheSmoothNormalOfItsFarSide) {
  // Along -normal from the front, a probe passes the centre and leaves at the antipode, where the
  // sphere's normal is along the probe. Only the interpolated normal of the right corners, turned
  // towards the probe, lies that close to it: a facet's normal is off by up to half a facet.
  sc::Scene scene =
      sceneOf(ts::sphere(1, 48, 24), {}, sc::Camera::lookAt({0.3f, 0.2f, 6}, {0, 0, 0}, {0, 1, 0}, 0.3, 1));
  const auto img = probeRenderer().render(scene, {probeInstance(0)}, opts(12, 12));
  int hits = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      const float* p = img[0].pixel(x, y);
      // Component 2 is 0 where the view ray misses. The sphere's outline stands at about asin(1 /
      // 6.01) = 0.167 rad against a half angle of 0.15, so it passes the middle of each edge but
      // leaves the corners empty.
      if (p[2] == 0) continue;
      ++hits;
      EXPECT_NEAR(p[0], 2.0f, 0.01f) << x << "," << y;
      EXPECT_EQ(p[1], 1.0f);
      // A cosine of 0.99995 allows about 0.01 rad between the normal and the probe's axis.
      EXPECT_LT(p[3], -0.99995f) << x << "," << y;
    }
  // Without a minimum number of hits, an image that missed the sphere altogether would pass.
  EXPECT_GT(hits, 60);
}

TEST(Probe, ProbesFromTheSurfaceTheyLeaveNeverMeetItAgainAtAnyScale) {
  // Marching on along the view ray through a sphere, each probe starting on the last hit with
  // pri cleared, meets exactly the far side once, whatever the scene's size and distance from 0.
  struct Case {
    double scale, offset;
  };
  // At offset 1e4 neighbouring floats lie about 0.001 apart, so a fixed small step off the surface
  // could vanish in rounding there, while at scale 1e-3 the whole sphere is only 0.002 across.
  for (const Case c : {Case{1, 0}, Case{1e-3, 0}, Case{1e3, 0}, Case{1, 1e4}, Case{1e-2, 50}}) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " offset " << c.offset);
    const double s = c.scale, o = c.offset;
    // The scale applies first and the translation second, so the offset itself is not scaled.
    const sc::Mat4 toWorld = sc::Mat4::translation(o, o, o) * sc::Mat4::scale(s, s, s);
    const sc::Vec3 centre{static_cast<float>(o), static_cast<float>(o), static_cast<float>(o)};
    // The eye moves and scales with the sphere, so the sphere looks the same in each case and the
    // hit count below can be shared.
    const sc::Vec3 eye{static_cast<float>(o + 0.3 * s), static_cast<float>(o + 0.2 * s),
                       static_cast<float>(o + 6 * s)};
    sc::Scene scene =
        sceneOf(ts::sphere(1, 48, 24), toWorld, sc::Camera::lookAt(eye, centre, {0, 1, 0}, 0.3, 1));
    const auto img = probeRenderer().render(scene, {probeInstance(1)}, opts(12, 12));
    int hits = 0;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) {
        const float* p = img[0].pixel(x, y);
        if (p[3] == 0) continue;
        ++hits;
        EXPECT_EQ(p[0], 1.0f) << x << "," << y;
        // The bounds grow with the scale: for s = 1e-3 the distance must lie between 0.00005 and
        // 0.00201. The upper one is the diameter plus a small margin.
        EXPECT_GT(p[1], 0.05 * s);
        EXPECT_LT(p[1], 2.01 * s);
      }
    EXPECT_GT(hits, 60);
  }
}

TEST(RenderState, TextureListCameraAndRasterAreFilled) {
  TempDir dir;
  ts::GltfWriter w;
  w.addNode({"plane", w.addMesh(ts::plane(40, 40, 1, 3))});
  w.writeGltf(dir / "p.gltf");
  sc::Scene scene = sc::Scene::load(dir / "p.gltf");
  const auto img = probeRenderer().render(scene, {probeInstance(2)}, opts(6, 4));
  EXPECT_EQ(img[0].pixel(2, 1)[0], 3.0f);  // three texture sets on the plane
  EXPECT_EQ(img[0].pixel(2, 1)[1], 2.5f);  // raster x of the pixel centre
  // Row 1 of 4 counted from the top has its centre at 4 - 1.5 = 2.5 from the bottom.
  EXPECT_EQ(img[0].pixel(2, 1)[2], 2.5f);  // raster y counts from the bottom
  EXPECT_EQ(img[0].pixel(0, 0)[0], 0.0f);  // the corner misses the plane: no texture sets
  EXPECT_EQ(img[0].pixel(5, 3)[3], 6.0f);  // camera x resolution
}

// ---------------------------------------------------------------------------------------------
// Output

void readLayer(const fs::path& file, const std::string& layer, int w, int h, std::vector<float>& rgba) {
  Imf::InputFile in(file.string().c_str());
  Imf::FrameBuffer fb;
  // The -1 marks samples that the read leaves untouched, a value the layer compared here does not
  // hold.
  rgba.assign(static_cast<std::size_t>(w) * h * 4, -1.0f);
  const char* ch[4] = {"R", "G", "B", "A"};
  // The four channels are interleaved: channel c starts c floats in, the next pixel is 16 bytes on
  // and the next row 16 * w. This expects the image to start at pixel 0, 0.
  for (int c = 0; c < 4; ++c)
    fb.insert(layer + "." + ch[c],
              Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(rgba.data() + c), 16, 16 * w));
  in.setFrameBuffer(fb);
  in.readPixels(0, h - 1);
}

TEST(ExrOutput, LayersPerInstanceWithCameraAndSampling) {
  TempDir dir;
  sc::Scene scene =
      sceneOf(ts::sphere(1, 32, 16), {}, sc::Camera::lookAt({0.2f, 0.1f, 4}, {0, 0, 0}, {0, 1, 0}, 0.6, 1));
  const auto one =
      renderer().render(scene, {passInstance("Wpp.1", 1), passInstance("curv", 5)}, opts(16, 12));
  const auto nine =
      renderer().render(scene, {passInstance("Wpp.1", 1), passInstance("curv", 5)}, opts(16, 12, 9));
  // Data passes keep the sample at the pixel centre; curvature averages its nine.
  EXPECT_EQ(one[0].rgba, nine[0].rgba);
  EXPECT_FALSE(nine[0].averaged);
  EXPECT_TRUE(nine[1].averaged);
  bool partial = false;
  // Index 3 is the first alpha, and steps of 4 stay on alpha. With nine samples, an edge pixel
  // that k of them hit holds about k / 9.
  for (std::size_t i = 3; i < nine[1].rgba.size(); i += 4)
    partial |= nine[1].rgba[i] > 0 && nine[1].rgba[i] < 1;
  EXPECT_TRUE(partial) << "no anti-aliased edge in the averaged layer";

  const fs::path out = dir / "passes.exr";
  // Taken from the last render, so the header describes the camera that was really used for these
  // images.
  const sc::Camera cam = renderer().lastStats().camera;
  mr::writeExr(out, nine, cam);
  Imf::InputFile in(out.string().c_str());
  const Imf::Header& h = in.header();
  EXPECT_EQ(h.compression(), Imf::ZIPS_COMPRESSION);
  // The dot in "Wpp.1" has to become an underscore, because EXR uses the dot to separate a layer's
  // name from its channel.
  for (const char* c : {"Wpp_1.R", "Wpp_1.G", "Wpp_1.B", "Wpp_1.A", "curv.R", "curv.A"}) {
    ASSERT_NE(h.channels().findChannel(c), nullptr) << c;
    EXPECT_EQ(h.channels().findChannel(c)->type, Imf::FLOAT);
  }
  ASSERT_TRUE(Imf::hasWorldToCamera(h));
  ASSERT_TRUE(Imf::hasWorldToNDC(h));
  const Imath::M44f w2c = Imf::worldToCamera(h);
  // Imath multiplies a row vector from the left, while Mat4::point applies the scene library's own
  // matrix; equal results show that the header holds the matrix in Imath's arrangement.
  const Imath::V3f p = Imath::V3f(0.5f, -0.25f, 0.3f) * w2c;
  const sc::Vec3 q = cam.worldToCamera.point({0.5f, -0.25f, 0.3f});
  EXPECT_NEAR(p.x, q.x, 1e-5);
  EXPECT_NEAR(p.z, q.z, 1e-5);
  // The camera's look-at point projects to the middle of NDC.
  Imath::V3f ndc;
  // multVecMatrix also divides by w, which the perspective projection needs.
  Imf::worldToNDC(h).multVecMatrix(Imath::V3f(0, 0, 0), ndc);
  EXPECT_NEAR(ndc.x, 0, 1e-5);
  EXPECT_NEAR(ndc.y, 0, 1e-5);
  const auto* s0 = h.findTypedAttribute<Imf::StringAttribute>("quorvane/Wpp_1/sampling");
  const auto* s1 = h.findTypedAttribute<Imf::StringAttribute>("quorvane/curv/sampling");
  ASSERT_TRUE(s0 && s1);
  EXPECT_NE(s0->value().find("nearest"), std::string::npos);
  EXPECT_NE(s1->value().find("average of 9"), std::string::npos);
  std::vector<float> back;
  readLayer(out, "curv", 16, 12, back);
  // Exact equality is fair here: the channels are stored as 32-bit floats and ZIPS compression
  // loses nothing.
  EXPECT_EQ(back, nine[1].rgba);
}

/// The folder holds one file, `file`, which holds `text`.
void expectOnly(const TempDir& dir, const fs::path& file, const std::string& text) {
  std::ifstream in(file);
  // Extraction stops at white space, so the expected text has to be a single word such as "good".
  std::string content;
  in >> content;
  EXPECT_EQ(content, text);
  int files = 0;
  // Counting the regular files catches a partial file left beside the output under whatever name
  // it has.
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

TEST(ExrOutput, FailedWriteLeavesTheGoodFileAndNoPart) {
  TempDir dir;
  const fs::path out = dir / "keep.exr";
  // The unnamed stream closes at the end of the statement, so the text is on disk before the first
  // write is tried.
  std::ofstream(out) << "good";
  auto image = [](const char* name, int w, int h) {
    mr::Image im;
    im.name = name;
    im.width = w;
    im.height = h;
    im.rgba.assign(static_cast<std::size_t>(w) * h * 4, 0.5f);
    return im;
  };
  // Image b differs from a in width, and dup repeats a's name: neither pair can share one file.
  const mr::Image a = image("a", 2, 2), b = image("b", 3, 2), dup = image("a", 2, 2);
  EXPECT_THROW(mr::writeExr(out, {a, b}, {}), mr::RenderError);
  EXPECT_THROW(mr::writeExr(out, {a, dup}, {}), mr::RenderError);
  EXPECT_THROW(mr::writeExr(dir / "no" / "such" / "x.exr", {a}, {}), mr::RenderError);
  expectOnly(dir, out, "good");
}

TEST(ExrOutput, AStreamThatDoesNotFinishOrCannotWriteLeavesTheGoodFile) {
  TempDir dir;
  const fs::path out = dir / "keep.exr";
  std::ofstream(out) << "good";
  auto kept = [&] { expectOnly(dir, out, "good"); };
  mr::Image im;
  im.name = "a";
  im.width = 64;
  im.height = 48;
  // Sine values hardly compress, and the image holds 64 * 48 * 16 = 196608 bytes, so the file is
  // sure to grow past the 4096-byte limit set further down.
  for (int i = 0; i < 64 * 48 * 4; ++i) im.rgba.push_back(std::sin(0.37f * static_cast<float>(i)));
  // Checked as writeExr checks: images that cannot share a file begin none.
  mr::Image narrow = im;
  narrow.name = "b";
  narrow.width = 3;
  // A stream reads the pixels where they are: its images outlive it.
  const std::vector<mr::Image> unlike{im, narrow}, one{im};
  EXPECT_THROW(mr::ExrStream(out, unlike, {}, {}), mr::RenderError);
  kept();
  // Given up part way (the render failed).
  {
    mr::ExrStream stream(out, one, {}, {});
    // The stream goes out of scope after 10 of 48 rows without finish(), and its destructor must
    // leave the earlier file in place.
    stream.rowsFinished(10);
  }
  kept();
  // The file system refuses the bytes (a file size limit stands in for a full disk): finish says
  // so, naming the file.
  ts::FileSizeLimit small(4096);
  ASSERT_TRUE(small.ok());
  std::string message;
  try {
    mr::ExrStream stream(out, one, {}, {});
    // All rows are reported here, so what fails is the writing itself and not an incomplete image.
    stream.rowsFinished(48);
    stream.finish();
  } catch (const mr::RenderError& e) {
    // The text is copied because what() is valid only as long as the exception. By now the stream
    // has been destroyed, so its clean-up is done before the folder is examined.
    message = e.what();
  }
  // Lifted before the checks, so that nothing written from here on runs into the limit.
  small.lift();
  EXPECT_EQ(message.rfind(out.string() + ": cannot write image: ", 0), 0u) << message;
  kept();
}

TEST(ExrOutput, DataPassesHoldThePixelCentreForEverySampleCount) {
  sc::Scene scene =
      sceneOf(ts::sphere(1, 32, 16), {}, sc::Camera::lookAt({0.2f, 0.1f, 4}, {0, 0, 0}, {0, 1, 0}, 0.6, 1));
  const auto one = renderer().render(scene, {passInstance("pos", 1), passInstance("curv", 5)}, opts(16, 12));
  // The grids are 1 x 2, 2 x 2, 2 x 3, 2 x 4 and 4 x 4. Each has an even side, so none has a
  // stratum at the pixel centre and each needs the extra ray.
  for (const int samples : {2, 4, 6, 8, 16}) {
    SCOPED_TRACE(samples);
    const auto many =
        renderer().render(scene, {passInstance("pos", 1), passInstance("curv", 5)}, opts(16, 12, samples));
    EXPECT_EQ(many[0].rgba, one[0].rgba) << "the data pass is off the pixel centre";
    EXPECT_EQ(many[1].samplesPerPixel, samples);
    // One more ray per pixel for the centre, where the grid has none there.
    EXPECT_EQ(renderer().lastStats().primaryRays, 16u * 12u * static_cast<unsigned>(samples + 1));
  }
}

/// A 2 x 2 image of one grey.
mr::Image greyImage(const std::string& name, float grey) {
  mr::Image im;
  im.name = name;
  im.width = im.height = 2;
  // 2 x 2 pixels of 4 channels make 16 values, so alpha holds the grey as well.
  im.rgba.assign(16, grey);
  return im;
}

TEST(ExrOutput, FrameRateLayerNamesAndTargetsTheFileCanHold) {
  TempDir dir;
  const fs::path out = dir / "out.exr";
  const mr::Image a = greyImage("a", 0.5f);
  // The standard frame-rate attribute, as an exact rational where the rate has one.
  for (const auto& [fps, num, den] : {std::tuple{24.0, 24, 1u}, std::tuple{30000.0 / 1001, 30000, 1001u}}) {
    // 24.0 has to be stored as 24/1, and 30000.0 / 1001, which a double cannot hold exactly, has
    // to be recognised as the fraction 30000/1001.
    mr::ExrWriteOptions options;
    options.framesPerSecond = fps;
    mr::writeExr(out, {a}, {}, options);
    Imf::InputFile in(out.string().c_str());
    ASSERT_TRUE(Imf::hasFramesPerSecond(in.header()));
    EXPECT_EQ(Imf::framesPerSecond(in.header()).n, num);
    EXPECT_EQ(Imf::framesPerSecond(in.header()).d, den);
  }

  // The longest name the file holds keeps all its channels; one more character is refused, and the
  // earlier file stays.
  const std::string longest(mr::exrMaxLayerName(), 'n');
  const mr::Image other = greyImage("b", 0.25f);
  mr::Image named = a;
  named.name = longest;
  mr::writeExr(out, {named, other}, {});
  {
    Imf::InputFile in(out.string().c_str());
    int channels = 0;
    for (auto it = in.header().channels().begin(); it != in.header().channels().end(); ++it) ++channels;
    // Two layers with four channels each. If long names were cut short, channels would fall
    // together and the count would drop.
    EXPECT_EQ(channels, 8);
    EXPECT_NE(in.header().findTypedAttribute<Imf::StringAttribute>("quorvane/" + longest + "/sampling"),
              nullptr);
  }
  named.name += "n";
  EXPECT_THROW(mr::writeExr(out, {named, other}, {}), mr::RenderError);
  // Opening the file again shows that the refused write left the earlier, complete EXR behind.
  EXPECT_NO_THROW(Imf::InputFile(out.string().c_str()));

  // A target that is not a regular file is never replaced.
  const fs::path fifo = dir / "pipe.exr";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(mr::writeExr(fifo, {a}, {}), mr::RenderError);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(ExrOutput, NoPartialFileOutlivesAWrite) {
  TempDir dir;
  const fs::path out = dir / "out.exr";
  const mr::Image a = greyImage("a", 0.5f);
  // What a render killed while writing by the named fallback leaves: the next write removes it,
  // but not the part of a render that still runs.
  const pid_t gone = ::fork();
  // The child leaves through _exit, so it runs neither the test program's exit handlers nor any
  // further tests.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  // The process number after ".part" is what marks the file as stale: the child has ended and been
  // waited for, so its number no longer names a running process.
  const fs::path stale = dir / (".out.exr.part" + std::to_string(gone));
  const fs::path running = dir / (".out.exr.part" + std::to_string(::getpid()));
  std::ofstream(stale) << "left by a killed render";
  std::ofstream(running) << "being written";
  // This has the dead process's number but belongs to another output name, so a write to out.exr
  // must not touch it.
  const fs::path otherName = dir / (".other.exr.part" + std::to_string(gone));
  std::ofstream(otherName) << "of another output";
  mr::writeExr(out, {a}, {});
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(otherName));
  fs::remove(running);
  fs::remove(otherName);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  // With the two planted files removed by hand, only the finished output may be left.
  EXPECT_EQ(left, std::vector<std::string>{"out.exr"});
}

TEST(ImageSize, DerivedHeightAndImageMemoryAreBoundedBeforeAllocating) {
  sc::Scene scene =
      sceneOf(ts::box(1, 1, 1), {}, sc::Camera::lookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}, 0.5, 1e-5));
  // Height 0 asks for one derived from the camera. 64 / 1e-5 would be 6.4 million rows, which has
  // to be refused by naming the aspect ratio.
  mr::RenderOptions o = opts(64, 0);
  try {
    renderer().render(scene, {passInstance("pos", 1)}, o);
    ADD_FAILURE() << "an aspect ratio of 1e-5 made an image";
  } catch (const mr::RenderError& e) {
    EXPECT_NE(std::string(e.what()).find("aspect ratio 1e-05"), std::string::npos) << e.what();
  }
  o.height = 64;
  // One layer takes 64 * 64 * 16 = 65536 bytes and fits; two take 131072, one byte more than this
  // limit of 131071.
  o.memoryLimit = 64 * 64 * 16 * 2 - 1;  // not quite two layers
  EXPECT_NO_THROW(renderer().render(scene, {passInstance("pos", 1)}, o));
  try {
    renderer().render(scene, {passInstance("pos", 1), passInstance("nrm", 2)}, o);
    ADD_FAILURE() << "two layers went past the memory limit";
  } catch (const mr::RenderError& e) {
    EXPECT_NE(std::string(e.what()).find("64 x 64 pixels with 2 layers needs"), std::string::npos)
        << e.what();
  }
  // 16384 * 16384 pixels * 16 bytes * 6 layers = 25769803776 bytes, shown in decimal gigabytes.
  EXPECT_EQ(mr::imageMemoryText(16384, 16384, 6),
            "an image of 16384 x 16384 pixels with 6 layers needs 25.8 GB of memory");
  EXPECT_THROW(mr::checkImageMemory(16384, 16384, 6, 1u << 30), mr::RenderError);
}

TEST(Declaration, ManyParametersParseAndDuplicatesAreFoundWithoutRegardToCase) {
  std::string text = "declare shader color \"Big\" (\n";
  // At this count, a duplicate check that compared each name with each earlier one would need
  // about 800 million comparisons.
  const int count = 40000;
  for (int i = 0; i < count; ++i) text += "  integer \"p" + std::to_string(i) + "\",\n";
  text += "  scalar \"last\"\n) version 1 end declare\n";
  const auto all = mr::ShaderDeclaration::parseText(text, "big.mi");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].params.size(), static_cast<std::size_t>(count + 1));
  // The names count from p0, so a name's number is also its index, and "last" brings the total to
  // 40001.
  EXPECT_EQ(all[0].findParam("P39999"), 39999);
  try {
    mr::ShaderDeclaration::parseText(
        "declare shader color \"S\" ( integer \"Mode\", scalar \"x\", integer \"mODE\" ) end declare",
        "dup.mi");
    ADD_FAILURE() << "a parameter declared twice was accepted";
  } catch (const mr::RenderError& e) {
    // The message has to quote the second spelling, as it stands in the text, and not the first
    // one or a lower-cased form.
    EXPECT_NE(std::string(e.what()).find("mODE"), std::string::npos) << e.what();
  }
}

// ---------------------------------------------------------------------------------------------
// Bad inputs: one clear message, no output file

/// What a host does: load, read the declaration, load the shader, render, write.
std::string renderToFile(const fs::path& scenePath, const fs::path& decl, const fs::path& lib,
                         const fs::path& out) {
  // An empty string stands for success. Catching std::exception takes in failures of the scene
  // loader as well as those of the renderer.
  try {
    sc::Scene scene = sc::Scene::load(scenePath);
    mr::Renderer r(lib, mr::ShaderDeclaration::parseFile(decl, "QuorvaneShader"));
    mr::writeExr(out, r.render(scene, {passInstance("pos", 1)}, opts(8, 8)), r.lastStats().camera);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(BadInput, EachFailureNamesItsFileAndWritesNothing) {
  TempDir dir;
  ts::GltfWriter w;
  w.addNode({"m", w.addMesh(ts::box(1, 1, 1))});
  w.writeGlb(dir / "good.glb");
  fs::copy_file(dir / "good.glb", dir / "cut.glb");
  // Cutting 40 bytes off the end leaves the beginning of the file intact, so the damage shows only
  // when the length is checked against the content.
  fs::resize_file(dir / "cut.glb", fs::file_size(dir / "good.glb") - 40);
  const std::string number = std::to_string(kQuorvaneVersion), version = "version " + number;
  std::ofstream(dir / "other.mi") << "declare shader color \"Other\" (integer \"module\") " << version
                                  << " end declare\n";
  std::ifstream src(shaderDeclarationFile());
  std::stringstream text;
  text << src.rdbuf();
  std::string changed = text.str();
  // If the declaration did not contain this exact version text, find would return npos and replace
  // would throw, so the case cannot run unnoticed on an unchanged copy.
  changed.replace(changed.find(version), version.size(),
                  "version " + std::to_string(kQuorvaneVersion + 1000));
  std::ofstream(dir / "v12.mi") << changed;

  const fs::path good = dir / "good.glb", decl = shaderDeclarationFile(), lib = shaderLibrary();
  struct Case {
    const char* what;
    fs::path scene, decl, lib;
    std::string named;  // must appear in the message
    // A bare pointer: the string number, whose c_str() one case uses, has to outlive the table.
    const char* says;
  };
  const Case cases[] = {
      {"missing scene", dir / "none.glb", decl, lib, "none.glb", "not found"},
      {"truncated glb", dir / "cut.glb", decl, lib, "cut.glb", "truncated"},
      {"declaration without QuorvaneShader", good, dir / "other.mi", lib, "other.mi", "QuorvaneShader"},
      {"shader library of another version", good, dir / "v12.mi", lib, lib.filename().string(),
       number.c_str()},
      {"missing shader library", good, decl, dir / "libNone.so", "libNone.so", "not found"},
      {"missing declaration", good, dir / "none.mi", lib, "none.mi", "cannot read"},
  };
  // The unspoiled combination is run first, so a failure in the cases below comes from the one
  // input each of them replaces.
  EXPECT_EQ(renderToFile(good, decl, lib, dir / "ok.exr"), "");
  EXPECT_TRUE(fs::exists(dir / "ok.exr"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir / "out.exr";
    const std::string m = renderToFile(c.scene, c.decl, c.lib, out);
    EXPECT_NE(m.find(c.named), std::string::npos) << m;
    EXPECT_NE(m.find(c.says), std::string::npos) << m;
    // Each case uses the same output name, so a file left by one of them would also fail those
    // after it.
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(BadInput, RenderOptionsAreCheckedBeforeTheShaderRuns) {
  LogCapture log;
  sc::Scene scene =
      sceneOf(ts::box(1, 1, 1), {}, sc::Camera::lookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}, 0.5, 1));
  const int side = mr::kMaxImageSide;
  // The values lie just outside the limits, or below zero for height and threads, where 0 is
  // itself allowed. The messages are compared whole, so the limits appear in them as literals and
  // must change with the constants.
  const std::pair<mr::RenderOptions, std::string> bad[] = {
      {opts(0, 8), "width 0 must be 1 to 16384"},
      {opts(side + 1, 8), "width 16385 must be 1 to 16384"},
      {opts(8, -1), "height -1 must be 1 to 16384 (0: from the camera)"},
      {opts(8, side + 1), "height 16385 must be 1 to 16384 (0: from the camera)"},
      {opts(8, 8, 0), "samples per pixel 0 must be 1 to 4096"},
      {opts(8, 8, mr::kMaxSamplesPerPixel + 1), "samples per pixel 4097 must be 1 to 4096"},
      {opts(8, 8, 1, -2), "threads -2 must be 0 or more"},
  };
  for (const auto& [o, says] : bad) {
    SCOPED_TRACE(says);
    try {
      probeRenderer().render(scene, {probeInstance(0)}, o);
      ADD_FAILURE() << "rendered";
    } catch (const mr::RenderError& e) {
      EXPECT_EQ(e.what(), says);
    }
  }
  // Neither the shader's init nor anything after it ran.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_THROW(renderer().render(scene, {probeInstance(0)}, opts(4, 0)), mr::RenderError);
  // The largest side is an image like any other.
  EXPECT_NO_THROW(mr::checkRenderOptions(opts(side, side)));
  // A height the camera's aspect would take past the limit asks for the height.
  sc::Scene tall =
      sceneOf(ts::box(1, 1, 1), {}, sc::Camera::lookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}, 0.5, 0.25));
  try {
    // 8192 pixels wide at aspect 0.25 gives a height of 32768, twice the limit, although the width
    // itself is allowed.
    mr::renderView(tall, opts(side / 2, 0));
    ADD_FAILURE() << "a height of four times the width was derived";
  } catch (const mr::RenderError& e) {
    EXPECT_NE(std::string(e.what()).find("32768 pixels high, more than 16384"), std::string::npos)
        << e.what();
  }
  // 4096 / 0.25 = 16384, exactly the limit, which is still accepted.
  EXPECT_EQ(mr::renderView(tall, opts(side / 4, 0)).height, side);
}

// ---------------------------------------------------------------------------------------------
// The sample plan both render paths share

TEST(SamplePlan, StrataFillTheNearestToSquareGridWithTheCentreRayOnlyWhereNoStratumHasIt) {
  struct Case {
    int samples, columns, rows;
    int centreStratum;  // -1: no stratum at the pixel centre
  };
  // The sides are the closest pair of factors, with the smaller one as columns: 12 gives 3 x 4 and
  // a prime such as 5 gives 1 x 5. A centre stratum needs both sides odd: for 15, row 2 and column
  // 1 of the 3 x 5 grid make stratum 2 * 3 + 1 = 7.
  const Case cases[] = {{1, 1, 1, 0},  {2, 1, 2, -1}, {3, 1, 3, 1},   {4, 2, 2, -1}, {5, 1, 5, 2},
                        {8, 2, 4, -1}, {9, 3, 3, 4},  {12, 3, 4, -1}, {15, 3, 5, 7}, {4096, 64, 64, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    for (const bool centreWanted : {false, true}) {
      const mr::SamplePlan plan = mr::samplePlan(c.samples, centreWanted);
      EXPECT_EQ(plan.samples, c.samples);
      EXPECT_EQ(plan.columns, c.columns);
      EXPECT_EQ(plan.rows, c.rows);
      // The extra ray needs both conditions: no stratum at the centre, and a pass that wants the
      // centre.
      const bool extra = c.centreStratum < 0 && centreWanted;
      EXPECT_EQ(plan.centreRay, extra);
      EXPECT_EQ(plan.raysPerPixel, c.samples + (extra ? 1 : 0));
      // Where no stratum qualifies, nearest points one past the strata, to the slot kept for the
      // centre, even if no centre ray is asked for.
      EXPECT_EQ(plan.nearest, c.centreStratum < 0 ? c.samples : c.centreStratum);
      // The table has the extra slot for every sample count, so offsets[nearest] can be read
      // without a check.
      ASSERT_EQ(plan.offsets.size(), static_cast<std::size_t>(c.samples) + 1);
      EXPECT_EQ(plan.offsets[plan.nearest], (std::array<float, 2>{0.5f, 0.5f}));
      // Row by row, each stratum at its centre.
      for (int s = 0; s < c.samples; ++s) {
        // With 8 samples on 2 x 4, stratum 5 is column 1 of row 2, at (1.5 / 2, 2.5 / 4) = (0.75,
        // 0.625). The integer division s / columns in the next check picks the row.
        EXPECT_FLOAT_EQ(plan.offsets[s][0], (s % c.columns + 0.5f) / c.columns);
        EXPECT_FLOAT_EQ(plan.offsets[s][1], (s / c.columns + 0.5f) / c.rows);
      }
    }
  }
  EXPECT_THROW(mr::samplePlan(0, false), mr::RenderError);
}

}  // namespace
}  // namespace rt
