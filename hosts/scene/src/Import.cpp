// Import through Assimp: one object per node that holds triangle meshes,
// its texture-coordinate sets and vertex colours, and the node graph with
// its animation tracks.
#include "SceneImpl.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include <chrono>
#include <cctype>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>
#include <map>
#include <string>

namespace quorvane::scene {

namespace {

Mat4 toMat4(const aiMatrix4x4& a) {
  Mat4 m;
  const ai_real* r[4] = {&a.a1, &a.b1, &a.c1, &a.d1};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.m[i][j] = r[i][j];
  return m;
}

Vec3 toVec3(const aiVector3D& v) {
  return {v.x, v.y, v.z};
}

bool finite(const Vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

/// Appends the triangles of one mesh to an object; sets that the object has and the mesh lacks
/// are filled with zeros, and the other way round.
void appendMesh(const aiMesh& mesh, Object& o, const std::string& file) {
  const auto base = static_cast<std::uint32_t>(o.positions.size());
  const unsigned n = mesh.mNumVertices;
  if (mesh.mVertices == nullptr) return;
  int sets = 0;
  while (sets < AI_MAX_NUMBER_OF_TEXTURECOORDS && mesh.mTextureCoords[sets] != nullptr) ++sets;
  while (static_cast<int>(o.uvSets.size()) < sets) o.uvSets.emplace_back(o.positions.size(), Vec3{});
  const bool colors = mesh.mColors[0] != nullptr;
  if (colors && o.colors.empty()) o.colors.assign(o.positions.size(), Vec3{});

  for (unsigned v = 0; v < n; ++v) {
    const Vec3 p = toVec3(mesh.mVertices[v]);
    if (!finite(p))
      throw SceneError(file + ": mesh \"" + mesh.mName.C_Str() + "\" has a vertex that is not a number");
    o.positions.push_back(p);
    o.normals.push_back(mesh.mNormals != nullptr ? toVec3(mesh.mNormals[v]) : Vec3{0, 0, 1});
    for (std::size_t s = 0; s < o.uvSets.size(); ++s)
      o.uvSets[s].push_back(static_cast<int>(s) < sets ? toVec3(mesh.mTextureCoords[s][v]) : Vec3{});
    if (!o.colors.empty()) {
      const aiColor4D c = colors ? mesh.mColors[0][v] : aiColor4D(0, 0, 0, 0);
      o.colors.push_back({c.r, c.g, c.b});
    }
  }
  for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
    const aiFace& face = mesh.mFaces[f];
    if (face.mNumIndices != 3) continue;  // points and lines are not rendered
    std::array<std::uint32_t, 3> t;
    for (int k = 0; k < 3; ++k) {
      if (face.mIndices[k] >= n)
        throw SceneError(file + ": mesh \"" + mesh.mName.C_Str() + "\" has a bad index");
      t[k] = base + face.mIndices[k];
    }
    o.triangles.push_back(t);
  }
}

/// The frame rate of an FBX file's global settings: its time mode, or its custom rate.
std::optional<double> fbxFrameRate(const aiScene& s) {
  if (s.mMetaData == nullptr) return std::nullopt;
  std::int32_t mode = 0;
  if (!s.mMetaData->Get("FrameRate", mode)) return std::nullopt;
  // The FBX time modes, by number; 0 is "the default", which states no rate.
  static constexpr double kRates[] = {0,  120, 100, 60, 50,    48,         30,   30, 30000.0 / 1001,
                                      30000.0 / 1001, 25, 24, 1000, 24000.0 / 1001, -1, 96, 72,
                                      60000.0 / 1001};
  if (mode <= 0 || mode >= static_cast<std::int32_t>(std::size(kRates))) return std::nullopt;
  double rate = kRates[mode];
  if (rate < 0) {  // custom
    float custom = 0;
    if (!s.mMetaData->Get("CustomFrameRate", custom) || !(custom > 0) || !std::isfinite(custom))
      return std::nullopt;
    rate = custom;
  }
  return rate;
}

}  // namespace

void importInProcess(const std::filesystem::path& file, Scene::Impl& impl) {
  const std::string name = file.string();
  const auto t0 = std::chrono::steady_clock::now();
  std::string ext = file.extension().string();
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const bool fbx = ext == ".fbx";
  Assimp::Importer importer;
  importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  const aiScene* s = importer.ReadFile(name, aiProcess_Triangulate | aiProcess_GenSmoothNormals |
                                                 aiProcess_JoinIdenticalVertices | aiProcess_SortByPType |
                                                 aiProcess_ValidateDataStructure | aiProcess_FindInvalidData);
  if (s == nullptr || s->mRootNode == nullptr || (s->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0) {
    std::string why = importer.GetErrorString();
    if (why.empty()) why = "the file holds no complete scene";
    throw SceneError(name + ": cannot read scene: " + why);
  }

  // FBX files say how long their unit is, in centimetres.
  if (s->mMetaData != nullptr) {
    double unitScale = 0;
    float unitScaleF = 0;
    if (s->mMetaData->Get("UnitScaleFactor", unitScale) && unitScale > 0)
      impl.metresPerUnit = unitScale / 100.0;
    else if (s->mMetaData->Get("UnitScaleFactor", unitScaleF) && unitScaleF > 0)
      impl.metresPerUnit = unitScaleF / 100.0;
  }
  const auto t1 = std::chrono::steady_clock::now();

  // The node graph, parents first, and one object per node with triangles.
  std::map<std::string, int> nodeByName;
  std::map<std::string, int> cameraNode;
  // Walked with a stack of its own: a deep hierarchy must not run the call stack out.
  std::vector<std::pair<const aiNode*, int>> pending = {{s->mRootNode, -1}};
  while (!pending.empty()) {
    const auto [node, parent] = pending.back();
    pending.pop_back();
    const int index = static_cast<int>(impl.nodes.size());
    SceneNode sn;
    sn.parent = parent;
    sn.local = toMat4(node->mTransformation);
    impl.nodes.push_back(sn);
    const std::string nodeName = node->mName.C_Str();
    nodeByName.emplace(nodeName, index);
    cameraNode.emplace(nodeName, index);
    if (node->mNumMeshes > 0) {
      Object o;
      o.name = nodeName;
      for (unsigned m = 0; m < node->mNumMeshes; ++m) {
        if (node->mMeshes[m] >= s->mNumMeshes)
          throw SceneError(name + ": node \"" + nodeName + "\" names a missing mesh");
        appendMesh(*s->mMeshes[node->mMeshes[m]], o, name);
      }
      if (!o.triangles.empty()) {
        o.instanceId = static_cast<std::uint32_t>(impl.objects.size() + 1);
        if (o.name.empty()) o.name = "object" + std::to_string(o.instanceId);
        impl.objects.push_back(std::move(o));
        impl.objectNode.push_back(index);
      }
    }
    // Children in reverse, so that they come off the stack in file order.
    for (unsigned c = node->mNumChildren; c-- > 0;)
      if (node->mChildren[c] != nullptr) pending.emplace_back(node->mChildren[c], index);
  }

  // Node animation: the first animation of the file drives the nodes it names.
  if (s->mNumAnimations > 0) {
    const aiAnimation& a = *s->mAnimations[0];
    impl.ticksPerSecond =
        a.mTicksPerSecond > 0 && std::isfinite(a.mTicksPerSecond) ? a.mTicksPerSecond : 1.0;
    for (unsigned c = 0; c < a.mNumChannels; ++c) {
      const aiNodeAnim& ch = *a.mChannels[c];
      const auto it = nodeByName.find(ch.mNodeName.C_Str());
      if (it == nodeByName.end()) continue;
      SceneNode& sn = impl.nodes[it->second];
      for (unsigned k = 0; k < ch.mNumPositionKeys; ++k)
        sn.positions.push_back({ch.mPositionKeys[k].mTime, toVec3(ch.mPositionKeys[k].mValue)});
      for (unsigned k = 0; k < ch.mNumScalingKeys; ++k)
        sn.scalings.push_back({ch.mScalingKeys[k].mTime, toVec3(ch.mScalingKeys[k].mValue)});
      for (unsigned k = 0; k < ch.mNumRotationKeys; ++k) {
        const aiQuaternion& q = ch.mRotationKeys[k].mValue;
        sn.rotations.push_back({ch.mRotationKeys[k].mTime, {q.x, q.y, q.z, q.w}});
      }
      for (const double t : {sn.positions.empty() ? NAN : sn.positions.front().time,
                             sn.scalings.empty() ? NAN : sn.scalings.front().time,
                             sn.rotations.empty() ? NAN : sn.rotations.front().time})
        if (std::isfinite(t) && (!impl.firstKeyTicks || t < *impl.firstKeyTicks)) impl.firstKeyTicks = t;
    }
  }
  if (fbx) impl.fileFramesPerSecond = fbxFrameRate(*s);

  // A camera of the file (glTF files get theirs from the file's own numbers instead).
  if (s->mNumCameras > 0) {
    const aiCamera& c = *s->mCameras[0];
    const auto it = cameraNode.find(c.mName.C_Str());
    const Mat4 node = it != cameraNode.end() ? impl.nodeWorld(it->second, 0) : Mat4{};
    const Vec3 eye = node.point(toVec3(c.mPosition));
    const Vec3 look = node.vector(toVec3(c.mLookAt));
    const Vec3 up = node.vector(toVec3(c.mUp));
    const double aspect = c.mAspect > 0 ? c.mAspect : 4.0 / 3.0;
    // The FBX reader keeps the file's FieldOfView, the whole horizontal angle. The 3DS reader
    // hands on the file's lens (in millimetres) as if it were an angle in degrees; 3D Studio's
    // whole horizontal angle for a lens is 2400 / lens degrees. The other readers give half of it.
    double halfX = c.mHorizontalFOV > 0 ? c.mHorizontalFOV : 0.5;
    if (fbx) halfX *= 0.5;
    if (ext == ".3ds") {
      const double lens = c.mHorizontalFOV * 180.0 / 3.14159265358979323846;
      halfX = (lens > 0 ? 2400.0 / lens : 45.0) * 0.5 * 3.14159265358979323846 / 180.0;
    }
    const double yfov = 2.0 * std::atan(std::tan(halfX) / aspect);
    impl.camera = Camera::lookAt(eye, {eye.x + look.x, eye.y + look.y, eye.z + look.z}, up, yfov, aspect);
    if (c.mClipPlaneNear > 0) impl.camera.znear = c.mClipPlaneNear;
    if (c.mClipPlaneFar > c.mClipPlaneNear) impl.camera.zfar = c.mClipPlaneFar;
    impl.camera.source = c.mName.C_Str();
    impl.fileCamera = true;
    impl.cameraSet = true;
  }
  if (impl.objects.empty()) throw SceneError(name + ": the scene holds no triangles");
  impl.stats.readSeconds += std::chrono::duration<double>(t1 - t0).count();
  impl.stats.convertSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
}

}  // namespace quorvane::scene
