// Inside of Scene: flattened world-space geometry, the Embree scene, and the
// node graph with its animation tracks for moving between frames.
#pragma once

#include <quorvane/scene/Scene.h>

#include <embree3/rtcore.h>

#include <array>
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
  std::vector<std::vector<Vec3>> worldPositions;
  std::vector<std::vector<ShadingVertex>> shadingVertices;  ///< world position and unit normal per vertex
  std::vector<CastGeometry> castGeometry;                   ///< by geometry id
  std::vector<std::array<float, 12>> motionMatrix;  ///< objectToWorldNext * worldToObject, rows of 3x4

  std::vector<SceneNode> nodes;
  double ticksPerSecond = 1;
  double framesPerSecond = 30;
  std::optional<double> fileFramesPerSecond;  ///< as the file states it
  std::optional<double> firstKeyTicks;        ///< time of the earliest animation key
  double frame = 0;

  Camera camera;
  bool fileCamera = false;
  bool cameraSet = false;

  Impl();
  /// Without a ray tracing device: for reading a file only.
  explicit Impl(std::nullptr_t) {}
  ~Impl();
  /// World transform of a node at a time in animation ticks.
  Mat4 nodeWorld(int node, double ticks) const;
  /// Transforms of every file object at the current frame.
  void evaluateFrame();
  void build();
};

/// The camera of a glTF file from its own numbers; false when the file has none.
/// Throws SceneError naming the file when its JSON cannot be read.
bool readGltfCamera(const std::filesystem::path& file, Camera& camera);

/// Fills the objects, nodes and camera of a scene from a file through Assimp.
/// Runs the importer in a child process of its own (the running program started anew, which
/// reads the file before its main and exits): whatever the importer does on a damaged file (an
/// assertion that aborts, a recursion that runs out of stack), the caller gets a SceneError
/// naming the file.
void importWithAssimp(const std::filesystem::path& file, Scene::Impl& impl);
/// The same in this process, for the child.
void importInProcess(const std::filesystem::path& file, Scene::Impl& impl);

}  // namespace quorvane::scene
