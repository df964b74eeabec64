// Inside of Scene: flattened world-space geometry, the Embree scene, and the
// node graph with its animation tracks for moving between frames.
#pragma once

#include <quorvane/scene/Scene.h>

#include <embree3/rtcore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <vector>

namespace quorvane::scene {

struct VectorKey {
  double time;
  Vec3 value;
};
struct RotationKey {
  double time;
  std::array<double, 4> value;  ///< x, y, z, w
};

/// One node of the file's hierarchy; parents come before their children.
struct SceneNode {
  int parent = -1;
  Mat4 local;
  std::vector<VectorKey> positions, scalings;
  std::vector<RotationKey> rotations;
  bool animated() const { return !positions.empty() || !scalings.empty() || !rotations.empty(); }
};

struct Scene::Impl {
  RTCDevice device = nullptr;
  RTCScene rtc = nullptr;
  bool committed = false;

  std::vector<Object> objects;
  std::vector<int> objectNode;  ///< node of each object, -1 for objects built in code
  /// World position and unit normal per vertex; the positions are also Embree's vertex buffer.
  std::vector<std::vector<ShadingVertex>> shadingVertices;
  std::vector<CastGeometry> castGeometry;           ///< by geometry id
  std::vector<std::array<float, 12>> motionMatrix;  ///< objectToWorldNext * worldToObject, rows of 3x4

  std::vector<SceneNode> nodes;
  double ticksPerSecond = 1;
  double framesPerSecond = 30;
  std::optional<double> fileFramesPerSecond;  ///< as the file states it
  std::optional<double> firstKeyTicks;        ///< time of the earliest animation key
  double frame = 0;

  std::vector<std::array<Vec3, 2>> objectBounds;  ///< world bounds of each object's vertices
  Vec3 boundsLo, boundsHi;  ///< world bounds of every vertex; lo > hi when there is none
  LoadStats stats;
  std::atomic<std::int64_t> embreeBytes{0};  ///< what the device holds now
  std::atomic<std::int64_t> embreePeak{0};

  Camera camera;
  bool fileCamera = false;
  bool cameraSet = false;
  std::optional<double> metresPerUnit;

  Impl();
  /// Without a ray tracing device: for reading a file only.
  explicit Impl(std::nullptr_t) {}
  ~Impl();
  /// World transform of a node at a time in animation ticks.
  Mat4 nodeWorld(int node, double ticks) const;
  /// Transforms of every file object at the current frame.
  void evaluateFrame();
  void build();
  /// World-space vertices, shading data and motion of object i from its transforms; returns
  /// the object's world bounds.
  std::array<Vec3, 2> placeObject(std::size_t i);
  /// The scene's bounds from the objects' own.
  void gatherBounds();
  /// Moves the built scene to the current frame's transforms: only the objects whose transforms
  /// changed get new vertices, and the BVH is brought up to date from the one there is.
  void updateFrame();
};

/// The camera of a glTF file from its own numbers; false when the file has none.
/// Throws SceneError naming the file when its JSON cannot be read.
bool readGltfCamera(const std::filesystem::path& file, Camera& camera);

/// A run of an object's vertices and triangles that came from one mesh of the file.
struct MeshRange {
  std::uint32_t firstVertex, endVertex;
  std::size_t firstTriangle, endTriangle;
};

/// The passes every object read by importGltf goes through once its meshes are in: triangles
/// whose corners repeat an index are dropped, and the vertices of each range in `unlit` get smooth
/// normals from the triangles of that range. Linear, on all cores, and the same result on any number of them.
void finishObject(Object& object, const std::vector<MeshRange>& unlit);

/// Smooth vertex normals of a run of triangles: the mean of the unit normals of the triangles
/// around each vertex; (0, 0, 1) for a vertex that no triangle of area gives one.
void smoothNormals(Object& object, const MeshRange& range);

/// Fills the objects, nodes and animation of a scene from a glTF 2.0 file (.gltf, .glb). Returns
/// false, having filled nothing, for a file with compressed meshes (Draco, meshopt), which are
/// left to importWithAssimp.
bool importGltf(const std::filesystem::path& file, Scene::Impl& impl);

/// Fills the objects, nodes and camera of a scene from a file through Assimp.
/// Runs the importer in a child process of its own (the running program started anew, which
/// reads the file before its main and exits): whatever the importer does on a damaged file (an
/// assertion that aborts, a recursion that runs out of stack), the caller gets a SceneError
/// naming the file.
void importWithAssimp(const std::filesystem::path& file, Scene::Impl& impl);
/// The same in this process, for the child.
void importInProcess(const std::filesystem::path& file, Scene::Impl& impl);

}  // namespace quorvane::scene
