// The application host with the test plug-in: loading and its errors, the class list, the
// element list and the elements' lifetime, cloning, translation into shader instances, and
// the scanline path.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <max.h>
#include <quorvane/max/Application.h>

#include "TestScenes.h"

#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfMultiPartInputFile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;
using quorvane::max::Application;
using quorvane::max::HostError;

/// A folder of its own for each test, removed afterwards.
class TempDir {
 public:
  // Must be constructed inside a running test, since GoogleTest has no current test info
  // otherwise. The process id keeps the same test in two processes from sharing a folder.
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() / (std::string("maxhost_") + info->test_suite_name() + "_" +
                                         info->name() + "_" + std::to_string(::getpid()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor; a folder that cannot be removed is left behind.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path file(const std::string& name, const std::string& content) const {
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // content is on disk before the path is returned. An existing file of that name is replaced.
    std::ofstream(path_ / name, std::ios::binary) << content;
    return path_ / name;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The parameter names and types are those the translation test reads back, and "TestShader" is the
// declaration the test elements ask for by default. Change them together.
const char* kTestDeclaration = R"(declare shader
  color "TestShader" (
    integer "module",
    array integer "i_data",
    array scalar "f_data",
    array boolean "b_data",
    array vector "c_data"
  )
  version 1
end declare
)";

// Looks up a function of the test plug-in by name. An Application must have loaded the plug-in
// already and must outlive the use of the returned pointer; the caller also has to supply the
// right function type, as nothing checks it.
template <typename Fn>
Fn pluginExport(const char* name) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process. The test therefore
  // reaches the copy the host works with, or gets null.
  void* handle = dlopen(TEST_PLUGIN, RTLD_NOLOAD | RTLD_LAZY);
  if (handle == nullptr) return nullptr;
  void* symbol = dlsym(handle, name);
  // Releases only the reference taken by dlopen above. The symbol stays valid because the
  // Application still holds the library.
  dlclose(handle);
  return reinterpret_cast<Fn>(symbol);
}

// Only a HostError is turned into text; another exception passes through and fails the test. When
// nothing is thrown, the fixed text makes the caller's search fail with a readable message.
std::string messageOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const HostError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(PluginLoading, BadPluginsAreRefusedWithAMessageNamingTheFile) {
  TempDir dir;
  Dl_info info{};
  // Finds the file of the library that defines MAX_malloc. It serves as a real shared object that
  // loads but is no plug-in, which the last case needs.
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(&MAX_malloc), &info), 0);
  struct Case {
    std::string file;
    std::string says;
  } cases[] = {
      {(dir.path() / "missing.dln").string(), "not found"},
      {dir.file("damaged.dln", "this is no shared object").string(), "cannot load"},
      {TEST_PLUGIN_OLD, "another version of 3ds Max"},
      {info.dli_fname, "does not export LibDescription"},
  };
  for (const Case& c : cases) {
    // The Application lives only inside the lambda, so each attempt starts from scratch and
    // loading errors surface from its constructor.
    std::string message = messageOf([&] { Application app(c.file); });
    EXPECT_NE(message.find(c.file), std::string::npos) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
  std::string old = messageOf([&] { Application app(TEST_PLUGIN_OLD); });
  EXPECT_NE(old.find("0x32C82500"), std::string::npos) << old;
  // The message has to give both version numbers. This one is also the version the next test reads
  // from the accepted plug-in.
  EXPECT_NE(old.find("0x36B02600"), std::string::npos) << old;
}

TEST(PluginLoading, ListsTheClassesWithTheirNamesFromTheStringTable) {
  Application app(TEST_PLUGIN);
  EXPECT_EQ(app.pluginVersion(), 0x36B02600u);
  EXPECT_EQ(app.pluginDescription(), "Test plug-in (host tests)");
  ASSERT_EQ(app.classes().size(), 2u);
  // Taken by reference because the lookups below compare addresses.
  const auto& velocity = app.classes()[1];
  EXPECT_EQ(velocity.index, 1);
  EXPECT_EQ(velocity.className, "Test Velocity");
  EXPECT_EQ(velocity.internalName, "TestVelocity");
  EXPECT_EQ(velocity.superClassId, 0x1150u);
  EXPECT_EQ(velocity.classIdA, 0x7e57u);
  EXPECT_EQ(velocity.classIdB, 2u);
  EXPECT_TRUE(velocity.isPublic);
  // Lookup ignores case and accepts the class name, as here, or the internal name, as in the next
  // line. The result points into the list itself, not to a copy, and is null for an unknown name.
  EXPECT_EQ(app.findClass("test geometry"), &app.classes()[0]);
  EXPECT_EQ(app.findClass("TESTVELOCITY"), &velocity);
  EXPECT_EQ(app.findClass("Quorvane Normal"), nullptr);
}

TEST(ElementList, ElementsAreNamedEnabledAndDeletedThroughTheHost) {
  // Taken before the Application exists and compared after the inner block has destroyed it, so a
  // block left behind by the host or an element shows up as a difference.
  std::size_t heapBefore = MAX_live_blocks();
  {
    Application app(TEST_PLUGIN);
    auto live = pluginExport<int (*)()>("TestPluginLiveElements");
    ASSERT_NE(live, nullptr);
    // A class can be given by name or by its index in the class list. The return value is the
    // position of the new element in the element list, which is a different numbering.
    EXPECT_EQ(app.addElement("TestGeometry"), 0);
    EXPECT_EQ(app.addElement(1), 1);
    EXPECT_EQ(live(), 2);
    // A new element is named after its class name, with the space, not after the internal name it
    // was added by.
    EXPECT_EQ(app.elementName(0), "Test Geometry");
    EXPECT_TRUE(app.elementEnabled(1));
    app.setElementEnabled(1, false);
    app.setElementName(0, "Mine");
    EXPECT_FALSE(app.elementEnabled(1));
    EXPECT_EQ(app.elementName(0), "Mine");
    EXPECT_EQ(app.elementClass(1).internalName, "TestVelocity");
    ASSERT_NE(app.element(0), nullptr);
    EXPECT_EQ(app.element(0)->SuperClassID(), 0x1150u);

    std::string unknown = messageOf([&] { app.addElement("Nope"); });
    EXPECT_NE(unknown.find("\"Nope\""), std::string::npos) << unknown;
    // Besides the name that failed, the message must offer the names that would work.
    EXPECT_NE(unknown.find("TestGeometry"), std::string::npos) << unknown;
    EXPECT_NE(messageOf([&] { app.elementName(5); }).find("no such element"), std::string::npos);

    app.removeElement(0);
    // The plug-in's own counter shows that removal destroys the element at once, not when the
    // application ends. Later elements move up, so the velocity element is now at position 0.
    EXPECT_EQ(live(), 1);
    EXPECT_EQ(app.elementCount(), 1);
    EXPECT_EQ(app.elementName(0), "Test Velocity");
    // Leaves two elements alive at the end of the block, so the heap check also covers those the
    // application has to free itself.
    app.addElement(0);
  }
  // Elements and their parameter blocks went back to the heap with the application.
  EXPECT_EQ(MAX_live_blocks(), heapBefore);
}

TEST(ElementList, ACloneCarriesTheBlockValuesAndOwnsItsOwnBlock) {
  std::size_t heapBefore = MAX_live_blocks();
  {
    Application app(TEST_PLUGIN);
    app.addElement(0);
    app.setElementName(0, "Renamed");
    app.setElementEnabled(0, false);
    // The clone is appended to the list and its position returned. Name and enabled state were
    // changed from their defaults beforehand, so a freshly created element could not pass for a
    // clone.
    int clone = app.cloneElement(0);
    EXPECT_EQ(clone, 1);
    EXPECT_EQ(app.elementName(1), "Renamed");
    EXPECT_FALSE(app.elementEnabled(1));
    app.setElementName(1, "Clone");
    EXPECT_EQ(app.elementName(0), "Renamed");
    auto* original = app.element(0);
    auto* copy = app.element(1);
    EXPECT_NE(original->GetReference(0), nullptr);
    // Two distinct blocks are what make the rename above stay on one side. A shared block would
    // also be at risk when one of the two elements is removed.
    EXPECT_NE(original->GetReference(0), copy->GetReference(0));
    app.removeElement(0);
    // With the original gone, the clone moves to position 0 and must still read its name from its
    // own block.
    EXPECT_EQ(app.elementName(0), "Clone");
  }
  EXPECT_EQ(MAX_live_blocks(), heapBefore);
}

TEST(Translation, EnabledElementsBecomeInstancesOfTheDeclaration) {
  TempDir dir;
  fs::path mi = dir.file("Test.mi", kTestDeclaration);
  Application app(TEST_PLUGIN);
  app.addElement(0);
  app.addElement(1);
  app.addElement(0);
  app.setElementName(2, "Off");
  app.setElementEnabled(2, false);
  app.setElementName(1, "Moving");
  // Of three elements the last is switched off, so two instances are expected, in list order and
  // under the names current at this moment.
  auto instances = app.translate(mi);
  ASSERT_EQ(instances.size(), 2u);
  EXPECT_EQ(instances[0].name(), "Test Geometry");
  EXPECT_EQ(instances[1].name(), "Moving");
  EXPECT_EQ(instances[0].declaration().name, "TestShader");
  EXPECT_EQ(instances[0].integer("module"), 1);
  EXPECT_EQ(instances[1].integer("module"), 4);
  EXPECT_EQ(instances[1].arrayCount("i_data"), 50);
  // Reading the last of the 50 entries shows that the array arrived in full and that its indices
  // start at 0.
  EXPECT_EQ(instances[1].integer("i_data", 49), 49);
  EXPECT_EQ(instances[1].arrayCount("f_data"), 3);
  EXPECT_FLOAT_EQ(instances[1].scalar("f_data", 2), 0.5f);
  EXPECT_EQ(instances[1].arrayCount("b_data"), 2);
  EXPECT_TRUE(instances[1].boolean("b_data", 0));
  EXPECT_FALSE(instances[1].boolean("b_data", 1));
  // An array without entries can still be asked for its count and gives 0.
  EXPECT_EQ(instances[1].arrayCount("c_data"), 0);
}

TEST(Translation, MissingDeclarationsAndCollidingNamesAreReported) {
  TempDir dir;
  Application app(TEST_PLUGIN);
  app.addElement(0);
  fs::path missing = dir.path() / "absent.mi";
  // One enabled element is enough for the declaration file to be needed. The same application is
  // used for all the failures here, so each failed translation must leave it usable.
  std::string message = messageOf([&] { app.translate(missing); });
  EXPECT_NE(message.find(missing.string()), std::string::npos) << message;
  EXPECT_NE(message.find("not found"), std::string::npos) << message;

  fs::path broken = dir.file("broken.mi", "declare shader color \"X\" ( integer");
  message = messageOf([&] { app.translate(broken); });
  EXPECT_NE(message.find("broken.mi"), std::string::npos) << message;

  // The element asks for a declaration that the file does not have.
  fs::path mi = dir.file("Test.mi", kTestDeclaration);
  auto setDeclaration = pluginExport<void (*)(const char*)>("TestPluginSetDeclaration");
  ASSERT_NE(setDeclaration, nullptr);
  setDeclaration("OtherShader");
  message = messageOf([&] { app.translate(mi); });
  // Restored straight after the call and before the checks, because the name is kept in the
  // plug-in and the next translations need the declaration to be found again.
  setDeclaration("TestShader");
  EXPECT_NE(message.find("\"OtherShader\""), std::string::npos) << message;
  EXPECT_NE(message.find("Test Geometry"), std::string::npos) << message;

  // Two enabled elements of one name would write one layer twice.
  app.addElement(0);
  // Both geometry elements still carry their default name, which is all it takes to collide.
  message = messageOf([&] { app.translate(mi); });
  EXPECT_NE(message.find("\"Test Geometry\""), std::string::npos) << message;
  // The empty name clears the collision, so the next message can only be about the name itself.
  app.setElementName(1, "");
  message = messageOf([&] { app.translate(mi); });
  EXPECT_NE(message.find("empty name"), std::string::npos) << message;
}

TEST(ScanlineRender, ElementsWriteWhatTheShadeContextTellsThem) {
  TempDir dir;
  Application app(TEST_PLUGIN);
  app.addElement(0);
  app.addElement(1);
  auto scene = maxhost_test::squareScene(false);
  quorvane::max::ScanlineOptions options;
  // An odd size puts the centre of pixel 16 exactly on the image axis: 16.5 is half of 33.
  options.width = 33;
  options.height = 33;
  fs::path exr = dir.path() / "scanline.exr";
  auto result = app.renderScanline(scene, options, exr);
  ASSERT_EQ(result.images.size(), 2u);
  EXPECT_EQ(result.images[0].name, "Test Geometry");
  // With the options' default sampling, one ray per pixel is counted: 1089 for this image.
  EXPECT_EQ(result.stats.primaryRays, 33u * 33u);

  // The centre sees the square: camera-space normal +z, u = 0.5, world z = -5, and the
  // world and camera frames agree on the way back.
  const float* centre = result.images[0].pixel(16, 16);
  EXPECT_NEAR(centre[0], 1.0f, 1e-5);
  EXPECT_NEAR(centre[1], 0.5f, 0.05f);
  EXPECT_NEAR(centre[2], -5.0f, 1e-4);
  EXPECT_NEAR(centre[3], 1.0f, 1e-6);
  // The corner sees the background: the element's colour for a sample without a shader.
  const float* corner = result.images[0].pixel(0, 0);
  EXPECT_FLOAT_EQ(corner[0], 0.25f);
  EXPECT_FLOAT_EQ(corner[3], 0.0f);
  // A still scene offers a velocity all the same: zero motion, not unknown motion.
  EXPECT_FLOAT_EQ(result.images[1].pixel(16, 16)[2], 1.0f);
  EXPECT_FLOAT_EQ(result.images[1].pixel(16, 16)[0], 0.0f);
  EXPECT_FLOAT_EQ(result.images[1].pixel(16, 16)[1], 0.0f);

  ASSERT_TRUE(fs::is_regular_file(exr));
  // The multi-part reader opens files with one part as well as several, so the check does not
  // depend on how the layers are stored.
  Imf::MultiPartInputFile file(exr.c_str());
  std::set<std::string> layers;
  for (int part = 0; part < file.parts(); ++part)
    for (auto it = file.header(part).channels().begin(); it != file.header(part).channels().end(); ++it) {
      std::string name = it.name();
      // Cuts at the last dot, so a channel such as "Test Geometry.R" gives "Test Geometry". The
      // set then folds the channels of a layer into one entry.
      layers.insert(name.substr(0, name.rfind('.')));
    }
  EXPECT_EQ(layers, (std::set<std::string>{"Test Geometry", "Test Velocity"}));
}

TEST(ScanlineRender, AMovingObjectGivesItsScreenMotionInPixels) {
  Application app(TEST_PLUGIN);
  app.addElement(1);
  auto scene = maxhost_test::squareScene(true);
  quorvane::max::ScanlineOptions options;
  options.width = 41;
  options.height = 41;
  options.threads = 3;
  // No path is passed, so the result is judged from the returned images alone. Three threads are
  // set to take the render through more than one worker setting.
  auto result = app.renderScanline(scene, options);
  const float* centre = result.images[0].pixel(20, 20);
  // Half a unit to the right at depth 5: 0.5 / (5 tan(0.4)) of half the image width.
  double expected = 0.5 / (5 * std::tan(0.4)) * 41 / 2;
  // tan(0.4) is about 0.4228, so the expected motion is 0.5 / 2.114 * 20.5, or about 4.85 pixels.
  EXPECT_NEAR(centre[0], expected, 1e-3);
  EXPECT_NEAR(centre[1], 0.0f, 1e-4);
  EXPECT_FLOAT_EQ(centre[2], 1.0f);
}

TEST(ScanlineRender, SamplesOfAPixelAreAveragedOnTheRayTracedPathsGrid) {
  Application app(TEST_PLUGIN);
  app.addElement(0);
  auto scene = maxhost_test::squareScene(false);
  quorvane::max::ScanlineOptions options;
  options.width = 9;
  options.height = 9;
  // The square's top edge crosses row 2 at 2.371 pixels: (1 - 1 / (5 tan 0.4)) * 4.5.
  const struct {
    int samples;
    // The expected fourth channel of pixel (4, 2): the share of its sample rows that lie below the
    // edge at 2.371. With 8 samples only the row at 2.125 misses, which leaves 3 of 4 rows, or
    // 0.75.
    float edgeCoverage;
  } cases[] = {
      {1, 1.0f},   // the centre, 2.5, lies on the square
      {4, 0.5f},   // 2 x 2: rows at 2.25 and 2.75
      {8, 0.75f},  // 2 x 4: rows at 2.125, 2.375, 2.625 and 2.875
      {5, 0.6f},   // 1 x 5: rows at 2.1, 2.3, 2.5, 2.7 and 2.9
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    options.samplesPerPixel = c.samples;
    auto result = app.renderScanline(scene, options);
    // The image has 81 pixels, so 8 samples must give 648 rays. This catches a count rounded to a
    // square grid, which the averages alone might hide.
    EXPECT_EQ(result.stats.primaryRays, static_cast<std::uint64_t>(c.samples) * 81u);
    EXPECT_EQ(result.images[0].averaged, c.samples > 1);
    EXPECT_EQ(result.images[0].samplesPerPixel, c.samples);
    // A pixel well inside the square must stay at 1 for each sample count, so the sum has to be
    // divided by the number of samples actually taken.
    EXPECT_NEAR(result.images[0].pixel(4, 4)[3], 1.0f, 1e-6);
    EXPECT_NEAR(result.images[0].pixel(4, 2)[3], c.edgeCoverage, 1e-6);
  }
}

TEST(ScanlineRender, BadOptionsNameTheirKey) {
  Application app(TEST_PLUGIN);
  auto scene = maxhost_test::squareScene(false);
  quorvane::max::ScanlineOptions options;
  // The options are still at their defaults, so the missing element is the one thing to complain
  // about. It is added right after, or it would mask the errors that follow.
  EXPECT_NE(messageOf([&] { app.renderScanline(scene, options); }).find("no enabled render element"),
            std::string::npos);
  app.addElement(0);
  options.width = 0;
  EXPECT_NE(messageOf([&] { app.renderScanline(scene, options); }).find("width"), std::string::npos);
  // Each bad value is put right before the next one is set, so a message can be tied to a single
  // option.
  options.width = 8;
  options.samplesPerPixel = 0;
  EXPECT_NE(messageOf([&] { app.renderScanline(scene, options); }).find("samples per pixel 0"),
            std::string::npos);
  // The limits of the ray-traced path, checked before anything renders.
  options.samplesPerPixel = 1;
  options.width = quorvane::mentalray::kMaxImageSide + 1;
  EXPECT_NE(messageOf([&] { app.renderScanline(scene, options); }).find("width 16385 must be 1 to 16384"),
            std::string::npos);
  options.width = 8;
  options.height = 8;
  // The 9 goes past the image's width of 8. The whole message is compared here, so the region must
  // be reported as given, not cut to fit.
  options.region = quorvane::mentalray::PixelRegion{4, 4, 9, 8};
  EXPECT_EQ(messageOf([&] { app.renderScanline(scene, options); }),
            "region 4,4,9,8 is not a part of the 8x8 image");
}

}  // namespace
