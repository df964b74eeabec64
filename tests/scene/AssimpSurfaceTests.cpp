// Surfaces read through Assimp: every texture-coordinate set the file has (one mapped to a single
// texel too), OBJ normals from the file, its faces or its smoothing groups, FBX normals in each
// mapping and reference mode in ASCII and binary files, and import errors as one line. Each
// fixture is a square, a two-faced tent or a cube, small enough to work out by hand.
#include "Fixture.h"

#include <quorvane/testsupport/FbxLayers.h>
#include <quorvane/testsupport/FbxNodes.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace quorvane::testsupport {

// A form prints as its name, so a listed test says which form it reads. Internal linkage keeps
// it from clashing with a printer another test program gives the same enum.
[[maybe_unused]] static void PrintTo(FbxForm form, std::ostream* os) {
  *os << fbxFormName(form);
}

}  // namespace quorvane::testsupport

namespace rt {
namespace {

/// The hit of a ray straight down -z from above (x, y).
sc::Hit hitFromAbove(const sc::Scene& scene, float x, float y) {
  sc::Hit hit;
  EXPECT_TRUE(scene.intersect({{x, y, 10}, {0, 0, -1}}, hit)) << "nothing below (" << x << ", " << y << ")";
  return hit;
}

float dot(const sc::Vec3& a, const sc::Vec3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

// ---- texture coordinates ----

/// The square of side 2 at the origin facing +z, in the FBX way, with the given UV sets.
std::string fbxSquare(std::vector<ts::FbxLayer> uvSets) {
  ts::FbxLayeredMesh m;
  m.vertices = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  m.polygonVertices = {0, 1, 2, -4};
  m.uvSets = std::move(uvSets);
  return ts::fbxLayeredAscii(m);
}

const ts::FbxLayer kConstantIndexed{"ByPolygonVertex", "IndexToDirect", {0.25, 0.75}, {0, 0, 0, 0}};
const ts::FbxLayer kConstantDirect{
    "ByPolygonVertex", "Direct", {0.25, 0.75, 0.25, 0.75, 0.25, 0.75, 0.25, 0.75}, {}};
/// u = (x + 1) / 2, v = (y + 1) / 2 over the square.
const ts::FbxLayer kSpread{"ByPolygonVertex", "Direct", {0, 0, 1, 0, 1, 1, 0, 1}, {}};

struct UvCase {
  const char* name;
  const char* extension;
  std::string text;
  std::vector<sc::Vec3> want;  ///< by set, at (0.5, 0.5)
};

void PrintTo(const UvCase& c, std::ostream* os) {
  *os << c.name;
}

class UvSets : public ::testing::TestWithParam<UvCase> {};

// Assimp's FindInvalidData drops a set whose coordinates are all alike, and every set after it.
TEST_P(UvSets, EverySetOfTheFileReachesTheHit) {
  const UvCase& c = GetParam();
  TempDir dir;
  const sc::Scene scene = sc::Scene::load(writeFile(dir / (std::string("square.") + c.extension), c.text));
  const sc::Hit hit = hitFromAbove(scene, 0.5f, 0.5f);
  ASSERT_NE(hit.object, nullptr);
  ASSERT_EQ(hit.object->uvSets.size(), c.want.size());
  const sc::SurfaceSample s = scene.surface(hit, scene.camera());
  ASSERT_GE(s.uvw.size(), c.want.size() + 1);
  for (std::size_t k = 0; k < c.want.size(); ++k) {
    EXPECT_NEAR(s.uvw[k + 1].x, c.want[k].x, 1e-5) << "set " << k;
    EXPECT_NEAR(s.uvw[k + 1].y, c.want[k].y, 1e-5) << "set " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Assimp, UvSets,
    ::testing::Values(UvCase{"ObjOneTexel",
                             "obj",
                             "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nvt 0.25 0.75\nf 1/1 2/1 3/1 4/1\n",
                             {{0.25f, 0.75f, 0}}},
                      UvCase{"FbxOneTexelIndexed", "fbx", fbxSquare({kConstantIndexed}), {{0.25f, 0.75f, 0}}},
                      UvCase{"FbxOneTexelThenSpread",
                             "fbx",
                             fbxSquare({kConstantDirect, kSpread}),
                             {{0.25f, 0.75f, 0}, {0.75f, 0.75f, 0}}},
                      UvCase{"FbxSpreadThenOneTexel",
                             "fbx",
                             fbxSquare({kSpread, kConstantIndexed}),
                             {{0.75f, 0.75f, 0}, {0.25f, 0.75f, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- OBJ normals ----

/// A tent: two faces that meet at a ridge along y at x = 0, z = 1, sloping down to z = 0 at
/// x = -1 and x = 1. Faces of their own have the normals (-1, 0, 1) and (1, 0, 1) over root 2.
std::string objTent(const std::string& smoothing, const std::string& normals = "", bool withNormals = false) {
  std::string text = "v -1 -1 0\nv 0 -1 1\nv 0 1 1\nv -1 1 0\nv 1 -1 0\nv 1 1 0\n" + normals + smoothing;
  text += withNormals ? "f 1//1 2//1 3//1 4//1\nf 2//1 5//1 6//1 3//1\n" : "f 1 2 3 4\nf 2 5 6 3\n";
  return text;
}

struct ObjNormalCase {
  const char* name;
  std::string smoothing;
  bool smooth;
};

void PrintTo(const ObjNormalCase& c, std::ostream* os) {
  *os << c.name;
}

class ObjNormals : public ::testing::TestWithParam<ObjNormalCase> {};

// Assimp's OBJ reader skips "s" lines: a face is flat unless the file puts it in a smoothing group.
TEST_P(ObjNormals, FacesAreFlatUnlessInASmoothingGroup) {
  const ObjNormalCase& c = GetParam();
  TempDir dir;
  const sc::Scene scene = sc::Scene::load(writeFile(dir / "tent.obj", objTent(c.smoothing)));
  const float r = 1 / std::sqrt(2.0f);
  for (const float x : {-0.5f, 0.5f, -0.05f, 0.05f}) {
    const sc::Hit hit = hitFromAbove(scene, x, 0.2f);
    const sc::Vec3 face{x < 0 ? -r : r, 0, r};
    EXPECT_NEAR(dot(hit.geomNormal, face), 1, 1e-5) << "x " << x;
    const float cosine = dot(hit.normal, face);
    if (c.smooth)
      EXPECT_LT(cosine, std::cos(10 * 3.14159265f / 180)) << "x " << x;  // bent towards the ridge's (0, 0, 1)
    else
      EXPECT_NEAR(cosine, 1, 1e-5) << "x " << x;
  }
}

INSTANTIATE_TEST_SUITE_P(Assimp, ObjNormals,
                         ::testing::Values(ObjNormalCase{"NoGroups", "", false},
                                           ObjNormalCase{"GroupsOff", "s off\n", false},
                                           ObjNormalCase{"GroupZero", "s 0\n", false},
                                           ObjNormalCase{"InAGroup", "s 1\n", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ObjNormals, NormalsOfTheFileAreKeptAsWritten) {
  TempDir dir;
  for (const std::string smoothing : {"", "s 1\n"}) {
    const sc::Scene scene =
        sc::Scene::load(writeFile(dir / "tent.obj", objTent(smoothing, "vn 0.6 0 0.8\n", true)));
    ASSERT_EQ(scene.objects().size(), 1u);
    for (const sc::Vec3& n : scene.objects()[0].normals) {
      EXPECT_EQ(n.x, 0.6f) << smoothing;
      EXPECT_EQ(n.y, 0.0f) << smoothing;
      EXPECT_EQ(n.z, 0.8f) << smoothing;
    }
  }
}

// ---- FBX normals ----

/// A cube of side 2 at the origin, its normals in one layer of the given mapping and reference:
/// the faces' own normals, by polygon or by polygon corner; by control point, the corner (x, y, z)
/// has (x, 2y, 3z) made unit, which is not the smooth normal (the diagonal), stored in reverse
/// order when indexed.
std::string fbxCube(const std::string& mapping, const std::string& reference) {
  ts::FbxLayeredMesh m;
  m.vertices = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
  const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                           {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
  const double normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  for (const auto& f : faces)
    for (int k = 0; k < 4; ++k) m.polygonVertices.push_back(k == 3 ? -f[k] - 1 : f[k]);
  ts::FbxLayer l{mapping, reference, {}, {}};
  const bool indexed = reference == "IndexToDirect";
  if (mapping == "ByVertice" || mapping == "ByVertex") {
    for (int k = 0; k < 8; ++k) {
      const int v = indexed ? 7 - k : k;
      const double* p = &m.vertices[static_cast<std::size_t>(3 * v)];
      for (int a = 0; a < 3; ++a) l.values.push_back(p[a] * (a + 1) / std::sqrt(14.0));
      if (indexed) l.index.push_back(7 - k);
    }
  } else {
    const int corners = mapping == "ByPolygon" ? 1 : 4;
    for (int f = 0; f < 6; ++f)
      for (int k = 0; k < corners; ++k) {
        if (!indexed || k == 0) l.values.insert(l.values.end(), normals[f], normals[f] + 3);
        if (indexed) l.index.push_back(f);
      }
  }
  m.normals.push_back(l);
  return ts::fbxLayeredAscii(m);
}

struct FbxNormalCase {
  const char* name;
  const char* mapping;
  const char* reference;
  bool byPoint;     ///< the file's normals are the control points' own, not the faces'
  float tolerance;  ///< degrees
};

void PrintTo(const FbxNormalCase& c, std::ostream* os) {
  *os << c.name;
}

class FbxNormals : public ::testing::TestWithParam<FbxNormalCase> {};

// Hits on the top face (+z) near the corner (1, 1, 1) and at the middle of the face.
TEST_P(FbxNormals, HitsHaveTheNormalsOfTheFile) {
  const FbxNormalCase& c = GetParam();
  TempDir dir;
  const sc::Scene scene = sc::Scene::load(writeFile(dir / "cube.fbx", fbxCube(c.mapping, c.reference)));
  const float limit = std::cos(c.tolerance * 3.14159265f / 180);
  const float r = 1 / std::sqrt(14.0f);
  const sc::Hit corner = hitFromAbove(scene, 0.98f, 0.98f);
  EXPECT_GT(dot(corner.normal, c.byPoint ? sc::Vec3{r, 2 * r, 3 * r} : sc::Vec3{0, 0, 1}), limit)
      << "near the corner";
  if (!c.byPoint) {
    EXPECT_GT(dot(hitFromAbove(scene, 0.2f, -0.3f).normal, {0, 0, 1}), limit) << "mid face";
  }
}

// Assimp 5.2 reads ByPolygonVertex and ByVertice/Direct itself; ByPolygon, ByVertice with an
// index and "ByVertex" come from the file's layer. Near the corner the normals of the face's other
// corners still pull a little.
INSTANTIATE_TEST_SUITE_P(
    Assimp, FbxNormals,
    ::testing::Values(FbxNormalCase{"ByPolygonVertexDirect", "ByPolygonVertex", "Direct", false, 0.1f},
                      FbxNormalCase{"ByPolygonVertexIndexed", "ByPolygonVertex", "IndexToDirect", false,
                                    0.1f},
                      FbxNormalCase{"ByPolygonDirect", "ByPolygon", "Direct", false, 0.1f},
                      FbxNormalCase{"ByPolygonIndexed", "ByPolygon", "IndexToDirect", false, 0.1f},
                      FbxNormalCase{"ByVerticeDirect", "ByVertice", "Direct", true, 2},
                      FbxNormalCase{"ByVerticeIndexed", "ByVertice", "IndexToDirect", true, 2},
                      FbxNormalCase{"ByVertexDirect", "ByVertex", "Direct", true, 2},
                      FbxNormalCase{"ByVertexIndexed", "ByVertex", "IndexToDirect", true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

/// A cube of side 2 at the origin whose faces have control points of their own (face f: points
/// 4f to 4f + 3), and each face one stored normal, its own turned 25 degrees along an edge: neither
/// the faces' normals nor smooth ones. The layer holds them in the given mapping and reference
/// (indexed: the distinct normals once, in reverse order, and an index), optionally with a material
/// per face, so that the reader splits the geometry into one mesh per material.
struct TiltedCube {
  ts::FbxMesh mesh;
  std::array<sc::Vec3, 6> normals;  ///< what the file stores for each face
};

TiltedCube tiltedCube(const std::string& mapping, const std::string& reference, bool materials,
                      const std::string& indexName) {
  static const float kCorners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                       {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  static const int kFaces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                   {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
  static const float kOut[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  TiltedCube c;
  c.mesh.normalIndexName = indexName;
  const float t = std::tan(25 * 3.14159265f / 180);
  for (int f = 0; f < 6; ++f) {
    for (int k = 0; k < 4; ++k) {
      c.mesh.vertices.insert(c.mesh.vertices.end(), kCorners[kFaces[f][k]], kCorners[kFaces[f][k]] + 3);
      c.mesh.polygonVertices.push_back(k == 3 ? -(4 * f + k) - 1 : 4 * f + k);
    }
    // Turned towards the next axis round, one way on even faces and the other on odd ones.
    float n[3] = {kOut[f][0], kOut[f][1], kOut[f][2]};
    const int axis = (f / 2 + 1) % 3;
    n[axis] += f % 2 == 0 ? t : -t;
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    c.normals[f] = {n[0] / length, n[1] / length, n[2] / length};
  }
  const bool indexed = reference == "IndexToDirect";
  ts::FbxLayer l{mapping, reference, {}, {}};
  auto put = [&](const sc::Vec3& n) { l.values.insert(l.values.end(), {n.x, n.y, n.z}); };
  if (mapping == "AllSame") {
    const float r = 1 / std::sqrt(14.0f);
    c.normals.fill({r, 2 * r, 3 * r});
    put(c.normals[0]);
    if (indexed) l.index = {0};
  } else {
    const int items = mapping == "ByPolygon" ? 6 : 24;  // polygons, or corners and control points alike
    if (indexed)
      for (int f = 5; f >= 0; --f) put(c.normals[f]);
    for (int i = 0; i < items; ++i) {
      const int face = items == 6 ? i : i / 4;
      if (indexed)
        l.index.push_back(5 - face);
      else
        put(c.normals[face]);
    }
  }
  c.mesh.normals.push_back(l);
  if (materials) c.mesh.materials = {0, 1, 0, 1, 2, 2};
  return c;
}

struct StoredNormalCase {
  const char* name;
  const char* mapping;
  const char* reference;
  bool materials = false;
  const char* indexName = "NormalsIndex";
};

void PrintTo(const StoredNormalCase& c, std::ostream* os) {
  *os << c.name;
}

class FbxStoredNormals : public ::testing::TestWithParam<std::tuple<StoredNormalCase, ts::FbxForm>> {};

// Rays from two corners of the view that between them see all six faces: at every hit the normal is
// the one the file stores for the face, p99 within half a degree.
TEST_P(FbxStoredNormals, NormalAtEveryHitIsTheFilesOwn) {
  const auto& [c, form] = GetParam();
  const TiltedCube cube = tiltedCube(c.mapping, c.reference, c.materials, c.indexName);
  const int version = form == ts::FbxForm::Binary7500 || form == ts::FbxForm::Binary7500Zlib ? 7500 : 7400;
  TempDir dir;
  const sc::Scene scene = sc::Scene::load(
      writeFile(dir / "cube.fbx", ts::fbxWrite(ts::fbxMeshDocument(cube.mesh, version), form)));
  std::vector<float> degrees;
  for (const float side : {1.0f, -1.0f}) {
    const sc::Vec3 eye{5 * side, 4 * side, 3 * side};
    const float length = std::sqrt(dot(eye, eye));
    const sc::Vec3 dir{-eye.x / length, -eye.y / length, -eye.z / length};
    // Two axes across the view.
    sc::Vec3 a{dir.y, -dir.x, 0};
    const float la = std::sqrt(dot(a, a));
    a = {a.x / la, a.y / la, 0};
    const sc::Vec3 b{dir.y * a.z - dir.z * a.y, dir.z * a.x - dir.x * a.z, dir.x * a.y - dir.y * a.x};
    for (int i = 0; i < 40; ++i)
      for (int j = 0; j < 40; ++j) {
        const float s = -1.9f + 3.8f * (i + 0.5f) / 40, t = -1.9f + 3.8f * (j + 0.5f) / 40;
        const sc::Ray ray{{eye.x + s * a.x + t * b.x, eye.y + s * a.y + t * b.y, eye.z + s * a.z + t * b.z},
                          dir};
        sc::Hit hit;
        if (!scene.intersect(ray, hit)) continue;
        // The face is the axis the geometric normal points along.
        const float g[3] = {hit.geomNormal.x, hit.geomNormal.y, hit.geomNormal.z};
        int axis = 0;
        for (int k = 1; k < 3; ++k)
          if (std::fabs(g[k]) > std::fabs(g[axis])) axis = k;
        const int face = axis == 2 ? (g[2] < 0 ? 0 : 1) : axis == 1 ? (g[1] < 0 ? 2 : 3) : (g[0] < 0 ? 4 : 5);
        sc::Vec3 want = cube.normals[face];
        if (hit.backFace) want = {-want.x, -want.y, -want.z};
        degrees.push_back(std::acos(std::min(1.0f, dot(hit.normal, want))) * 180 / 3.14159265f);
      }
  }
  ASSERT_GT(degrees.size(), 1000u);
  std::sort(degrees.begin(), degrees.end());
  EXPECT_LT(degrees[degrees.size() * 99 / 100], 0.5f) << "worst " << degrees.back();
}

INSTANTIATE_TEST_SUITE_P(
    Assimp, FbxStoredNormals,
    ::testing::Combine(
        ::testing::Values(StoredNormalCase{"ByPolygonVertexDirect", "ByPolygonVertex", "Direct"},
                          StoredNormalCase{"ByPolygonVertexIndexed", "ByPolygonVertex", "IndexToDirect"},
                          StoredNormalCase{"ByPolygonDirect", "ByPolygon", "Direct"},
                          StoredNormalCase{"ByPolygonIndexed", "ByPolygon", "IndexToDirect"},
                          StoredNormalCase{"ByVerticeDirect", "ByVertice", "Direct"},
                          StoredNormalCase{"ByVerticeIndexed", "ByVertice", "IndexToDirect"},
                          StoredNormalCase{"ByVertexDirect", "ByVertex", "Direct"},
                          StoredNormalCase{"ByVertexIndexed", "ByVertex", "IndexToDirect"},
                          StoredNormalCase{"AllSame", "AllSame", "Direct"},
                          StoredNormalCase{"ByPolygonIndexedThreeMaterials", "ByPolygon", "IndexToDirect",
                                           true},
                          StoredNormalCase{"ByVerticeNormalIndexThreeMaterials", "ByVertice", "IndexToDirect",
                                           true, "NormalIndex"}),
        ::testing::Values(ts::FbxForm::Ascii, ts::FbxForm::Binary7400, ts::FbxForm::Binary7400Zlib,
                          ts::FbxForm::Binary7500, ts::FbxForm::Binary7500Zlib)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + ts::fbxFormName(std::get<1>(info.param));
    });

// ---- errors ----

struct NameCase {
  const char* name;
  std::string file;
  std::string text;
  std::string shown;  ///< how the message names the file
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class ImportErrors : public ::testing::TestWithParam<NameCase> {};

// The importer's messages quote the file's name, control characters and all.
TEST_P(ImportErrors, AreOneLineNamingTheFile) {
  const NameCase& c = GetParam();
  TempDir dir;
  const fs::path file = writeFile(dir / c.file, c.text);
  try {
    sc::Scene::load(file);
    FAIL() << "loaded " << file;
  } catch (const sc::SceneError& e) {
    const std::string what = e.what();
    for (const char ch : what)
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
          << "control character " << static_cast<int>(ch) << " in: " << what;
    EXPECT_NE(what.find(c.shown), std::string::npos) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Assimp, ImportErrors,
                         ::testing::Values(NameCase{"NotAnFbxFile", "two\nlines.fbx", "not a scene\n",
                                                    "two lines.fbx"},
                                           NameCase{"ObjWithoutFaces", "car\r\nriage\treturn.obj",
                                                    "v 0 0 0\n", "car riage return.obj"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- triangulation ----

/// A fan of quads and triangles around one shared corner (so that a polygon begins where the one
/// before it began), then darts: quads with a corner that points inwards, written from each of
/// their corners. As PLY, whose reader shares vertices between faces, or OBJ, whose reader gives
/// each face corner a vertex of its own; `pentagon` adds a face of five corners.
std::string fanAndDarts(bool ply, bool pentagon) {
  std::vector<std::array<float, 3>> v = {{0, 0, 0}};
  for (int k = 0; k < 13; ++k) {
    const float a = static_cast<float>(k) * 0.435f, r = k % 2 == 0 ? 1.0f : 1.6f;
    v.push_back({r * std::cos(a), r * std::sin(a), 0.1f * std::sin(3.0f * static_cast<float>(k))});
  }
  std::vector<std::vector<int>> faces;
  for (int k = 1; k + 2 <= 13; k += 2) faces.push_back({0, k, k + 1, k + 2});
  faces.push_back({0, 13, 1});
  faces.push_back({0, 1, 2});
  for (int d = 0; d < 4; ++d) {
    const int b = static_cast<int>(v.size());
    const float x = 3.0f + 2.5f * static_cast<float>(d);
    v.insert(v.end(), {{x, 0, 0}, {x + 1, 1, 0}, {x, 0.3f, 0}, {x - 1, 1, 0}});
    faces.push_back({b + d % 4, b + (d + 1) % 4, b + (d + 2) % 4, b + (d + 3) % 4});
  }
  if (pentagon) {
    const int b = static_cast<int>(v.size());
    v.insert(v.end(), {{0, -3, 0}, {1, -3, 0}, {1.3f, -2, 0}, {0.5f, -1.4f, 0}, {-0.3f, -2, 0}});
    faces.push_back({b, b + 1, b + 2, b + 3, b + 4});
  }
  std::string out;
  char line[96];
  if (ply) {
    std::snprintf(line, sizeof line, "ply\nformat ascii 1.0\nelement vertex %zu\n", v.size());
    out.append(line).append("property float x\nproperty float y\nproperty float z\n");
    std::snprintf(line, sizeof line, "element face %zu\n", faces.size());
    out.append(line).append("property list uchar int vertex_indices\nend_header\n");
  }
  for (const auto& p : v) {
    std::snprintf(line, sizeof line, "%s%.7g %.7g %.7g\n", ply ? "" : "v ", p[0], p[1], p[2]);
    out.append(line);
  }
  for (const auto& f : faces) {
    out.append(ply ? std::to_string(f.size()) : std::string("f"));
    for (const int i : f) out.append(" ").append(std::to_string(ply ? i : i + 1));
    out.append("\n");
  }
  return out;
}

struct TriangulationCase {
  const char* name;
  const char* file;
  bool pentagon;
  friend void PrintTo(const TriangulationCase& c, std::ostream* os) { *os << c.name; }
};

class Triangulation : public ::testing::TestWithParam<TriangulationCase> {};

// Quads are cut as the importer's own step cuts them: each fanned from its inward corner, and a
// polygon that would begin where the one before it began turned to begin elsewhere. The corners
// of every triangle, in their order, are the step's.
TEST_P(Triangulation, CutsPolygonsAsTheImportersOwnStep) {
  const TriangulationCase& c = GetParam();
  TempDir dir;
  const bool ply = std::string(c.file).ends_with(".ply");
  const fs::path file = writeFile(dir / c.file, fanAndDarts(ply, c.pentagon));
  const sc::Scene scene = sc::Scene::load(file);
  Assimp::Importer importer;
  const aiScene* s = importer.ReadFile(file.string(), aiProcess_Triangulate | aiProcess_SortByPType);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->mNumMeshes, 1u);
  ASSERT_EQ(scene.objects().size(), 1u);
  const aiMesh& mesh = *s->mMeshes[0];
  const sc::Object& o = scene.objects().front();
  ASSERT_EQ(o.triangles.size(), mesh.mNumFaces);
  for (unsigned t = 0; t < mesh.mNumFaces; ++t)
    for (unsigned k = 0; k < 3; ++k) {
      const aiVector3D& want = mesh.mVertices[mesh.mFaces[t].mIndices[k]];
      const sc::Vec3& got = o.positions[o.triangles[t][k]];
      EXPECT_TRUE(got.x == want.x && got.y == want.y && got.z == want.z)
          << "triangle " << t << " corner " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Assimp, Triangulation,
                         ::testing::Values(TriangulationCase{"SharedCorners", "fan.ply", false},
                                           TriangulationCase{"CornersOfTheirOwn", "fan.obj", false},
                                           TriangulationCase{"WithAPentagon", "fan-pentagon.ply", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rt
