// A small ASCII FBX 7.4 writer for tests of a geometry's layer elements: one mesh node at the
// origin with its vertices and polygons as given, an optional LayerElementNormal and any number
// of LayerElementUV, each with its mapping and reference modes. Enough of the format for
// Assimp's FBX reader; the axes are the reader's own (y up), so positions come back as written.
#pragma once

#include <quorvane/testsupport/Fbx.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::testsupport {

/// One layer element: "ByPolygonVertex", "ByVertice", "ByPolygon" or "AllSame" mapping;
/// "Direct" or "IndexToDirect" reference (then `index` picks from `values`).
struct FbxLayer {
  std::string mapping = "ByPolygonVertex";
  std::string reference = "Direct";
  std::vector<double> values;  ///< three per normal, two per texture coordinate
  std::vector<int> index;      ///< IndexToDirect only
};

struct FbxLayeredMesh {
  std::vector<double> vertices;      ///< three per control point
  std::vector<int> polygonVertices;  ///< the FBX way: the last corner of a polygon is -(i + 1)
  std::vector<FbxLayer> normals;     ///< none or one
  std::vector<FbxLayer> uvSets;
};

inline std::string fbxLayeredAscii(const FbxLayeredMesh& m) {
  std::ostringstream o;
  o.precision(17);
  auto array = [&](const char* name, const auto& values) {
    o << "\t\t\t" << name << ": *" << values.size() << " {\n\t\t\t\ta: ";
    for (std::size_t i = 0; i < values.size(); ++i) o << (i ? "," : "") << values[i];
    o << "\n\t\t\t}\n";
  };
  auto element = [&](const char* type, const char* valuesName, const char* indexName, int n,
                     const FbxLayer& l) {
    o << "\t\t" << type << ": " << n << " {\n\t\t\tVersion: 101\n\t\t\tName: \"set" << n << "\"\n"
      << "\t\t\tMappingInformationType: \"" << l.mapping << "\"\n"
      << "\t\t\tReferenceInformationType: \"" << l.reference << "\"\n";
    array(valuesName, l.values);
    if (l.reference == "IndexToDirect") array(indexName, l.index);
    o << "\t\t}\n";
  };
  o << kFbxAsciiOpening
    << "\t}\n}\n"
       "Objects:  {\n"
       "\tGeometry: 100, \"Geometry::mesh\", \"Mesh\" {\n";
  o << "\t\tVertices: *" << m.vertices.size() << " {\n\t\t\ta: ";
  for (std::size_t i = 0; i < m.vertices.size(); ++i) o << (i ? "," : "") << m.vertices[i];
  o << "\n\t\t}\n\t\tPolygonVertexIndex: *" << m.polygonVertices.size() << " {\n\t\t\ta: ";
  for (std::size_t i = 0; i < m.polygonVertices.size(); ++i) o << (i ? "," : "") << m.polygonVertices[i];
  o << "\n\t\t}\n\t\tGeometryVersion: 124\n";
  for (std::size_t i = 0; i < m.normals.size(); ++i)
    element("LayerElementNormal", "Normals", "NormalsIndex", static_cast<int>(i), m.normals[i]);
  for (std::size_t i = 0; i < m.uvSets.size(); ++i)
    element("LayerElementUV", "UV", "UVIndex", static_cast<int>(i), m.uvSets[i]);
  const std::size_t layers = std::max<std::size_t>(m.normals.size(), m.uvSets.size());
  for (std::size_t i = 0; i < layers; ++i) {
    o << "\t\tLayer: " << i << " {\n\t\t\tVersion: 100\n";
    if (i < m.normals.size())
      o << "\t\t\tLayerElement:  {\n\t\t\t\tType: \"LayerElementNormal\"\n\t\t\t\tTypedIndex: " << i
        << "\n\t\t\t}\n";
    if (i < m.uvSets.size())
      o << "\t\t\tLayerElement:  {\n\t\t\t\tType: \"LayerElementUV\"\n\t\t\t\tTypedIndex: " << i
        << "\n\t\t\t}\n";
    o << "\t\t}\n";
  }
  o << "\t}\n"
       "\tModel: 200, \"Model::mesh\", \"Mesh\" {\n\t\tVersion: 232\n\t}\n"
       "}\nConnections:  {\n\tC: \"OO\",200,0\n\tC: \"OO\",100,200\n}\n";
  return o.str();
}

}  // namespace quorvane::testsupport
