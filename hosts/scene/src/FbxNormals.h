// The normals of an FBX file's meshes as the file stores them: for every Geometry its polygons
// (PolygonVertexIndex), its control points (Vertices), its first LayerElementNormal and its first
// LayerElementMaterial, read from the ASCII form (FBX 7 `Name: *N { a: ... }` arrays and the flat
// lists of FBX 6) or the binary one (node records with 32-bit offsets before version 7500, 64-bit
// from 7500; arrays raw or zlib-compressed).
//
// The file is read as hostile: every count, offset and length is checked against the bytes there
// are, and an array is never made larger than its bytes can fill. A file damaged anywhere the
// reader looks gives no geometries at all.
#pragma once

#include <quorvane/scene/Scene.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::scene {

/// One layer element of a geometry: how its values map onto the polygons, and the values.
struct FbxLayerElement {
  std::string mapping;              ///< MappingInformationType: ByPolygonVertex, ByPolygon, ByVertice, ...
  std::string reference;            ///< ReferenceInformationType: Direct, IndexToDirect (or Index)
  std::vector<float> values;        ///< normals: three per entry; empty for materials
  std::vector<std::int32_t> index;  ///< NormalsIndex / NormalIndex, or a material layer's Materials
};

struct FbxGeometry {
  std::string name;  ///< as the file names it, without its class ("Geometry::", "\0\1Geometry")
  std::vector<float> controlPoints;           ///< Vertices: x, y, z of each control point
  std::vector<std::int32_t> polygonVertices;  ///< a polygon's last corner is -(i + 1)
  std::optional<FbxLayerElement> normals;
  std::optional<FbxLayerElement> materials;
};

/// The mesh geometries of an FBX file, in file order (FBX 7 Geometry objects of class "Mesh", FBX 6
/// Model objects that hold polygons); nullopt for bytes that are not FBX or that are damaged.
std::optional<std::vector<FbxGeometry>> readFbxGeometries(std::string_view bytes);

/// The file's normal of each polygon corner of a geometry, in the order of its PolygonVertexIndex;
/// nullopt when it has no normal layer, or one whose mapping is unknown or whose values or indices
/// do not fit its polygons.
std::optional<std::vector<Vec3>> fbxCornerNormals(const FbxGeometry& geometry);

/// The material of each polygon of a geometry (each corner list that ends with a negative index),
/// in polygon order: all alike without a material layer or for one mapped AllSame; nullopt for a
/// layer that does not fit the polygons.
std::optional<std::vector<std::int32_t>> fbxPolygonMaterials(const FbxGeometry& geometry);

}  // namespace quorvane::scene
