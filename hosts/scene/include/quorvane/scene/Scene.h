// Scenes for the hosts: import of scene files (glTF through tinygltf, with its
// cameras read from the file's own numbers; other formats through Assimp),
// object instances with their transforms at a frame and at the next frame, the
// render camera, and closest-hit ray casts through one Embree BVH over the
// whole scene.
#pragma once

#include <quorvane/Error.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::scene {

/// Three 32-bit floats: a point, a direction, a normal or a texture coordinate (u, v, w).
struct Vec3 {
  float x = 0, y = 0, z = 0;
};

/// A 4 x 4 matrix for column vectors: p' = M * p, the translation in the last column.
/// m[row][column]. Points use w = 1, directions w = 0.
struct Mat4 {
  double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

  static Mat4 identity() { return {}; }
  static Mat4 translation(double x, double y, double z);
  static Mat4 scale(double x, double y, double z);
  /// Rotation by a unit quaternion (x, y, z, w).
  static Mat4 rotation(double qx, double qy, double qz, double qw);
  /// Translation * rotation * scale, the order of glTF and most node formats.
  static Mat4 trs(const Vec3& t, const std::array<double, 4>& q, const Vec3& s);

  Mat4 operator*(const Mat4& b) const;
  Mat4 inverse() const;  ///< general inverse; a singular matrix gives the identity
  Mat4 transposed() const;
  Vec3 point(
      const Vec3& p) const;  ///< with w = 1 (and the projective divide when the last row is not 0 0 0 1)
  Vec3 vector(const Vec3& v) const;  ///< with w = 0: the linear part only
  /// A normal given in the source space of this matrix, carried by its inverse transpose.
  /// Not renormalised.
  Vec3 normal(const Vec3& n) const;
};

/// One failure of loading or casting: the message names the file (or the key) that was wrong.
class SceneError : public quorvane::Error {
 public:
  using quorvane::Error::Error;
};

/// The largest coordinate, in magnitude, that the ray caster traces: scenes and cameras beyond it
/// are refused (the BVH drops such triangles and its rays must start well inside float range).
inline constexpr double kMaxCoordinate = 1.0e18;
/// The narrowest and widest vertical field of view of a camera, in degrees.
inline constexpr double kMinFieldOfViewDegrees = 1.0e-3;
inline constexpr double kMaxFieldOfViewDegrees = 179.9;

/// The triangles of a mesh and what its vertices carry, in object space.
struct Geometry {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;  ///< per vertex, unit; the face's own where a glTF file has none
  std::vector<std::array<std::uint32_t, 3>> triangles;
  /// Texture-coordinate sets in file order (glTF TEXCOORD_0, _1, ...; FBX UV sets): per vertex (u, v, w).
  /// 3ds Max map channel k (k >= 1) is set k - 1.
  std::vector<std::vector<Vec3>> uvSets;
  /// Vertex colours (r, g, b), 3ds Max map channel 0; empty when the file has none.
  std::vector<Vec3> colors;
};

/// One object instance: a node of the file with the triangles of its meshes. Its geometry is its
/// own, or, for a mesh that several nodes place, one stored once and shared by all of them.
struct Object : Geometry {
  std::uint32_t instanceId = 0;  ///< 1, 2, 3 ...: never 0, which means "nothing hit"
  std::string name;              ///< node name from the file, or "object<N>"

  /// Set for an object that places a mesh other objects place too: its geometry is this one, and
  /// the object's own arrays stay empty. The scene traces it through an instance of one BVH built
  /// for the mesh; a mesh that a skin or morph targets deform is never shared.
  std::shared_ptr<const Geometry> shared;

  Mat4 objectToWorld;      ///< at the scene's frame
  Mat4 objectToWorldNext;  ///< at the next frame; equal to objectToWorld when not animated
  bool animated = false;

  /// The object-space geometry: the shared one, else the object's own.
  const Geometry& geometry() const { return shared ? *shared : *this; }
  Mat4 worldToObject() const { return objectToWorld.inverse(); }
  /// Displacement over one frame, world space, of the world point p on this object.
  Vec3 motionAt(const Vec3& worldPoint) const;
};

/// The render camera. Camera space looks down -z with +y up and +x to the right,
/// as in glTF and in the renderer's camera space.
struct Camera {
  Mat4 cameraToWorld;
  Mat4 worldToCamera;
  /// The same at the next frame; equal to the above when the camera does not move.
  Mat4 cameraToWorldNext;
  Mat4 worldToCameraNext;
  bool moving = false;        ///< the next frame's matrices differ from this frame's
  bool orthographic = false;  ///< parallel rays; ymag sets the view, yfov is not used
  double ymag = 1.0;          ///< orthographic: half the height of the view, in scene units
  double yfov = 0.8;          ///< vertical field of view, radians
  double aspect = 1.5;        ///< width over height; the default image shape
  double znear = 0.01;
  double zfar = 1.0e5;
  std::string source;  ///< where it came from: the camera's node name, "framing", or "override"

  Vec3 position() const { return cameraToWorld.point({0, 0, 0}); }
  /// tan(xfov/2) = aspect * tan(yfov/2).
  double xfov() const;
  /// Orthographic: half the width of the view, ymag * aspect.
  double xmag() const { return ymag * aspect; }
  /// Builds the camera-to-world matrix looking from eye at target, with up as the upward hint.
  static Camera lookAt(const Vec3& eye, const Vec3& target, const Vec3& up, double yfov, double aspect);
  /// Makes the next frame's matrices this frame's: a camera that does not move.
  void holdStill();
  /// The displacement d over one frame of the world point p, as the camera sees it: the point's
  /// move relative to the camera, given as a world-space vector at this frame
  /// (cameraToWorld * worldToCameraNext * (p + d) - p). d itself when the camera does not move.
  Vec3 relativeMotion(const Vec3& p, const Vec3& d) const;

  /// Throws SceneError naming the camera (its source) when it cannot be rendered: matrices that
  /// are not finite or not invertible, a position beyond kMaxCoordinate, a field of view outside
  /// kMinFieldOfViewDegrees to kMaxFieldOfViewDegrees (an orthographic view that is not positive
  /// and finite), or an aspect ratio that is not positive.
  void check() const;
};

/// One camera of the file, as the scene lists them.
struct CameraInfo {
  std::string name;
  bool orthographic = false;
  bool animated = false;  ///< its node, or one above it, has animation tracks
};

/// One animation of the file.
struct AnimationInfo {
  std::string name;                      ///< as the file names it; "animation<N>" (from 0) when it has none
  double firstFrame = 0, lastFrame = 0;  ///< its first and last key, in frames at the scene's rate
};

/// Command-line replacements for parts of the scene's camera. Unset fields keep the scene camera's.
struct CameraOverride {
  std::optional<Vec3> position;
  std::optional<Vec3> target;  ///< without position: the camera turns to look at it
  std::optional<Vec3> up;
  std::optional<double> yfovDegrees;
  std::optional<double> aspect;

  bool empty() const { return !position && !target && !up && !yfovDegrees && !aspect; }
};

/// A ray for Scene::intersect. dir need not be unit; distances are in units of |dir|.
struct Ray {
  Vec3 org;
  Vec3 dir;
  float tnear = 0.0f;
  float tfar = 3.4028235e38f;
};

/// The closest hit of a ray.
struct Hit {
  float dist = 0;         ///< ray parameter of the hit; the distance when dir is unit
  Vec3 point;             ///< world space, on the triangle (interpolated from its corners)
  Vec3 normal;            ///< interpolated shading normal, world, unit, turned towards the ray's origin
  Vec3 geomNormal;        ///< geometric normal of the triangle, world, unit, turned towards the ray's origin
  bool backFace = false;  ///< the ray met the back side (against the winding); both normals were turned
  std::uint32_t instanceId = 0;
  std::uint32_t primId = 0;  ///< triangle index within the object
  float u = 0, v = 0;        ///< barycentrics: point = (1-u-v) p0 + u p1 + v p2
  const Object* object = nullptr;
};

/// A corner of a triangle as hit completion reads it: world position and unit shading normal side
/// by side, so that one triangle's corners take few cache lines.
struct ShadingVertex {
  Vec3 position;
  Vec3 normal;
};

/// What completes a hit of one top-level Embree geometry, for callers that cast into nativeHandle()
/// directly. A hit names it by `instID[0]` when that is set (an instanced mesh), else by `geomID`.
struct CastGeometry {
  const std::array<std::uint32_t, 3>* triangles = nullptr;  ///< by primitive id
  /// World space; object space for an instance (`toWorld` set), whose hits carry Embree's
  /// geometric normal in object space too.
  const ShadingVertex* vertices = nullptr;
  std::uint32_t instanceId = 0;
  /// An instance's object-to-world matrix, rows of 3 x 4; null when the vertices are in world space.
  const float* toWorld = nullptr;
  /// An instance's normal matrix (the inverse transpose of the above), rows of 3 x 4 (last column 0).
  const float* normalToWorld = nullptr;
  /// World-space vertices placed by a transform that mirrors: their winding, and so the geometric
  /// normal Embree gives, is turned inside out, and the outside is the other side.
  bool mirrored = false;
  /// The instance's matrix scales every direction alike: a normal may be interpolated in object
  /// space and then placed. Otherwise each corner's normal is placed and made unit before the
  /// interpolation, as for the world-space vertices of a mesh of its own.
  bool uniform = false;
};

/// Everything a shading path wants at one hit, gathered once.
struct SurfaceSample {
  Vec3 point;   ///< world
  Vec3 normal;  ///< world, unit, facing the viewer
  Vec3 geomNormal;
  bool backFace = false;
  Vec3 motion;  ///< displacement over one frame, world space
  Mat4 objectToWorld, worldToObject, worldToCamera;
  std::vector<Vec3> uvw;  ///< by 3ds Max map channel: [0] vertex colours (zero when none), [k] set k - 1
  std::uint32_t instanceId = 0;
};

/// Where the time and the memory of the last load or commit went.
struct LoadStats {
  double readSeconds = 0;            ///< the file read and parsed (the importer)
  double convertSeconds = 0;         ///< meshes turned into the renderer's buffers, checks and normals
  double bvhSeconds = 0;             ///< the Embree BVH built
  std::size_t vertexBytes = 0;       ///< every vertex attribute the scene keeps (object and world space)
  std::size_t indexBytes = 0;        ///< triangle indices
  std::size_t bvhBytes = 0;          ///< what Embree holds for the BVH at its peak
  std::size_t sharedMeshes = 0;      ///< meshes stored once for several objects
  std::size_t instancedObjects = 0;  ///< objects that place a shared mesh
  std::size_t importPeakBytes = 0;   ///< peak memory of the importer's own process, when it had one
};

/// Options of Scene::load.
struct LoadOptions {
  /// The frame whose transforms the scene takes; none: where the file's animation starts.
  std::optional<double> frame;
  /// Converts frames to the file's animation time; none: the file's own rate, else 30 (3ds Max's).
  std::optional<double> framesPerSecond;
  /// The animation that plays, by name or by index from 0; none: the file's first.
  std::optional<std::string> animation;
  /// The processor time, in seconds, that the importer of FBX, OBJ, 3DS and the other files read
  /// through Assimp may spend on a file before it is held damaged (some damaged files send it
  /// round a loop that never ends); none: 20 s and 1 s more for each MB of the file.
  std::optional<double> importSeconds;
};

class Scene {
 public:
  Scene();
  ~Scene();
  Scene(Scene&&) noexcept;
  Scene& operator=(Scene&&) noexcept;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  /// Reads a scene file: glTF 2.0 (.gltf, .glb), FBX, OBJ, 3DS and whatever else Assimp reads.
  /// glTF vertices without a usable normal (none in the file, zero or not a number) take the
  /// normal of their face, copied where faces of other directions meet, and triangles that
  /// repeat a corner are dropped.
  /// Throws SceneError naming the file when it is missing, unreadable or damaged.
  static Scene load(const std::filesystem::path& file, const LoadOptions& options = {});

  /// Builds a scene in code (tests, benchmarks): add objects, set a camera, then commit.
  /// addObject assigns the instance id and returns it.
  std::uint32_t addObject(Object object);
  void setCamera(const Camera& camera);
  /// Builds the BVH. load() commits by itself; intersect() before commit throws.
  void commit();

  /// Moves the scene to another frame (only files with node animation change). Only the objects
  /// that move get new vertices; the BVH built at load is refitted, not built again.
  void setFrame(double frame);
  double frame() const;
  /// The frame rate that converts frames to the file's time (the file's, the caller's, or 30).
  double framesPerSecond() const;
  /// The frame rate the file states; none when it states none.
  std::optional<double> fileFramesPerSecond() const;
  /// Where framesPerSecond() comes from: "file", "format" (the format's own rate, for a file that
  /// states none: 3DS), "option" (the caller's) or "default" (30).
  const std::string& frameRateSource() const;
  /// The file's animations in file order, and the one that plays (-1 when there is none).
  const std::vector<AnimationInfo>& animations() const;
  int animationIndex() const;
  /// The frame of the file's first animation key; 0 when nothing is animated.
  double startFrame() const;
  /// How many metres one scene unit is, when the file says it (glTF: 1; FBX: its unit scale).
  std::optional<double> metresPerUnit() const;

  const std::vector<Object>& objects() const;
  /// The object of an instance id, null for 0 or an unknown id.
  const Object* object(std::uint32_t instanceId) const;

  /// The selected camera of the file at the current frame (its motion to the next frame
  /// included), or a framing camera from the bounds when the file has none.
  const Camera& camera() const;
  bool hasFileCamera() const;
  /// Every camera of the file, in file order; the first is selected at load.
  std::vector<CameraInfo> cameras() const;
  /// Makes the file's camera of that name the scene camera. Throws SceneError, listing the
  /// names there are, when the file has none of that name.
  void selectCamera(const std::string& name);
  /// The scene camera with the override applied.
  Camera camera(const CameraOverride& override) const;

  /// World-space bounds of all objects: min and max corners.
  std::array<Vec3, 2> bounds() const;
  std::size_t triangleCount() const;
  /// Largest number of texture-coordinate sets of any object.
  int maxUvSets() const;

  /// Closest hit along the ray within [tnear, tfar]. Thread-safe; allocates nothing.
  bool intersect(const Ray& ray, Hit& hit) const;

  /// Texture coordinate at the hit: set < 0 or beyond the object's sets gives (0, 0, 0).
  Vec3 uvAt(const Hit& hit, int set) const;
  /// Vertex colour at the hit, (0, 0, 0) when the object has none.
  Vec3 colorAt(const Hit& hit) const;
  /// 3ds Max map channel at the hit: 0 vertex colours, k >= 1 set k - 1.
  Vec3 mapChannelAt(const Hit& hit, int channel) const;
  /// Displacement of the hit point over one frame, world space: the object's own move and its
  /// deformation (skin, morph targets), not the camera's (Camera::relativeMotion adds that).
  Vec3 motionAt(const Hit& hit) const;
  /// All of the above gathered, with the camera's world-to-camera matrix; the motion relative to
  /// the camera.
  SurfaceSample surface(const Hit& hit, const Camera& camera) const;

  /// The Embree scene (RTCScene) for callers that cast rays into it directly, such as benchmarks.
  /// Top-level geometry id g is the object with instance id g + 1, a triangle mesh or an instance
  /// of a shared mesh's own scene (whose one geometry has id 0); primitive ids are triangle indices.
  void* nativeHandle() const;
  /// Hit completion data by top-level Embree geometry id (instance id - 1); valid until the next
  /// commit or setFrame. Null before the first commit.
  const CastGeometry* castGeometry() const;
  /// World-space vertex positions of an object (for independent checks); empty for an unknown id.
  std::vector<Vec3> worldPositions(std::uint32_t instanceId) const;

  /// What the load put right in the file (normals replaced, meshes left out), one line each,
  /// naming the file and the mesh.
  const std::vector<std::string>& warnings() const;

  /// Times and bytes of the last load (read, convert, BVH) or of the last commit.
  const LoadStats& loadStats() const;

  struct Impl;  ///< the inside, defined by the scene library's sources only

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::scene
