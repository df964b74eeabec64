// A small ASCII FBX 7.4 writer for tests of animation: a mesh with one blend shape channel and
// its DeformPercent track, and a camera whose x position has a track. 30 frames per second.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::testsupport {

// Builds the text of an animated FBX scene in one pass: global settings, then the objects, then
// the connections between them. Each object gets a fixed numeric id, and the connections section
// ties the file together through those numbers, so an id changed in one place must change in the
// other. Curves and their connections are written under the same conditions, which keeps a
// connection from naming an object that is absent. Key times are given in frames and converted to
// FBX ticks on the way out.
struct FbxCurveKey {
  double frame;
  double value;
};

struct FbxAnimatedScene {
  /// The mesh's control points and its polygons (FBX's PolygonVertexIndex: the last index of
  /// each polygon is written as -(index + 1)).
  std::vector<std::array<double, 3>> points;
  // Plain zero-based indices, one inner list per polygon; the writer does the negating of the last
  // one.
  std::vector<std::vector<int>> polygons;
  std::array<double, 3> meshTranslation{0, 0, 0};
  /// The blend shape: offsets of some control points from the base.
  std::vector<int> shapeIndexes;
  // Runs parallel to `shapeIndexes`: offset i belongs to control point shapeIndexes[i], so both
  // need the same length.
  std::vector<std::array<double, 3>> shapeOffsets;
  // Written as the channel's static value and, when there are keys, as the default of its curve
  // node too.
  double deformPercent = 0;
  std::vector<FbxCurveKey> deformKeys;  ///< percent; none: not animated
  /// The camera stands at (x, 0, cameraZ) looking down -z.
  double cameraZ = 10;
  std::vector<FbxCurveKey> cameraXKeys;  ///< none: it stands at x = 0
};

inline std::string fbxAnimatedAscii(const FbxAnimatedScene& s) {
  constexpr std::int64_t kTicksPerSecond = 46186158000;
  // Frame 15 is half a second, or 23093079000 ticks. The divisor 30 must agree with the TimeMode
  // in the settings below.
  auto time = [](double frame) { return static_cast<std::int64_t>(frame / 30.0 * kTicksPerSecond); };
  std::ostringstream o;
  // Seventeen significant digits let a double be read back unchanged.
  o.precision(17);
  // Writes an FBX array, whose element count stands ahead of the data: three values 1, 2, 3 give
  // "*3" and "a: 1,2,3".
  auto array = [&](const char* name, const auto& values) {
    o << "\t\t" << name << ": *" << values.size() << " {\n\t\t\ta: ";
    for (std::size_t i = 0; i < values.size(); ++i) o << (i ? "," : "") << values[i];
    o << "\n\t\t}\n";
  };
  // Splits the keys into two arrays of equal length, matched by position. `id` must be the number
  // used for this curve in the connections.
  auto curve = [&](int id, const std::vector<FbxCurveKey>& keys) {
    std::vector<std::int64_t> times;
    std::vector<double> values;
    for (const FbxCurveKey& k : keys) times.push_back(time(k.frame)), values.push_back(k.value);
    o << "\tAnimationCurve: " << id << ", \"AnimCurve::\", \"\" {\n\t\tDefault: 0\n\t\tKeyVer: 4009\n";
    array("KeyTime", times);
    array("KeyValueFloat", values);
    o << "\t}\n";
  };
  // The latest frame over both tracks ends the animation stack, so the longer track isn't cut
  // short. Taking the maximum means this step doesn't rely on the keys being sorted.
  double lastFrame = 0;
  for (const auto* keys : {&s.deformKeys, &s.cameraXKeys})
    for (const FbxCurveKey& k : *keys) lastFrame = std::max(lastFrame, k.frame);

  o << "; FBX 7.4.0 project file\n"
       "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n"
       "GlobalSettings:  {\n\tVersion: 1000\n\tProperties70:  {\n"
       "\t\tP: \"UpAxis\", \"int\", \"Integer\", \"\",1\n\t\tP: \"UpAxisSign\", \"int\", \"Integer\", "
       "\"\",1\n"
       "\t\tP: \"FrontAxis\", \"int\", \"Integer\", \"\",2\n\t\tP: \"FrontAxisSign\", \"int\", \"Integer\", "
       "\"\",1\n"
       "\t\tP: \"CoordAxis\", \"int\", \"Integer\", \"\",0\n\t\tP: \"CoordAxisSign\", \"int\", \"Integer\", "
       "\"\",1\n"
       "\t\tP: \"UnitScaleFactor\", \"double\", \"Number\", \"\",1\n"
       "\t\tP: \"TimeMode\", \"enum\", \"\", \"\",6\n\t}\n}\n"
       "Objects:  {\n\tGeometry: 100, \"Geometry::sheet\", \"Mesh\" {\n";
  std::vector<double> points;
  for (const auto& p : s.points) points.insert(points.end(), p.begin(), p.end());
  std::vector<int> polygons;
  // The negative last index marks where a polygon ends: 0, 1, 2, 3 is written as 0, 1, 2, -4. The
  // extra one lets index 0 be marked as well, as -1.
  for (const auto& polygon : s.polygons)
    for (std::size_t i = 0; i < polygon.size(); ++i)
      polygons.push_back(i + 1 < polygon.size() ? polygon[i] : -(polygon[i] + 1));
  array("Vertices", points);
  array("PolygonVertexIndex", polygons);
  o << "\t}\n\tGeometry: 101, \"Geometry::shape\", \"Shape\" {\n\t\tVersion: 100\n";
  // One zero normal offset per shape offset, so the shape's Normals array is as long as its
  // Vertices array.
  std::vector<double> offsets, normals(s.shapeOffsets.size() * 3, 0.0);
  for (const auto& d : s.shapeOffsets) offsets.insert(offsets.end(), d.begin(), d.end());
  array("Indexes", s.shapeIndexes);
  array("Vertices", offsets);
  array("Normals", normals);
  o << "\t}\n\tModel: 200, \"Model::sheet\", \"Mesh\" {\n\t\tVersion: 232\n\t\tProperties70:  {\n"
       "\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\","
    << s.meshTranslation[0] << "," << s.meshTranslation[1] << "," << s.meshTranslation[2]
    << "\n\t\t}\n\t}\n"
       "\tDeformer: 300, \"Deformer::morph\", \"BlendShape\" {\n\t\tVersion: 100\n\t}\n"
       "\tDeformer: 301, \"SubDeformer::raise\", \"BlendShapeChannel\" {\n\t\tVersion: "
       "100\n\t\tDeformPercent: "
    << s.deformPercent
    << "\n\t\tFullWeights: *1 {\n\t\t\ta: 100\n\t\t}\n\t}\n"
       "\tNodeAttribute: 400, \"NodeAttribute::eye\", \"Camera\" {\n\t\tProperties70:  {\n"
       "\t\t\tP: \"FieldOfView\", \"FieldOfView\", \"\", \"A\",40\n"
       "\t\t\tP: \"AspectWidth\", \"double\", \"Number\", \"\",640\n"
       "\t\t\tP: \"AspectHeight\", \"double\", \"Number\", \"\",480\n\t\t}\n\t\tTypeFlags: \"Camera\"\n\t}\n"
       // An FBX camera looks down its +x: turned 90 degrees about y it looks down -z.
       "\tModel: 500, \"Model::eye\", \"Camera\" {\n\t\tVersion: 232\n\t\tProperties70:  {\n"
       "\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",0,0,"
    << s.cameraZ << "\n\t\t\tP: \"Lcl Rotation\", \"Lcl Rotation\", \"\", \"A\",0,90,0\n\t\t}\n\t}\n";
  // With no keys in either track, the stack and layer are left out and the file describes a still
  // scene.
  const bool animated = !s.deformKeys.empty() || !s.cameraXKeys.empty();
  if (animated) {
    o << "\tAnimationStack: 600, \"AnimStack::Take 001\", \"\" {\n\t\tProperties70:  {\n"
         "\t\t\tP: \"LocalStart\", \"KTime\", \"Time\", \"\",0\n"
         "\t\t\tP: \"LocalStop\", \"KTime\", \"Time\", \"\","
      << time(lastFrame) << "\n\t\t}\n\t}\n\tAnimationLayer: 700, \"AnimLayer::BaseLayer\", \"\" {\n\t}\n";
    if (!s.deformKeys.empty()) {
      o << "\tAnimationCurveNode: 800, \"AnimCurveNode::DeformPercent\", \"\" {\n\t\tProperties70:  {\n"
           "\t\t\tP: \"d|DeformPercent\", \"Number\", \"\", \"A\","
        << s.deformPercent << "\n\t\t}\n\t}\n";
      curve(801, s.deformKeys);
    }
    if (!s.cameraXKeys.empty()) {
      // Only x gets a curve. The defaults for y and z restate the camera's standing place, 0 and
      // cameraZ, for the parts without one.
      o << "\tAnimationCurveNode: 900, \"AnimCurveNode::T\", \"\" {\n\t\tProperties70:  {\n"
           "\t\t\tP: \"d|X\", \"Number\", \"\", \"A\",0\n\t\t\tP: \"d|Y\", \"Number\", \"\", \"A\",0\n"
           "\t\t\tP: \"d|Z\", \"Number\", \"\", \"A\","
        << s.cameraZ << "\n\t\t}\n\t}\n";
      curve(901, s.cameraXKeys);
    }
  }
  // Each connection names the child first and then its parent, with 0 as the scene root. The shape
  // hangs from the mesh in steps: 101 to channel 301, to deformer 300, to geometry 100, to model
  // 200.
  o << "}\nConnections:  {\n\tC: \"OO\",200,0\n\tC: \"OO\",100,200\n\tC: \"OO\",300,100\n\tC: "
       "\"OO\",301,300\n"
       "\tC: \"OO\",101,301\n\tC: \"OO\",500,0\n\tC: \"OO\",400,500\n";
  if (animated) o << "\tC: \"OO\",700,600\n";
  // "OO" joins two objects, while "OP" joins an object to a named property: curve 801 drives the
  // node's d|DeformPercent, and node 800 drives DeformPercent on channel 301.
  if (!s.deformKeys.empty())
    o << "\tC: \"OO\",800,700\n\tC: \"OP\",800,301, \"DeformPercent\"\n\tC: \"OP\",801,800, "
         "\"d|DeformPercent\"\n";
  // The same chain for the camera: curve 901 feeds node 900, which drives the translation of model
  // 500.
  if (!s.cameraXKeys.empty())
    o << "\tC: \"OO\",900,700\n\tC: \"OP\",900,500, \"Lcl Translation\"\n\tC: \"OP\",901,900, \"d|X\"\n";
  o << "}\n";
  return o.str();
}

}  // namespace quorvane::testsupport
