// A small ASCII FBX 7.4 writer for tests: one square of side 2 at the origin facing +z, a camera
// (FieldOfView, aspect, position, looking down -z), the file's time mode, and a translation track
// along x on the square. Enough of the format for Assimp's FBX reader.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::testsupport {

/// The opening of an ASCII FBX 7.4 file up to the global settings' last common property: y up,
/// z forward, x right, centimetres as written. The file goes on inside Properties70.
inline constexpr const char* kFbxAsciiOpening =
    "; FBX 7.4.0 project file\n"
    "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n"
    "GlobalSettings:  {\n\tVersion: 1000\n\tProperties70:  {\n"
    "\t\tP: \"UpAxis\", \"int\", \"Integer\", \"\",1\n"
    "\t\tP: \"UpAxisSign\", \"int\", \"Integer\", \"\",1\n"
    "\t\tP: \"FrontAxis\", \"int\", \"Integer\", \"\",2\n"
    "\t\tP: \"FrontAxisSign\", \"int\", \"Integer\", \"\",1\n"
    "\t\tP: \"CoordAxis\", \"int\", \"Integer\", \"\",0\n"
    "\t\tP: \"CoordAxisSign\", \"int\", \"Integer\", \"\",1\n"
    "\t\tP: \"UnitScaleFactor\", \"double\", \"Number\", \"\",1\n";

struct FbxKey {
  double frame;  ///< at the file's frame rate
  double x;
};

struct FbxScene {
  double fieldOfViewDegrees = 54.4;  ///< FieldOfView: the whole horizontal angle
  double aspectWidth = 640, aspectHeight = 480;
  double cameraZ = 10;
  int timeMode = 11;  ///< 11: 24 frames per second; 14: custom; 0: none stated
  double customFrameRate = -1;
  double framesPerSecondOfKeys = 24;  ///< to turn key frames into FBX time
  std::vector<FbxKey> keys;           ///< none: nothing moves
  bool squareIsItsOwnParent = false;  ///< a damaged file: a model connected under itself
};

inline std::string fbxAscii(const FbxScene& s) {
  constexpr std::int64_t kTicksPerSecond = 46186158000;
  std::ostringstream o;
  o.precision(17);
  o << kFbxAsciiOpening << "\t\tP: \"TimeMode\", \"enum\", \"\", \"\"," << s.timeMode
    << "\n\t\tP: \"CustomFrameRate\", \"double\", \"Number\", \"\"," << s.customFrameRate
    << "\n\t}\n}\n"
       "Objects:  {\n"
       "\tGeometry: 100, \"Geometry::square\", \"Mesh\" {\n"
       "\t\tVertices: *12 {\n\t\t\ta: -1,-1,0,1,-1,0,1,1,0,-1,1,0\n\t\t}\n"
       "\t\tPolygonVertexIndex: *4 {\n\t\t\ta: 0,1,2,-4\n\t\t}\n\t}\n"
       "\tModel: 200, \"Model::square\", \"Mesh\" {\n\t\tVersion: 232\n\t}\n"
       "\tNodeAttribute: 300, \"NodeAttribute::eye\", \"Camera\" {\n\t\tProperties70:  {\n"
       "\t\t\tP: \"FieldOfView\", \"FieldOfView\", \"\", \"A\","
    << s.fieldOfViewDegrees << "\n\t\t\tP: \"AspectWidth\", \"double\", \"Number\", \"\"," << s.aspectWidth
    << "\n\t\t\tP: \"AspectHeight\", \"double\", \"Number\", \"\"," << s.aspectHeight
    << "\n\t\t}\n\t\tTypeFlags: \"Camera\"\n\t}\n"
       // An FBX camera looks down its +x: turned 90 degrees about y it looks down -z.
       "\tModel: 400, \"Model::eye\", \"Camera\" {\n\t\tVersion: 232\n\t\tProperties70:  {\n"
       "\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",0,0,"
    << s.cameraZ << "\n\t\t\tP: \"Lcl Rotation\", \"Lcl Rotation\", \"\", \"A\",0,90,0\n\t\t}\n\t}\n";
  if (!s.keys.empty()) {
    o << "\tAnimationStack: 500, \"AnimStack::Take 001\", \"\" {\n\t\tProperties70:  {\n"
         "\t\t\tP: \"LocalStart\", \"KTime\", \"Time\", \"\",0\n"
         "\t\t\tP: \"LocalStop\", \"KTime\", \"Time\", \"\","
      << static_cast<std::int64_t>(s.keys.back().frame / s.framesPerSecondOfKeys * kTicksPerSecond)
      << "\n\t\t}\n\t}\n"
         "\tAnimationLayer: 600, \"AnimLayer::BaseLayer\", \"\" {\n\t}\n"
         "\tAnimationCurveNode: 700, \"AnimCurveNode::T\", \"\" {\n\t\tProperties70:  {\n"
         "\t\t\tP: \"d|X\", \"Number\", \"\", \"A\",0\n\t\t\tP: \"d|Y\", \"Number\", \"\", \"A\",0\n"
         "\t\t\tP: \"d|Z\", \"Number\", \"\", \"A\",0\n\t\t}\n\t}\n"
         "\tAnimationCurve: 800, \"AnimCurve::\", \"\" {\n\t\tDefault: 0\n\t\tKeyVer: 4009\n"
         "\t\tKeyTime: *"
      << s.keys.size() << " {\n\t\t\ta: ";
    for (std::size_t k = 0; k < s.keys.size(); ++k)
      o << (k ? "," : "")
        << static_cast<std::int64_t>(s.keys[k].frame / s.framesPerSecondOfKeys * kTicksPerSecond);
    o << "\n\t\t}\n\t\tKeyValueFloat: *" << s.keys.size() << " {\n\t\t\ta: ";
    for (std::size_t k = 0; k < s.keys.size(); ++k) o << (k ? "," : "") << s.keys[k].x;
    o << "\n\t\t}\n\t}\n";
  }
  o << "}\nConnections:  {\n"
    << (s.squareIsItsOwnParent ? "\tC: \"OO\",200,200\n" : "\tC: \"OO\",200,0\n")
    << "\tC: \"OO\",100,200\n\tC: \"OO\",400,0\n\tC: \"OO\",300,400\n";
  if (!s.keys.empty())
    o << "\tC: \"OO\",600,500\n\tC: \"OO\",700,600\n\tC: \"OP\",700,200, \"Lcl Translation\"\n"
         "\tC: \"OP\",800,700, \"d|X\"\n";
  o << "}\n";
  return o.str();
}

/// 66 bytes of binary FBX (7500, 64-bit records) whose first record claims a property list so long
/// that its end wraps around the address space: Assimp's binary tokenizer fails an assertion on
/// it and aborts.
inline std::string fbxBinaryWrappingPropertyLength() {
  std::string b("Kaydara FBX Binary  \0\x1a\0", 23);
  auto u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  b += std::string("\x4c\x1d\0\0", 4);  // version 7500
  u64(66);                              // end of the record
  u64(1);                               // one property
  u64(0xFFFFFFFFFFFFFF00ull);           // its list's length
  b += std::string("\x03Obj", 4);
  b.resize(66, '\0');
  return b;
}

}  // namespace quorvane::testsupport
