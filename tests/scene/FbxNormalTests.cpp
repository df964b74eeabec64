// The FBX layer reader of the scene library: one geometry read alike from every form of the
// format, the flat lists of FBX 6, the file's normal of each polygon corner in every mapping and
// reference mode, refusal of damaged bytes (truncated, counts beyond the file, bad zlib streams),
// and the import putting the file's normals on the meshes Assimp's reader left without.
#include "FbxNormals.h"
#include "SceneImpl.h"

#include <quorvane/testsupport/FbxNodes.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quorvane::testsupport {

// A form prints as its name, so a listed test says which form it reads. Internal linkage keeps
// it from clashing with a printer another test program gives the same enum.
[[maybe_unused]] static void PrintTo(FbxForm form, std::ostream* os) {
  *os << fbxFormName(form);
}

}  // namespace quorvane::testsupport

namespace {

namespace fs = std::filesystem;
namespace sc = quorvane::scene;
namespace ts = quorvane::testsupport;

const ts::FbxForm kForms[] = {ts::FbxForm::Ascii, ts::FbxForm::Binary7400, ts::FbxForm::Binary7400Zlib,
                              ts::FbxForm::Binary7500, ts::FbxForm::Binary7500Zlib};

int versionOf(ts::FbxForm f) {
  return f == ts::FbxForm::Binary7500 || f == ts::FbxForm::Binary7500Zlib ? 7500 : 7400;
}

/// A quad and a triangle that share an edge, with normals by polygon corner through an index and
/// a material per polygon.
ts::FbxMesh strip() {
  ts::FbxMesh m;
  m.name = "strip";
  m.vertices = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0.5, 0.25};
  m.polygonVertices = {0, 1, 2, -4, 1, 4, -3};
  m.normals.push_back({"ByPolygonVertex", "IndexToDirect", {0, 0, 1, 0.6, 0, 0.8}, {0, 0, 1, 0, 1, 1, 0}});
  m.materials = {1, 0};
  return m;
}

std::string write(const ts::FbxMesh& m, ts::FbxForm form) {
  return ts::fbxWrite(ts::fbxMeshDocument(m, versionOf(form)), form);
}

class FbxReaderForms : public ::testing::TestWithParam<ts::FbxForm> {};

TEST_P(FbxReaderForms, ReadsTheGeometryAsWritten) {
  const auto geometries = sc::readFbxGeometries(write(strip(), GetParam()));
  ASSERT_TRUE(geometries.has_value());
  ASSERT_EQ(geometries->size(), 1u);
  const sc::FbxGeometry& g = geometries->front();
  EXPECT_EQ(g.name, "strip");
  EXPECT_EQ(g.controlPoints, (std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0.5f, 0.25f}));
  EXPECT_EQ(g.polygonVertices, (std::vector<std::int32_t>{0, 1, 2, -4, 1, 4, -3}));
  ASSERT_TRUE(g.normals.has_value());
  EXPECT_EQ(g.normals->mapping, "ByPolygonVertex");
  EXPECT_EQ(g.normals->reference, "IndexToDirect");
  EXPECT_EQ(g.normals->values, (std::vector<float>{0, 0, 1, 0.6f, 0, 0.8f}));
  EXPECT_EQ(g.normals->index, (std::vector<std::int32_t>{0, 0, 1, 0, 1, 1, 0}));
  ASSERT_TRUE(g.materials.has_value());
  EXPECT_EQ(g.materials->mapping, "ByPolygon");
  EXPECT_EQ(g.materials->index, (std::vector<std::int32_t>{1, 0}));
}

INSTANTIATE_TEST_SUITE_P(Forms, FbxReaderForms, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(ts::fbxFormName(info.param)); });

// FBX 6 keeps a mesh's arrays in its Model and writes them as flat lists over several lines.
TEST(FbxReader, ReadsTheFlatListsOfFbx6) {
  const std::string text =
      "; FBX 6.1.0 project file\n"
      "FBXHeaderExtension:  {\n\tFBXVersion: 6100\n}\n"
      "Objects:  {\n"
      "\tModel: \"Model::quad\", \"Mesh\" {\n"
      "\t\tVersion: 232\n"
      "\t\tProperties60:  {\n\t\t\tProperty: \"Lcl Translation\", \"Lcl Translation\", \"A+\",0,0,0\n\t\t}\n"
      "\t\tShading: Y\n"
      "\t\tVertices: 0,0,0,1,0,0\n\t\t,1,1,0,0,1,0\n"
      "\t\tPolygonVertexIndex: 0,1,2,-4\n"
      "\t\tLayerElementNormal: 0 {\n"
      "\t\t\tVersion: 101\n\t\t\tName: \"\"\n"
      "\t\t\tMappingInformationType: \"ByPolygon\"\n"
      "\t\t\tReferenceInformationType: \"Direct\"\n"
      "\t\t\tNormals: 0,0.6,0.8\n"
      "\t\t}\n"
      "\t}\n"
      "\tModel: \"Model::empty\", \"Null\" {\n\t}\n"
      "}\n";
  const auto geometries = sc::readFbxGeometries(text);
  ASSERT_TRUE(geometries.has_value());
  ASSERT_EQ(geometries->size(), 1u);
  const sc::FbxGeometry& g = geometries->front();
  EXPECT_EQ(g.name, "quad");
  EXPECT_EQ(g.controlPoints, (std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
  EXPECT_EQ(g.polygonVertices, (std::vector<std::int32_t>{0, 1, 2, -4}));
  ASSERT_TRUE(g.normals.has_value());
  EXPECT_EQ(g.normals->mapping, "ByPolygon");
  EXPECT_EQ(g.normals->values, (std::vector<float>{0, 0.6f, 0.8f}));
}

// ---- the normal of each corner ----

struct CornerCase {
  const char* name;
  const char* mapping;
  const char* reference;
  std::vector<int> index;
  std::vector<int> want;  ///< per corner, the stored normal it takes; empty: refused
};

void PrintTo(const CornerCase& c, std::ostream* os) {
  *os << c.name;
}

class FbxCorners : public ::testing::TestWithParam<CornerCase> {};

// The strip's corners are control points 0 1 2 3 | 1 4 2 of polygons 0 | 1. Stored normal k is
// (k, 1, 0); four are stored.
TEST_P(FbxCorners, TakeTheNormalTheirMappingNames) {
  const CornerCase& c = GetParam();
  sc::FbxGeometry g;
  g.controlPoints = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0.5f, 0.25f};
  g.polygonVertices = {0, 1, 2, -4, 1, 4, -3};
  sc::FbxLayerElement& l = g.normals.emplace();
  l.mapping = c.mapping;
  l.reference = c.reference;
  for (int k = 0; k < 4; ++k) l.values.insert(l.values.end(), {float(k), 1, 0});
  l.index.assign(c.index.begin(), c.index.end());
  const auto corners = sc::fbxCornerNormals(g);
  if (c.want.empty()) {
    EXPECT_FALSE(corners.has_value());
    return;
  }
  ASSERT_TRUE(corners.has_value());
  ASSERT_EQ(corners->size(), c.want.size());
  for (std::size_t k = 0; k < c.want.size(); ++k)
    EXPECT_EQ((*corners)[k].x, float(c.want[k])) << "corner " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FbxCorners,
    ::testing::Values(
        CornerCase{"ByPolygonVertexIndexed",
                   "ByPolygonVertex",
                   "IndexToDirect",
                   {3, 2, 1, 0, 0, 1, 2},
                   {3, 2, 1, 0, 0, 1, 2}},
        CornerCase{"ByPolygonDirect", "ByPolygon", "Direct", {}, {0, 0, 0, 0, 1, 1, 1}},
        CornerCase{"ByPolygonIndexed", "ByPolygon", "IndexToDirect", {2, 3}, {2, 2, 2, 2, 3, 3, 3}},
        CornerCase{"ByVerticeDirect", "ByVertice", "Direct", {}, {}},  // five points, four normals
        CornerCase{"ByVertexIndexed", "ByVertex", "IndexToDirect", {3, 2, 1, 0, 1}, {3, 2, 1, 0, 2, 1, 1}},
        CornerCase{"OldIndexSpelling", "ByVertice", "Index", {0, 1, 2, 3, 3}, {0, 1, 2, 3, 1, 3, 2}},
        CornerCase{"AllSameIndexed", "AllSame", "IndexToDirect", {2}, {2, 2, 2, 2, 2, 2, 2}},
        CornerCase{"IndexBeyondTheValues", "ByPolygon", "IndexToDirect", {0, 4}, {}},
        CornerCase{"NegativeIndex", "ByPolygon", "IndexToDirect", {0, -1}, {}},
        CornerCase{"IndexTooShort", "ByPolygonVertex", "IndexToDirect", {0, 1, 2, 3, 0, 1}, {}},
        CornerCase{"UnknownMapping", "ByEdge", "Direct", {}, {}},
        CornerCase{"UnknownReference", "ByPolygon", "Indirect", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- damaged bytes ----

/// Where a binary record's properties start: after its name, found by the name's bytes.
std::size_t propertiesOf(const std::string& b, const std::string& name) {
  const std::size_t at = b.find(name);
  EXPECT_NE(at, std::string::npos) << name;
  return at + name.size();
}

void put32(std::string& b, std::size_t at, std::uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

TEST(FbxReaderRefuses, EveryTruncationInsideTheObjects) {
  for (const ts::FbxForm form : kForms) {
    const std::string whole = write(strip(), form);
    ASSERT_TRUE(sc::readFbxGeometries(whole).has_value()) << ts::fbxFormName(form);
    const std::size_t objects = whole.find("Objects"), connections = whole.find("Connections");
    ASSERT_LT(objects, connections);
    // Cut anywhere from the Objects record's name to just before the next record, the file has
    // an unfinished record or scope.
    const std::size_t from = form == ts::FbxForm::Ascii ? whole.find('{', objects) + 1 : objects;
    const std::size_t header = versionOf(form) >= 7500 ? 25 : 13;
    const std::size_t to = form == ts::FbxForm::Ascii ? whole.rfind('}', connections) : connections - header;
    for (std::size_t n = from; n < to; ++n)
      EXPECT_FALSE(sc::readFbxGeometries(std::string_view(whole).substr(0, n)).has_value())
          << ts::fbxFormName(form) << " cut at " << n << " of " << whole.size();
  }
}

struct DamageCase {
  const char* name;
  ts::FbxForm form;
  void (*damage)(std::string&);
};

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

class FbxReaderDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(FbxReaderDamage, GivesNoGeometries) {
  std::string b = write(strip(), GetParam().form);
  ASSERT_TRUE(sc::readFbxGeometries(b).has_value());
  GetParam().damage(b);
  EXPECT_FALSE(sc::readFbxGeometries(b).has_value());
}

// In the 7400 form a record's header is three 32-bit words and the name's length; an array
// property is its type, count, encoding and byte length.
INSTANTIATE_TEST_SUITE_P(
    Cases, FbxReaderDamage,
    ::testing::Values(
        DamageCase{"ArrayCountBeyondItsBytes", ts::FbxForm::Binary7400,
                   [](std::string& b) { put32(b, propertiesOf(b, "Vertices") + 1, 0x7FFFFFFF); }},
        DamageCase{"ArrayBytesBeyondTheRecord", ts::FbxForm::Binary7400,
                   [](std::string& b) { put32(b, propertiesOf(b, "Vertices") + 9, 0xFFFFFFF0u); }},
        DamageCase{"UnknownArrayEncoding", ts::FbxForm::Binary7400,
                   [](std::string& b) { put32(b, propertiesOf(b, "Normals") + 5, 7); }},
        DamageCase{"RecordEndBeyondTheFile", ts::FbxForm::Binary7400,
                   [](std::string& b) { put32(b, b.find("Geometry") - 13, 0x7FFFFFFF); }},
        DamageCase{"RecordEndBeforeItsName", ts::FbxForm::Binary7400,
                   [](std::string& b) { put32(b, b.find("Geometry") - 13, 0); }},
        DamageCase{"PropertyListBeyondTheRecord", ts::FbxForm::Binary7400,
                   [](std::string& b) { put32(b, b.find("Geometry") - 5, 0x7FFFFFFF); }},
        DamageCase{"MorePropertiesThanItsList", ts::FbxForm::Binary7400,
                   [](std::string& b) { put32(b, b.find("Geometry") - 9, 0xFFFFFFFFu); }},
        DamageCase{"StringBeyondItsList", ts::FbxForm::Binary7400,
                   [](std::string& b) {
                     // The geometry's id (L, 8 bytes), then its name: S and a 32-bit length.
                     put32(b, propertiesOf(b, "Geometry") + 10, 0x7FFFFFFF);
                   }},
        DamageCase{"UnknownPropertyType", ts::FbxForm::Binary7500,
                   [](std::string& b) { b[propertiesOf(b, "MappingInformationType")] = 'Q'; }},
        DamageCase{"CorruptZlibStream", ts::FbxForm::Binary7400Zlib,
                   [](std::string& b) {
                     const std::size_t data = propertiesOf(b, "Vertices") + 13;
                     for (int k = 2; k < 8; ++k) b[data + k] = static_cast<char>(b[data + k] ^ 0x5A);
                   }},
        DamageCase{"ZlibGivesFewerValues", ts::FbxForm::Binary7400Zlib,
                   [](std::string& b) { put32(b, propertiesOf(b, "Vertices") + 1, 16); }},
        DamageCase{"ZlibGivesMoreValues", ts::FbxForm::Binary7500Zlib,
                   [](std::string& b) { put32(b, propertiesOf(b, "Vertices") + 1, 14); }},
        DamageCase{"ZlibCountNoStreamCouldFill", ts::FbxForm::Binary7500Zlib,
                   [](std::string& b) { put32(b, propertiesOf(b, "Normals") + 1, 0xFFFFFFFFu); }},
        DamageCase{"AsciiUnclosedString", ts::FbxForm::Ascii, [](std::string& b) { b.erase(b.rfind('"')); }},
        DamageCase{"AsciiWordInAnArray", ts::FbxForm::Ascii,
                   [](std::string& b) { b.replace(b.find("0.8"), 3, "0.x"); }},
        DamageCase{"AsciiIndexBeyond32Bits", ts::FbxForm::Ascii,
                   [](std::string& b) { b.replace(b.find("a: 0,1,2,-4"), 4, "a: 4294967296"); }},
        DamageCase{"AsciiStrayBrace", ts::FbxForm::Ascii,
                   [](std::string& b) { b.insert(b.find("Objects"), "}"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes changed at random, a few at a time, in every form: the reader gives geometries or none,
// and every geometry it gives has its corners' normals refused or one per corner.
TEST(FbxReaderRefuses, RandomDamageSafely) {
  std::mt19937 random(17);
  for (const ts::FbxForm form : kForms) {
    const std::string whole = write(strip(), form);
    for (int round = 0; round < 3000; ++round) {
      std::string b = whole;
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < changes; ++k) {
        const std::size_t at = random() % b.size();
        b[at] = static_cast<char>(random() % 3 == 0 ? 0xFF : random());
      }
      const auto g = sc::readFbxGeometries(b);
      if (!g) continue;
      for (const sc::FbxGeometry& geometry : *g) {
        const auto corners = sc::fbxCornerNormals(geometry);
        if (corners) {
          EXPECT_EQ(corners->size(), geometry.polygonVertices.size());
        }
      }
    }
  }
}

// ---- the import ----

class TempFile {
 public:
  TempFile(const std::string& name, const std::string& bytes)
      : path_(fs::temp_directory_path() / ("quorvane-fbx-" + std::to_string(::getpid()) + "-" + name)) {
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~TempFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// The square of side 2 facing +z, as a quad of four control points, with normals by polygon.
ts::FbxMesh square(std::vector<double> normal) {
  ts::FbxMesh m;
  m.name = "square";
  m.vertices = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  m.polygonVertices = {0, 1, 2, -4};
  m.normals.push_back({"ByPolygon", "Direct", std::move(normal), {}});
  return m;
}

struct Imported {
  sc::Scene::Impl impl{nullptr};
  explicit Imported(const std::string& bytes) {
    const TempFile file("scene.fbx", bytes);
    sc::importInProcess(file.path(), impl);
  }
};

// A quad, and a line the file puts in the same mesh: Assimp's primitive sort takes the line out
// and gives each triangle vertices of its own, which still find their corners.
TEST(FbxImport, FileNormalsReachAMeshWithALineInIt) {
  ts::FbxMesh m = square({0.6, 0, 0.8, 0, 0, 1});
  m.polygonVertices = {0, 1, 2, -4, 1, -3};
  const Imported scene(write(m, ts::FbxForm::Binary7400Zlib));
  EXPECT_TRUE(scene.impl.warnings.empty()) << scene.impl.warnings.front();
  ASSERT_EQ(scene.impl.objects.size(), 1u);
  ASSERT_FALSE(scene.impl.objects[0].triangles.empty());
  for (const sc::Vec3& n : scene.impl.objects[0].normals) {
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
  }
}

// glTF's rule: a stored normal of zero length or not a number is the face's own, with a warning.
// By polygon corner, Assimp reads the layer itself and then drops all of it for the one bad
// normal; the good ones come back from the file.
TEST(FbxImport, UnusableNormalsBecomeTheFacesOwn) {
  const double nan = std::nan("");
  const std::vector<ts::FbxLayer> layers = {
      {"ByPolygon", "Direct", {0, 0, 0}, {}},
      {"ByPolygon", "Direct", {nan, 0, nan}, {}},
      {"ByPolygonVertex", "Direct", {0.6, 0, 0.8, 0, 0, 0, 0.6, 0, 0.8, 0.6, 0, 0.8}, {}}};
  for (const ts::FbxLayer& layer : layers) {
    ts::FbxMesh m = square({});
    m.normals = {layer};
    const Imported scene(write(m, ts::FbxForm::Binary7400));
    const std::string what = layer.mapping + " " + std::to_string(layer.values[0]);
    ASSERT_EQ(scene.impl.warnings.size(), 1u) << what;
    EXPECT_NE(scene.impl.warnings[0].find("mesh \"square\" has normals of zero length"), std::string::npos)
        << scene.impl.warnings[0];
    const sc::Object& o = scene.impl.objects.at(0);
    for (std::size_t v = 0; v < o.positions.size(); ++v) {
      // Corner 1, at (1, -1), is the one without a normal of its own in the last layer.
      const bool own =
          layer.mapping == "ByPolygonVertex" && !(o.positions[v].x == 1 && o.positions[v].y == -1);
      EXPECT_FLOAT_EQ(o.normals[v].x, own ? 0.6f : 0.0f) << what << ", vertex " << v;
      EXPECT_FLOAT_EQ(o.normals[v].z, own ? 0.8f : 1.0f) << what << ", vertex " << v;
    }
  }
}

// A layer whose values do not fit: the mesh keeps what it had before the file's layers were
// read (faces' own normals for a layer mapped by polygon), and a warning says so.
TEST(FbxImport, ALayerThatDoesNotFitIsNamedAndLeftToTheImporter) {
  ts::FbxMesh m = square({0.6, 0, 0.8});
  m.normals[0].reference = "IndexToDirect";
  m.normals[0].index = {3};
  const Imported scene(write(m, ts::FbxForm::Binary7500));
  ASSERT_EQ(scene.impl.warnings.size(), 1u);
  EXPECT_NE(scene.impl.warnings[0].find(
                "mesh \"square\": its normal layer (ByPolygon, IndexToDirect) does not fit"),
            std::string::npos)
      << scene.impl.warnings[0];
  for (const sc::Vec3& n : scene.impl.objects.at(0).normals) EXPECT_EQ(n.z, 1.0f);
}

// Two unnamed geometries alike but for their normals: Assimp names each mesh after its model, so
// neither can be told apart from the other by what the reader gives; both keep the importer's.
TEST(FbxImport, AMeshThatMatchesTwoGeometriesIsNamedAndLeftToTheImporter) {
  ts::FbxMesh m = square({0.6, 0, 0.8});
  m.name = "";
  std::vector<ts::FbxNode> doc = ts::fbxMeshDocument(m);
  ts::FbxNode& objects = doc[2];
  ts::FbxNode& connections = doc[3];
  objects.children[1].properties[1] = std::string("Model::first");
  ts::FbxNode geometry = objects.children[0];
  geometry.properties[0] = std::int64_t{101};
  std::get<std::vector<double>>(geometry.children[3].children[4].properties[0]) = {-0.6, 0, 0.8};
  objects.children.push_back(std::move(geometry));
  objects.children.push_back({"Model",
                              {std::int64_t{201}, std::string("Model::other"), std::string("Mesh")},
                              {{"Version", {std::int32_t{232}}, {}}}});
  connections.children.push_back({"C", {std::string("OO"), std::int64_t{201}, std::int64_t{0}}, {}});
  connections.children.push_back({"C", {std::string("OO"), std::int64_t{101}, std::int64_t{201}}, {}});
  const Imported scene(ts::fbxWrite(doc, ts::FbxForm::Ascii));
  ASSERT_EQ(scene.impl.warnings.size(), 2u);
  for (const std::string& w : scene.impl.warnings)
    EXPECT_NE(w.find("matches more than one geometry of the file"), std::string::npos) << w;
  ASSERT_EQ(scene.impl.objects.size(), 2u);
  for (const sc::Object& o : scene.impl.objects)
    for (const sc::Vec3& n : o.normals) EXPECT_EQ(n.z, 1.0f);
}

}  // namespace
