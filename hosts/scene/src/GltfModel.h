// A glTF 2.0 file as tinygltf parses it, once, for the importer (GltfImport.cpp) and the reader of
// its nodes and cameras (GltfCamera.cpp): the checks a parsed file goes through, the one way a
// node's transform is built, and the walk that finds the cameras.
#pragma once

#include "SceneImpl.h"

// tinygltf is compiled in (GltfImport.cpp) under a name of this library's own: other libraries in
// the process (the importer's Draco decoder among them) carry copies of it of other versions.
#define tinygltf quorvane_tinygltf
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::scene {

/// The parsed file, its images left undecoded, checked as checkGltfContainer, explainRefusedGltf
/// and checkGltfNodes say. Throws SceneError naming the file.
tinygltf::Model readGltfModel(const std::filesystem::path& file);

/// Throws SceneError for a binary container (a file that starts with "glTF") whose header is not
/// that of glTF 2.0 or whose JSON chunk runs past the end: read no further than the header.
void checkGltfContainer(const std::filesystem::path& file);

/// For a file that tinygltf refused: throws SceneError when its JSON shows why (not JSON, glTF 1.0,
/// a node hierarchy with a cycle); returns when it does not, for tinygltf's own message.
void explainRefusedGltf(const std::filesystem::path& file);

/// For a file whose meshes are compressed (KHR_draco_mesh_compression, EXT_meshopt_compression),
/// which tinygltf may refuse (a compressed primitive's accessors have no bufferView): the document
/// with its nodes, their cameras and scenes alone, as glTF text, for tinygltf to read the cameras
/// of while the other importer reads the meshes. None for any other file.
std::optional<std::string> gltfNodesAndCameras(const std::filesystem::path& file);

/// Throws SceneError for a parsed file that is glTF 1.0 by its version, or whose node hierarchy
/// names a child that is not a node or has a cycle (the importer's walk must never meet one).
void checkGltfNodes(const tinygltf::Model& model, const std::string& name);

/// A node's transform relative to its parent, in double precision: its matrix as it stands, else
/// translation * rotation * scale (Mat4::trs, any of them absent).
Mat4 gltfNodeLocal(const tinygltf::Node& node);

/// The root nodes of the scene the file shows (its default scene, else its first), in order; the
/// nodes without a parent when it has no scene.
std::vector<int> gltfSceneRoots(const tinygltf::Model& model);

/// Every perspective and orthographic camera of the scene, in the order of a depth-first walk from
/// its roots, placed by its node's world transform at rest.
std::vector<GltfCamera> gltfCameras(const tinygltf::Model& model);

}  // namespace quorvane::scene
