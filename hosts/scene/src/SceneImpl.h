// Inside of Scene: flattened world-space geometry, the Embree scene, and the
// node graph with its animation tracks for moving between frames.
#pragma once

#include <quorvane/scene/Scene.h>

#include <embree3/rtcore.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::scene {

/// How a track goes from one key to the next (glTF's sampler interpolation; Assimp's keys are linear).
enum class Interpolation : std::uint8_t { Linear, Step, CubicSpline };

struct VectorKey {
  double time;
  Vec3 value;
};
struct RotationKey {
  double time;
  std::array<double, 4> value;  ///< x, y, z, w
};
/// The tangents of a CUBICSPLINE key, in units of value per tick.
struct VectorTangents {
  Vec3 in, out;
};
struct RotationTangents {
  std::array<double, 4> in, out;
};

/// The tracks of one animation on one node. A node's transform paths that the animation does not
/// drive hold one key with the node's rest value, so that a driven node is rebuilt from keys alone.
struct NodeAnimation {
  int node = -1;  ///< index into Scene::Impl::nodes
  std::vector<VectorKey> positions, scalings;
  std::vector<RotationKey> rotations;
  Interpolation positionMode = Interpolation::Linear, rotationMode = Interpolation::Linear,
                scaleMode = Interpolation::Linear;
  /// One per key when the track's mode is CubicSpline, else empty.
  std::vector<VectorTangents> positionTangents, scaleTangents;
  std::vector<RotationTangents> rotationTangents;
  /// Morph target weights: key times, and weightCount values per key (CubicSpline: in-tangents,
  /// values, out-tangents, weightCount each, per key).
  std::vector<double> weightTimes;
  std::vector<float> weightValues;
  std::uint32_t weightCount = 0;
  Interpolation weightMode = Interpolation::Linear;

  bool movesTransform() const { return !positions.empty() || !scalings.empty() || !rotations.empty(); }
};

struct Animation {
  std::string name;
  double ticksPerSecond = 1;  ///< key times are in ticks
  std::vector<NodeAnimation> channels;
  /// The earliest and latest key the file gives (not the rest keys filled in for undriven paths).
  std::optional<double> firstKeyTicks, lastKeyTicks;
};

/// One node of the file's hierarchy; parents come before their children.
struct SceneNode {
  int parent = -1;
  Mat4 local;
  const NodeAnimation* track = nullptr;  ///< the playing animation's tracks on this node, if any
  bool animated() const { return track != nullptr && track->movesTransform(); }
};

/// One joint's share of a skinned vertex.
struct Influence {
  std::uint32_t joint;  ///< index into Skin::joints
  float weight;
};

/// Linear blend skinning of an object's vertices: vertex v goes to
/// sum of weight * world(joint at the frame) * bindInverse(joint) * v, in world space; the
/// object's own node transform does not place a skinned mesh.
struct Skin {
  std::vector<int> joints;        ///< the scene node of each joint
  std::vector<Mat4> bindInverse;  ///< per joint: object space to the joint's space in the bind pose
  /// Per vertex, and one past the last vertex: where its influences start in `influences`.
  std::vector<std::uint32_t> firstInfluence;
  std::vector<Influence> influences;  ///< a vertex's weights sum to 1
  bool empty() const { return joints.empty(); }
};

/// Morph targets of an object: position = base + sum of weight_k * positionDeltas[k], the
/// normal likewise and renormalised.
struct Morph {
  std::vector<std::vector<Vec3>> positionDeltas;  ///< per target, per vertex
  std::vector<std::vector<Vec3>> normalDeltas;    ///< per target, per vertex; empty for a target without
  std::vector<float> weights;                     ///< default weights, one per target
  int weightsNode = -1;  ///< the node whose weights track drives them (the object's node), -1: none
  bool empty() const { return positionDeltas.empty(); }
};

/// A camera of the file: its projection, and what places it.
struct FileCamera {
  Camera camera;  ///< projection, name, and its place at rest (used as it is while its node stays still)
  int node = -1;  ///< the scene node that carries it; -1: placed by `camera` alone
  Mat4 local;     ///< camera space to the node's space
};

/// A mesh that several objects place: its object-space corners and a BVH of its own, which the
/// top-level scene places once for each of them.
struct Prototype {
  std::shared_ptr<const Geometry> geometry;
  std::vector<ShadingVertex> vertices;  ///< object space; Embree's vertex buffer
  std::array<Vec3, 2> bounds;           ///< object space
  RTCScene rtc = nullptr;
};

/// Where an instance stands: object to world and the normal matrix, rows of 3 x 4 in float for the
/// ray caster and for probes.
struct Placement {
  float toWorld[12];
  float normalToWorld[12];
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
  std::vector<Prototype> prototypes;                ///< the shared meshes, each once
  std::vector<int> prototypeOf;       ///< per object: its prototype, -1 for an object of its own geometry
  std::vector<Placement> placements;  ///< per object; read for instances only
  /// Per object: its transform mirrors (a negative determinant), so its triangles' outside is
  /// the side their winding does not give. Not for deformed objects, whose joints place each vertex.
  std::vector<char> mirrored;

  std::vector<SceneNode> nodes;
  std::vector<Animation> animations;  ///< every animation of the file
  int activeAnimation = -1;           ///< the one whose tracks the nodes follow
  std::vector<AnimationInfo> animationInfo;
  double ticksPerSecond = 1;  ///< of the active animation
  double framesPerSecond = 30;
  std::optional<double> fileFramesPerSecond;  ///< as the file states it
  std::string frameRateSource = "default";
  bool formatFrameRate = false;         ///< fileFramesPerSecond is the format's own, not the file's
  std::optional<double> firstKeyTicks;  ///< time of the active animation's earliest key
  double frame = 0;
  double ticksNow = 0, ticksNext = 0;       ///< the current frame and the next, in ticks
  std::vector<Mat4> worldsNow, worldsNext;  ///< every node's world matrix then, when a skin needs them

  /// Deformers by object index: empty vectors, or one (possibly empty) entry per object.
  std::vector<Skin> skins;
  std::vector<Morph> morphs;
  /// Per object: the world displacement of each vertex over one frame (deformed objects only).
  std::vector<std::vector<Vec3>> vertexMotion;
  std::vector<char> deforms;  ///< per object: a skin or morph weights that change over time

  std::vector<std::array<Vec3, 2>> objectBounds;  ///< world bounds of each object's vertices
  Vec3 boundsLo, boundsHi;  ///< world bounds of every vertex; lo > hi when there is none
  LoadStats stats;
  std::atomic<std::int64_t> embreeBytes{0};  ///< what the device holds now
  std::atomic<std::int64_t> embreePeak{0};

  Camera camera;  ///< the render camera at the current frame
  bool fileCamera = false;
  bool cameraSet = false;
  std::vector<FileCamera> cameras;  ///< every camera of the file
  std::size_t selectedCamera = 0;
  std::optional<double> metresPerUnit;
  std::vector<std::string> warnings;  ///< what the import put right in the file, one line each

  Impl();
  /// Without a ray tracing device: for reading a file only.
  explicit Impl(std::nullptr_t) {}
  ~Impl();
  /// World transform of a node at a time in animation ticks.
  Mat4 nodeWorld(int node, double ticks) const;
  /// Makes animation `index` (-1: none) the one the nodes follow, with its rate and first key.
  void playAnimation(int index);
  /// The selected file camera at the current frame and the next.
  void evaluateCamera();
  /// Whether a node or one above it carries transform tracks.
  bool nodeMoves(int node) const;
  /// Whether object i has a skin or morph targets.
  bool deformed(std::size_t i) const;
  /// World positions and unit normals of deformed object i at a time in ticks, on all cores;
  /// either output may be null.
  /// `worlds` are the nodes' world matrices at that time (nodeWorlds), read for skins.
  void deformObject(std::size_t i, double ticks, const std::vector<Mat4>& worlds, ShadingVertex* out,
                    Vec3* positions) const;
  /// The world matrix of every node at a time in ticks, in one pass down the hierarchy.
  void nodeWorlds(double ticks, std::vector<Mat4>& out) const;
  /// Transforms of every file object at the current frame.
  void evaluateFrame();
  void build();
  /// Objects sharing a mesh get one prototype for it; a shared mesh that a deformer moves becomes
  /// the object's own again.
  void gatherPrototypes();
  /// The prototypes' object-space corners and BVHs.
  void buildPrototypes();
  /// World-space vertices, shading data and motion of object i from its transforms; returns
  /// the object's world bounds.
  std::array<Vec3, 2> placeObject(std::size_t i);
  /// placeObject for an instance of a prototype: its placement and the world box of the mesh's.
  std::array<Vec3, 2> placeInstance(std::size_t i, const Mat4& normalMatrix);
  /// placeObject for each of these objects, on all cores.
  void placeObjects(const std::vector<std::size_t>& which);
  /// The scene's bounds from the objects' own.
  void gatherBounds();
  /// Moves the built scene to the current frame's transforms: only the objects whose transforms
  /// changed get new vertices, and the BVH is brought up to date from the one there is.
  void updateFrame();
};

/// A message on one line: every run of control characters (line breaks, tabs, ...) becomes one
/// blank, and blanks at the end go. For texts that carry names from a file.
std::string oneLine(std::string_view text);

/// A camera of a glTF file read from the file's own numbers.
struct GltfCamera {
  Camera camera;      ///< placed by the node's world transform at rest (in double precision)
  int gltfNode = -1;  ///< the glTF node that holds it
};
/// Every camera of a glTF file, in the order of a depth-first walk of its scene.
/// Throws SceneError naming the file when it cannot be read.
std::vector<GltfCamera> readGltfCameras(const std::filesystem::path& file);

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

/// Smooth vertex normals of a run of triangles whose vertices share positions rather than
/// indices (a mesh read with a vertex per face corner): every vertex at one position takes the
/// mean of the unit normals its vertices bring, each the normal of the last triangle it is a
/// corner of (so each polygon corner counts once).
void smoothNormalsByPosition(Object& object, const MeshRange& range);

/// Vertices of each range that are alike in every attribute the object keeps (==, so -0 and 0 are
/// alike and a NaN never is) become one: the first in index order stays, the triangles are
/// renumbered, and the ranges are brought to the vertices kept. Vertices of two ranges never
/// join. A sort of the vertices' hashes and linear passes, on all cores.
void joinIdenticalVertices(Object& object, std::vector<MeshRange>& ranges);

/// Gives each vertex of a run of triangles the normal of the plane of the triangles it is a corner
/// of (their sum, weighted by area): for meshes whose readers share a vertex only between the
/// triangles of one polygon, the normals of the file's faces. A vertex of faces without an area of
/// their own keeps the normal it has.
void planeNormals(Object& object, const MeshRange& range);

/// Fills the objects, nodes and animation of a scene from a glTF 2.0 file (.gltf, .glb), and
/// `cameras` with the file's cameras (readGltfCameras) from the same reading of it. Returns false,
/// having filled nothing but the cameras, for a file with compressed meshes (Draco, meshopt),
/// which are left to importWithAssimp.
/// `nodeOf`, when given, receives the scene node of each glTF node (-1 for nodes outside the scene).
bool importGltf(const std::filesystem::path& file, Scene::Impl& impl, std::vector<GltfCamera>& cameras,
                std::vector<int>* nodeOf = nullptr);

/// Fills the objects, nodes and camera of a scene from a file through Assimp.
/// Runs the importer in a child process of its own (the running program started anew, which
/// reads the file before its main and exits): whatever the importer does on a damaged file (an
/// assertion that aborts, a recursion that runs out of stack), the caller gets a SceneError
/// naming the file, and one that goes on for more than `seconds` of processor time (none: a time
/// from the file's size) is stopped.
void importWithAssimp(const std::filesystem::path& file, Scene::Impl& impl,
                      std::optional<double> seconds = std::nullopt);
/// The same in this process, for the child. With `processEnds`, the process ends as soon as it
/// has handed the scene on, and what the importer allocated in many small pieces is left for its
/// end to free at once.
void importInProcess(const std::filesystem::path& file, Scene::Impl& impl, bool processEnds = false);

}  // namespace quorvane::scene
