// Import through Assimp: one object per node that holds triangle meshes, its texture-coordinate
// sets and vertex colours, its skin and morph targets, the node graph, every animation of the
// file and every camera. A file of plain meshes skips the importer's post-processing: its quads
// are cut here, in one linear pass, into the triangles the importer's own step would make.
#include "FbxNormals.h"
#include "MeshPasses.h"
#include "Parallel.h"
#include "SceneImpl.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <tbb/blocked_range.h>
#include <assimp/Importer.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::scene {

namespace {

constexpr double kPi = 3.14159265358979323846;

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

/// A texture coordinate with its components that are not numbers set to zero.
Vec3 finiteOrZero(const Vec3& v) {
  auto f = [](float x) { return std::isfinite(x) ? x : 0.0f; };
  return {f(v.x), f(v.y), f(v.z)};
}

bool finite(const Mat4& m) {
  for (const auto& row : m.m)
    for (const double x : row)
      if (!std::isfinite(x)) return false;
  return true;
}

bool sameMatrix(const Mat4& a, const Mat4& b) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (a.m[i][j] != b.m[i][j]) return false;
  return true;
}

Vec3 sub(const Vec3& a, const Vec3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}

std::string quoted(const aiString& s) {
  return "\"" + std::string(s.C_Str()) + "\"";
}

/// An error of the import as one line: the importer's own messages, and names from the file,
/// may hold line breaks and other control characters; each run of them becomes one space.
SceneError importError(const std::string& message) {
  return SceneError(oneLine(message));
}

/// The corner of a four-cornered face that the importer's triangulation fans from: the first
/// whose inner angle exceeds a half turn (a quad has at most one such corner), else the first.
/// Its own arithmetic, in its own float vector type, so that every face is cut as it cuts it.
unsigned quadFanCorner(const aiVector3D* verts, const unsigned* index) {
  for (unsigned i = 0; i < 4; ++i) {
    const aiVector3D& v = verts[index[i]];
    aiVector3D left = verts[index[(i + 3) % 4]] - v;
    aiVector3D diag = verts[index[(i + 2) % 4]] - v;
    aiVector3D right = verts[index[(i + 1) % 4]] - v;
    left.Normalize();
    diag.Normalize();
    right.Normalize();
    const float angle = std::acos(left * diag) + std::acos(right * diag);
    if (angle > AI_MATH_PI_F) return i;
  }
  return 0;
}

using Triangle = std::array<std::uint32_t, 3>;

/// The importer's triangulation marks where one polygon's triangles end and the next one's begin
/// by their first corners: a triangle whose first corner is the previous polygon's is turned to
/// start at its last, and a quad's pair to fan from its third corner instead.
void markPolygons(const aiMesh& mesh, const std::vector<std::uint32_t>& firstTriangle,
                  std::vector<Triangle>& triangles) {
  bool any = false;
  std::uint32_t last = 0;
  for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
    const unsigned corners = mesh.mFaces[f].mNumIndices;
    if (corners != 3 && corners != 4) continue;
    Triangle& a = triangles[firstTriangle[f]];
    if (any && a[0] == last) {
      a = {a[2], a[0], a[1]};
      if (corners == 4) {
        Triangle& b = triangles[firstTriangle[f] + 1];
        b = {b[1], b[2], b[0]};
      }
    }
    any = true;
    last = a[0];
  }
}

/// Appends the triangles of a mesh's faces, their corners offset by `base`, in the importer's
/// order: a triangle as it is; with `cut`, a quad as the importer's triangulation cuts it; other
/// faces (points, lines, and polygons left uncut) are not rendered. Throws on a corner beyond the
/// mesh's vertices.
void appendTriangles(const aiMesh& mesh, std::uint32_t base, bool cut, std::vector<Triangle>& out,
                     const std::string& file) {
  const unsigned n = mesh.mNumVertices;
  std::vector<std::uint32_t> firstTriangle(mesh.mNumFaces);
  std::atomic<bool> quads{false};
  parallelFor(tbb::blocked_range<unsigned>(0, mesh.mNumFaces, 1 << 14),
              [&](const tbb::blocked_range<unsigned>& r) {
                for (unsigned f = r.begin(); f != r.end(); ++f) {
                  const unsigned corners = mesh.mFaces[f].mNumIndices;
                  firstTriangle[f] = corners == 3 ? 1 : corners == 4 && cut ? 2 : 0;
                  if (corners == 4 && cut) quads.store(true, std::memory_order_relaxed);
                }
              });
  std::size_t at = out.size();
  for (std::uint32_t& k : firstTriangle) {
    const std::uint32_t count = k;
    k = static_cast<std::uint32_t>(at);
    at += count;
  }
  out.resize(at);
  std::atomic<bool> badIndex{false};
  parallelFor(tbb::blocked_range<unsigned>(0, mesh.mNumFaces, 1 << 14),
              [&](const tbb::blocked_range<unsigned>& r) {
                for (unsigned f = r.begin(); f != r.end(); ++f) {
                  const aiFace& face = mesh.mFaces[f];
                  const unsigned corners = face.mNumIndices;
                  if (corners != 3 && (corners != 4 || !cut)) continue;
                  std::uint32_t c[4];
                  bool inside = true;
                  for (unsigned k = 0; k < corners; ++k) {
                    inside = inside && face.mIndices[k] < n;
                    c[k] = face.mIndices[k] < n ? face.mIndices[k] : 0;
                  }
                  if (!inside) badIndex.store(true, std::memory_order_relaxed);
                  if (corners == 3) {
                    out[firstTriangle[f]] = {base + c[0], base + c[1], base + c[2]};
                    continue;
                  }
                  const unsigned s = inside ? quadFanCorner(mesh.mVertices, c) : 0;
                  const std::uint32_t q[4] = {base + c[s], base + c[(s + 1) % 4], base + c[(s + 2) % 4],
                                              base + c[(s + 3) % 4]};
                  out[firstTriangle[f]] = {q[0], q[1], q[2]};
                  out[firstTriangle[f] + 1] = {q[0], q[2], q[3]};
                }
              });
  if (badIndex.load()) throw importError(file + ": mesh \"" + mesh.mName.C_Str() + "\" has a bad index");
  // The importer leaves a mesh of triangles alone.
  if (quads.load()) markPolygons(mesh, firstTriangle, out);
}

/// Whether the vectors are all finite, and (with `nonZero`) none of them (0, 0, 0).
bool allUsable(const aiVector3D* v, unsigned n, bool nonZero) {
  return parallelReduce(
      tbb::blocked_range<unsigned>(0, n, 1 << 14), true,
      [&](const tbb::blocked_range<unsigned>& r, bool ok) {
        for (unsigned i = r.begin(); ok && i != r.end(); ++i)
          ok = std::isfinite(v[i].x) && std::isfinite(v[i].y) && std::isfinite(v[i].z) &&
               (!nonZero || v[i].x != 0 || v[i].y != 0 || v[i].z != 0);
        return ok;
      },
      [](bool a, bool b) { return a && b; });
}

/// Whether a mesh is one the importer's steps would change only by cutting its quads: faces of
/// three or four corners inside its vertices, of the kinds the mesh says it has, every vertex a
/// corner of one, positions and normals finite, not every position the same, no normal of zero
/// length, no bones or morph targets.
bool plainMesh(const aiMesh* mesh) {
  if (mesh == nullptr || mesh->mVertices == nullptr || mesh->mFaces == nullptr || mesh->mNumVertices < 2 ||
      mesh->mNumFaces == 0 || mesh->mNumBones > 0 || mesh->mNumAnimMeshes > 0 ||
      (mesh->mPrimitiveTypes & (aiPrimitiveType_POINT | aiPrimitiveType_LINE)) != 0)
    return false;
  const unsigned n = mesh->mNumVertices;
  std::vector<char> corner(n, 0);
  std::atomic<bool> triangles{false}, quads{false};
  const bool faces = parallelReduce(
      tbb::blocked_range<unsigned>(0, mesh->mNumFaces, 1 << 14), true,
      [&](const tbb::blocked_range<unsigned>& r, bool ok) {
        for (unsigned f = r.begin(); ok && f != r.end(); ++f) {
          const aiFace& face = mesh->mFaces[f];
          ok = (face.mNumIndices == 3 || face.mNumIndices == 4) && face.mIndices != nullptr;
          if (ok) (face.mNumIndices == 3 ? triangles : quads).store(true, std::memory_order_relaxed);
          for (unsigned k = 0; ok && k < face.mNumIndices; ++k) {
            ok = face.mIndices[k] < n;
            if (ok) std::atomic_ref<char>(corner[face.mIndices[k]]).store(1, std::memory_order_relaxed);
          }
        }
        return ok;
      },
      [](bool a, bool b) { return a && b; });
  if (!faces || std::find(corner.begin(), corner.end(), 0) != corner.end() ||
      (triangles.load() && (mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) == 0) ||
      (quads.load() && (mesh->mPrimitiveTypes & aiPrimitiveType_POLYGON) == 0))
    return false;
  if (!allUsable(mesh->mVertices, n, false) ||
      (mesh->mNormals != nullptr && !allUsable(mesh->mNormals, n, true)))
    return false;
  const aiVector3D* v = mesh->mVertices;
  return std::adjacent_find(v, v + n, [](const aiVector3D& a, const aiVector3D& b) { return a != b; }) !=
         v + n;
}

/// How many nodes under `node` (itself too) carry a name.
std::size_t nodesNamed(const aiNode* root, const aiString& name) {
  std::size_t count = 0;
  std::vector<const aiNode*> pending = {root};
  while (!pending.empty()) {
    const aiNode* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->mName == name) ++count;
    if (node->mChildren != nullptr)
      pending.insert(pending.end(), node->mChildren, node->mChildren + node->mNumChildren);
  }
  return count;
}

/// Whether the importer's check of the structure would let a scene's cameras and lights pass:
/// each named as exactly one node and no other of its kind, a camera's far plane beyond its near
/// one, a spot light's inner cone inside its outer one.
bool camerasAndLightsPass(const aiScene& s) {
  if ((s.mNumCameras > 0 && s.mCameras == nullptr) || (s.mNumLights > 0 && s.mLights == nullptr))
    return false;
  std::vector<const aiString*> names;
  for (unsigned c = 0; c < s.mNumCameras; ++c) {
    if (s.mCameras[c] == nullptr || !(s.mCameras[c]->mClipPlaneFar > s.mCameras[c]->mClipPlaneNear))
      return false;
    names.push_back(&s.mCameras[c]->mName);
  }
  const std::size_t cameras = names.size();
  for (unsigned l = 0; l < s.mNumLights; ++l) {
    if (s.mLights[l] == nullptr || s.mLights[l]->mAngleInnerCone > s.mLights[l]->mAngleOuterCone)
      return false;
    names.push_back(&s.mLights[l]->mName);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = i + 1; j < (i < cameras ? cameras : names.size()); ++j)
      if (*names[i] == *names[j]) return false;
    if (nodesNamed(s.mRootNode, *names[i]) != 1) return false;
  }
  return true;
}

/// The importer's post-processing steps the scene library relies on: triangles only (points and
/// lines go), data the importer finds invalid taken out, the structure checked.
constexpr unsigned kImporterSteps = aiProcess_Triangulate | aiProcess_SortByPType |
                                    aiProcess_ValidateDataStructure | aiProcess_FindInvalidData;

/// Reads a file through Assimp. A scene of plain meshes (plainMesh), cameras and lights that pass
/// the importer's checks, and no animations or embedded textures is left as the reader gave it,
/// its quads for appendMesh to cut as the importer would: the steps would change nothing else,
/// and the scene library checks whatever of the meshes and nodes it reads. Any other scene goes
/// through the importer's own steps. `cut` tells which.
const aiScene* readWithImporter(Assimp::Importer& importer, const std::string& name, bool& cut) {
  importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  // FindInvalidData throws away a texture-coordinate set whose coordinates are all alike (a mesh
  // mapped to one texel) and every set after it; the UVW pass reads them as the file has them.
  // The step still drops normals that are not numbers or of no length, for the normal step to
  // make anew.
  importer.SetPropertyBool(AI_CONFIG_PP_FID_IGNORE_TEXTURECOORDS, true);
  // The importer's own steps beyond these (its smooth normals, its joining of vertices) cost many
  // times the read on large files; the scene library's linear passes do their work.
  const aiScene* s = importer.ReadFile(name, 0);
  cut = false;
  if (s == nullptr) return nullptr;
  bool plain = s->mRootNode != nullptr && s->mNumAnimations == 0 && s->mNumTextures == 0 &&
               s->mMeshes != nullptr && s->mNumMeshes > 0 && camerasAndLightsPass(*s);
  for (unsigned m = 0; plain && m < s->mNumMeshes; ++m) plain = plainMesh(s->mMeshes[m]);
  if (plain) {
    cut = true;
    return s;
  }
  return importer.ApplyPostProcessing(kImporterSteps);
}

/// The vertices of one mesh appended to an object; sets that the object has and the mesh lacks
/// are filled with zeros, and the other way round.
void appendVertices(const aiMesh& mesh, Object& o, const std::string& file) {
  const auto base = static_cast<std::uint32_t>(o.positions.size());
  const unsigned n = mesh.mNumVertices;
  int sets = 0;
  while (sets < AI_MAX_NUMBER_OF_TEXTURECOORDS && mesh.mTextureCoords[sets] != nullptr) ++sets;
  while (static_cast<int>(o.uvSets.size()) < sets) o.uvSets.emplace_back(o.positions.size(), Vec3{});
  const bool colors = mesh.mColors[0] != nullptr;
  if (colors && o.colors.empty()) o.colors.assign(o.positions.size(), Vec3{});

  // Every vertex on its own, on all cores.
  o.positions.resize(base + std::size_t{n});
  o.normals.resize(base + std::size_t{n});
  for (auto& set : o.uvSets) set.resize(base + std::size_t{n});
  if (!o.colors.empty()) o.colors.resize(base + std::size_t{n});
  std::atomic<bool> notNumber{false};
  parallelFor(tbb::blocked_range<unsigned>(0, n, 1 << 14), [&](const tbb::blocked_range<unsigned>& r) {
    for (unsigned v = r.begin(); v != r.end(); ++v) {
      const Vec3 p = toVec3(mesh.mVertices[v]);
      if (!finite(p)) notNumber.store(true, std::memory_order_relaxed);
      o.positions[base + v] = p;
      o.normals[base + v] = mesh.mNormals != nullptr ? toVec3(mesh.mNormals[v]) : Vec3{0, 0, 1};
      for (std::size_t s = 0; s < o.uvSets.size(); ++s)
        o.uvSets[s][base + v] =
            static_cast<int>(s) < sets ? finiteOrZero(toVec3(mesh.mTextureCoords[s][v])) : Vec3{};
      if (!o.colors.empty()) {
        const aiColor4D c = colors ? mesh.mColors[0][v] : aiColor4D(0, 0, 0, 0);
        o.colors[base + v] = {c.r, c.g, c.b};
      }
    }
  });
  if (notNumber.load())
    throw importError(file + ": mesh \"" + mesh.mName.C_Str() + "\" has a vertex that is not a number");
}

/// Appends one mesh to an object: its vertices, and its faces' triangles (with `cut`, its quads cut
/// as the importer's triangulation would).
void appendMesh(const aiMesh& mesh, Object& o, bool cut, const std::string& file) {
  if (mesh.mVertices == nullptr) return;
  const auto base = static_cast<std::uint32_t>(o.positions.size());
  appendVertices(mesh, o, file);
  appendTriangles(mesh, base, cut, o.triangles, file);
}

/// The meshes an object was made from, with the object's index of each one's first vertex.
struct ObjectSource {
  std::vector<std::pair<const aiMesh*, std::uint32_t>> meshes;
};

/// The skin of an object from the bones of its meshes; empty when they have none.
Skin buildSkin(const Object& o, const ObjectSource& source, const std::map<std::string, int>& nodeByName,
               const std::string& file) {
  Skin skin;
  std::vector<std::vector<Influence>> perVertex;
  for (const auto& [mesh, base] : source.meshes) {
    if (mesh->mVertices == nullptr || mesh->mNumBones == 0 || mesh->mBones == nullptr) continue;
    if (perVertex.empty()) perVertex.resize(o.positions.size());
    for (unsigned b = 0; b < mesh->mNumBones; ++b) {
      const aiBone* bone = mesh->mBones[b];
      if (bone == nullptr) continue;
      const auto it = nodeByName.find(bone->mName.C_Str());
      if (it == nodeByName.end())
        throw importError(file + ": mesh " + quoted(mesh->mName) + " has a bone " + quoted(bone->mName) +
                          " that names no node of the scene");
      const Mat4 offset = toMat4(bone->mOffsetMatrix);
      if (!finite(offset))
        throw importError(file + ": bone " + quoted(bone->mName) + " of mesh " + quoted(mesh->mName) +
                          " has a bind matrix that is not a number");
      // Bones of the object's meshes that name one node share a joint when they bind it alike.
      std::uint32_t joint = 0;
      while (joint < skin.joints.size() &&
             !(skin.joints[joint] == it->second && sameMatrix(skin.bindInverse[joint], offset)))
        ++joint;
      if (joint == skin.joints.size()) {
        skin.joints.push_back(it->second);
        skin.bindInverse.push_back(offset);
      }
      for (unsigned w = 0; w < bone->mNumWeights; ++w) {
        const aiVertexWeight& vw = bone->mWeights[w];
        if (vw.mVertexId >= mesh->mNumVertices)
          throw importError(file + ": mesh " + quoted(mesh->mName) + " has a weight of bone " +
                            quoted(bone->mName) + " for vertex " + std::to_string(vw.mVertexId) +
                            ", beyond its " + std::to_string(mesh->mNumVertices) + " vertices");
        if (!(vw.mWeight > 0) || !std::isfinite(vw.mWeight)) continue;
        perVertex[base + vw.mVertexId].push_back({joint, vw.mWeight});
      }
    }
  }
  if (skin.joints.empty()) return skin;
  skin.firstInfluence.reserve(o.positions.size() + 1);
  for (auto& influences : perVertex) {
    skin.firstInfluence.push_back(static_cast<std::uint32_t>(skin.influences.size()));
    double total = 0;
    for (const Influence& i : influences) total += i.weight;
    // A vertex that no bone holds stays with its node.
    if (!(total > 0) || !std::isfinite(total)) continue;
    for (const Influence& i : influences)
      skin.influences.push_back({i.joint, static_cast<float>(i.weight / total)});
  }
  skin.firstInfluence.push_back(static_cast<std::uint32_t>(skin.influences.size()));
  return skin;
}

/// The morph targets of an object from its meshes' anim meshes; empty when they have none.
/// Assimp 5.2's anim meshes hold each target's whole shape, not its offsets: glTF morph targets
/// come as base + offset for positions and normals, FBX blend shapes as base + offset for the
/// positions (normals renormalised, where the file gives them). Its COLLADA reader reads no
/// morph controller. Target k of the object is anim mesh k of each of its meshes, as a glTF
/// mesh's primitives and an FBX geometry's meshes (one per material) share their targets; an
/// anim mesh that does not match its mesh's vertices adds nothing.
/// The FBX reader gives a blend shape channel of one shape the weight 1 whatever the file's
/// DeformPercent, so FBX targets start at 0 (the base shape) unless a track drives them.
/// The anim meshes of a mesh that can be its morph targets: those with a vertex for each of its own.
bool matchingAnimMesh(const aiMesh& mesh, unsigned k) {
  const aiAnimMesh* a = mesh.mAnimMeshes[k];
  return a != nullptr && a->mVertices != nullptr && a->mNumVertices == mesh.mNumVertices;
}

/// Target k's offsets from the vertices of one mesh of an object (the object's from `base` on).
void addTargetDeltas(const aiMesh& mesh, std::uint32_t base, unsigned k, const Object& o, Morph& morph,
                     const std::string& file) {
  const aiAnimMesh* a = mesh.mAnimMeshes[k];
  for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
    const Vec3 p = toVec3(a->mVertices[v]);
    if (!finite(p))
      throw importError(file + ": morph target " + quoted(a->mName) + " of mesh " + quoted(mesh.mName) +
                        " has a vertex that is not a number");
    morph.positionDeltas[k][base + v] = sub(p, o.positions[base + v]);
  }
  if (a->mNormals == nullptr) return;
  std::vector<Vec3>& deltas = morph.normalDeltas[k];
  if (deltas.empty()) deltas.resize(o.positions.size());
  for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
    const Vec3 d = sub(toVec3(a->mNormals[v]), o.normals[base + v]);
    if (finite(d)) deltas[base + v] = d;
  }
}

Morph buildMorph(const Object& o, const ObjectSource& source, int node, bool defaultWeights,
                 const std::string& file) {
  Morph morph;
  std::size_t targets = 0;
  for (const auto& [mesh, base] : source.meshes)
    if (mesh->mVertices != nullptr && mesh->mAnimMeshes != nullptr)
      for (unsigned k = 0; k < mesh->mNumAnimMeshes; ++k)
        if (matchingAnimMesh(*mesh, k)) targets = std::max<std::size_t>(targets, k + 1);
  if (targets == 0) return morph;
  const std::size_t n = o.positions.size();
  morph.positionDeltas.assign(targets, std::vector<Vec3>(n));
  morph.normalDeltas.assign(targets, {});
  morph.weights.assign(targets, 0.0f);
  std::vector<char> weightSet(targets, 0);
  for (const auto& [mesh, base] : source.meshes) {
    if (mesh->mVertices == nullptr || mesh->mAnimMeshes == nullptr) continue;
    for (unsigned k = 0; k < mesh->mNumAnimMeshes && k < targets; ++k) {
      if (!matchingAnimMesh(*mesh, k)) continue;
      addTargetDeltas(*mesh, base, k, o, morph, file);
      const aiAnimMesh* a = mesh->mAnimMeshes[k];
      if (!weightSet[k]) {
        morph.weights[k] = defaultWeights && std::isfinite(a->mWeight) ? a->mWeight : 0.0f;
        weightSet[k] = 1;
      }
    }
  }
  morph.weightsNode = node;
  return morph;
}

/// Whether a mesh of the scene has bones or morph targets.
bool hasDeformers(const aiScene& s) {
  for (unsigned m = 0; m < s.mNumMeshes; ++m)
    if (s.mMeshes != nullptr && s.mMeshes[m] != nullptr &&
        (s.mMeshes[m]->mNumBones > 0 || s.mMeshes[m]->mNumAnimMeshes > 0))
      return true;
  return false;
}

/// The frame rate of an FBX file's global settings: its time mode, or its custom rate.
std::optional<double> fbxFrameRate(const aiScene& s) {
  if (s.mMetaData == nullptr) return std::nullopt;
  std::int32_t mode = 0;
  if (!s.mMetaData->Get("FrameRate", mode)) return std::nullopt;
  // The FBX time modes, by number; 0 is "the default", which states no rate.
  static constexpr double kRates[] = {0,
                                      120,
                                      100,
                                      60,
                                      50,
                                      48,
                                      30,
                                      30,
                                      30000.0 / 1001,
                                      30000.0 / 1001,
                                      25,
                                      24,
                                      1000,
                                      24000.0 / 1001,
                                      -1,
                                      96,
                                      72,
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

/// Earliest first key and latest key of an animation's tracks.
void keyRange(Animation& a) {
  auto first = [&](double t) {
    if (std::isfinite(t) && (!a.firstKeyTicks || t < *a.firstKeyTicks)) a.firstKeyTicks = t;
  };
  auto last = [&](double t) {
    if (std::isfinite(t) && (!a.lastKeyTicks || t > *a.lastKeyTicks)) a.lastKeyTicks = t;
  };
  for (const NodeAnimation& ch : a.channels) {
    if (!ch.positions.empty()) first(ch.positions.front().time);
    if (!ch.scalings.empty()) first(ch.scalings.front().time);
    if (!ch.rotations.empty()) first(ch.rotations.front().time);
    if (!ch.weightTimes.empty()) first(ch.weightTimes.front());
    for (const VectorKey& k : ch.positions) last(k.time);
    for (const VectorKey& k : ch.scalings) last(k.time);
    for (const RotationKey& k : ch.rotations) last(k.time);
    for (const double t : ch.weightTimes) last(t);
  }
}

// ---- 3D Studio cameras from the file's own chunks ----
//
// Assimp's 3DS reader puts a camera's keyframer position in its node's transformation and again
// in aiCamera::mPosition (both are world positions in the file); it gives mUp as the file's +y,
// which is level in 3D Studio's z-up world, not up; and for a camera with more than one key it
// replaces mLookAt with (0, 0, 1) and drops the target's track. So the cameras of a .3ds file are
// placed from the file's own camera chunks and keyframer tracks instead.

struct ThreeDsTrack {
  std::vector<std::pair<double, Vec3>> keys;  ///< frame, value; sorted by frame

  Vec3 at(double frame, const Vec3& otherwise) const {
    if (keys.empty()) return otherwise;
    if (frame <= keys.front().first) return keys.front().second;
    if (frame >= keys.back().first) return keys.back().second;
    const auto it = std::upper_bound(keys.begin(), keys.end(), frame,
                                     [](double f, const std::pair<double, Vec3>& k) { return f < k.first; });
    const auto& [fb, b] = *it;
    const auto& [fa, a] = *(it - 1);
    const double s = fb > fa ? (frame - fa) / (fb - fa) : 0.0;
    return {static_cast<float>(a.x + (b.x - a.x) * s), static_cast<float>(a.y + (b.y - a.y) * s),
            static_cast<float>(a.z + (b.z - a.z) * s)};
  }
};

struct ThreeDsCamera {
  std::string name;
  Vec3 position, target;
  float bank = 0;                                      ///< degrees about the viewing direction
  ThreeDsTrack positionTrack, targetTrack, rollTrack;  ///< roll keys hold the angle in x
};

class ChunkReader {
 public:
  explicit ChunkReader(const std::filesystem::path& file) : in_(file, std::ios::binary) {
    in_.seekg(0, std::ios::end);
    size_ = in_ ? static_cast<std::uint64_t>(in_.tellg()) : 0;
  }
  std::uint64_t size() const { return size_; }
  /// The chunk at `at` inside [at, end): its id and its end; false when it does not fit.
  bool chunk(std::uint64_t at, std::uint64_t end, std::uint16_t& id, std::uint64_t& chunkEnd) {
    unsigned char h[6];
    if (at + 6 > end || !bytes(at, h, 6)) return false;
    id = static_cast<std::uint16_t>(h[0] | (h[1] << 8));
    const std::uint32_t length = static_cast<std::uint32_t>(h[2]) | (static_cast<std::uint32_t>(h[3]) << 8) |
                                 (static_cast<std::uint32_t>(h[4]) << 16) |
                                 (static_cast<std::uint32_t>(h[5]) << 24);
    if (length < 6 || at + length > end) return false;
    chunkEnd = at + length;
    return true;
  }
  bool bytes(std::uint64_t at, void* out, std::size_t n) {
    if (at + n > size_) return false;
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<bool>(in_);
  }
  /// A zero-terminated name of at most 64 bytes; `at` moves past it.
  bool name(std::uint64_t& at, std::uint64_t end, std::string& out) {
    out.clear();
    for (int i = 0; i < 64 && at < end; ++i) {
      char c;
      if (!bytes(at++, &c, 1)) return false;
      if (c == '\0') return true;
      out.push_back(c);
    }
    return false;
  }
  bool u16(std::uint64_t& at, std::uint64_t end, std::uint32_t& v) {
    unsigned char b[2];
    if (at + 2 > end || !bytes(at, b, 2)) return false;
    at += 2;
    v = b[0] | (b[1] << 8);
    return true;
  }
  bool u32(std::uint64_t& at, std::uint64_t end, std::uint32_t& v) {
    unsigned char b[4];
    if (at + 4 > end || !bytes(at, b, 4)) return false;
    at += 4;
    v = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
        (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }
  bool f32(std::uint64_t& at, std::uint64_t end, float& v) {
    std::uint32_t bits;
    if (!u32(at, end, bits)) return false;
    std::memcpy(&v, &bits, 4);
    return true;
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

/// A keyframer track chunk (position: three floats per key; roll: one) from [at, end).
ThreeDsTrack readTrack(ChunkReader& r, std::uint64_t at, std::uint64_t end, int values) {
  ThreeDsTrack track;
  std::uint32_t keys;
  at += 10;  // flags and two unused words
  if (!r.u32(at, end, keys)) return track;
  for (std::uint32_t k = 0; k < keys; ++k) {
    std::uint32_t frame, tcb;
    if (!r.u32(at, end, frame) || !r.u16(at, end, tcb)) break;
    for (int bit = 0; bit < 5; ++bit)  // tension, continuity, bias, ease to, ease from
      if ((tcb >> bit) & 1) at += 4;
    float v[3] = {0, 0, 0};
    bool read = true;
    for (int i = 0; i < values && read; ++i) read = r.f32(at, end, v[i]);
    if (!read || !std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) break;
    track.keys.push_back({static_cast<double>(frame), Vec3{v[0], v[1], v[2]}});
  }
  // Like the reader: in order of frames, one key per frame.
  std::stable_sort(track.keys.begin(), track.keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  track.keys.erase(std::unique(track.keys.begin(), track.keys.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   track.keys.end());
  return track;
}

/// The cameras of a .3ds file's editor chunk [at, end): each named object's camera chunk, its
/// place, target and bank.
void readEditorCameras(ChunkReader& r, std::uint64_t at, std::uint64_t end,
                       std::vector<ThreeDsCamera>& cameras) {
  std::uint16_t id;
  for (std::uint64_t o = at + 6, objectEnd; o < end && r.chunk(o, end, id, objectEnd); o = objectEnd) {
    if (id != 0x4000) continue;  // named object
    std::uint64_t p = o + 6;
    std::string name;
    if (!r.name(p, objectEnd, name)) continue;
    for (std::uint64_t c = p, cameraEnd; c < objectEnd && r.chunk(c, objectEnd, id, cameraEnd);
         c = cameraEnd) {
      if (id != 0x4700) continue;
      std::uint64_t q = c + 6;
      float v[8];
      bool read = true;
      for (float& x : v) read = read && r.f32(q, cameraEnd, x);
      if (!read) continue;
      ThreeDsCamera cam;
      cam.name = name;
      cam.position = {v[0], v[1], v[2]};
      cam.target = {v[3], v[4], v[5]};
      cam.bank = std::isfinite(v[6]) ? v[6] : 0.0f;
      if (finite(cam.position) && finite(cam.target)) cameras.push_back(std::move(cam));
    }
  }
}

/// The camera and target tracks of a .3ds file's keyframer chunk [at, end), onto the cameras of
/// their names.
void readKeyframerTracks(ChunkReader& r, std::uint64_t at, std::uint64_t end,
                         std::vector<ThreeDsCamera>& cameras) {
  auto byName = [&](const std::string& name) -> ThreeDsCamera* {
    for (ThreeDsCamera& c : cameras)
      if (c.name == name) return &c;
    return nullptr;
  };
  std::uint16_t id;
  for (std::uint64_t n = at + 6, nodeEnd; n < end && r.chunk(n, end, id, nodeEnd); n = nodeEnd) {
    const bool cameraNode = id == 0xB003, targetNode = id == 0xB004;
    if (!cameraNode && !targetNode) continue;
    ThreeDsCamera* cam = nullptr;
    for (std::uint64_t c = n + 6, partEnd; c < nodeEnd && r.chunk(c, nodeEnd, id, partEnd); c = partEnd) {
      if (id == 0xB010) {
        std::uint64_t p = c + 6;
        std::string name;
        if (r.name(p, partEnd, name)) cam = byName(name);
      } else if (cam != nullptr && id == 0xB020) {
        (cameraNode ? cam->positionTrack : cam->targetTrack) = readTrack(r, c + 6, partEnd, 3);
      } else if (cam != nullptr && cameraNode && id == 0xB024) {
        cam->rollTrack = readTrack(r, c + 6, partEnd, 1);
      }
    }
  }
}

/// The cameras of a .3ds file: the editor's camera chunks and the keyframer's camera and target
/// tracks. Whatever does not fit its chunk is left out (the importer has read the file).
std::vector<ThreeDsCamera> readThreeDsCameras(const std::filesystem::path& file) {
  std::vector<ThreeDsCamera> cameras;
  ChunkReader r(file);
  std::uint16_t id;
  std::uint64_t mainEnd;
  if (!r.chunk(0, r.size(), id, mainEnd) || id != 0x4D4D) return cameras;
  for (std::uint64_t at = 6, end; at < mainEnd && r.chunk(at, mainEnd, id, end); at = end) {
    if (id == 0x3D3D) readEditorCameras(r, at, end, cameras);
    if (id == 0xB000) readKeyframerTracks(r, at, end, cameras);
  }
  return cameras;
}

/// The rotation of an orthonormal matrix as a unit quaternion (x, y, z, w).
std::array<double, 4> quaternion(const Mat4& m) {
  const double tr = m.m[0][0] + m.m[1][1] + m.m[2][2];
  std::array<double, 4> q;
  if (tr > 0) {
    const double k = 0.5 / std::sqrt(tr + 1.0);
    q = {(m.m[2][1] - m.m[1][2]) * k, (m.m[0][2] - m.m[2][0]) * k, (m.m[1][0] - m.m[0][1]) * k, 0.25 / k};
  } else if (m.m[0][0] > m.m[1][1] && m.m[0][0] > m.m[2][2]) {
    const double k = 2.0 * std::sqrt(1.0 + m.m[0][0] - m.m[1][1] - m.m[2][2]);
    q = {0.25 * k, (m.m[0][1] + m.m[1][0]) / k, (m.m[0][2] + m.m[2][0]) / k, (m.m[2][1] - m.m[1][2]) / k};
  } else if (m.m[1][1] > m.m[2][2]) {
    const double k = 2.0 * std::sqrt(1.0 + m.m[1][1] - m.m[0][0] - m.m[2][2]);
    q = {(m.m[0][1] + m.m[1][0]) / k, 0.25 * k, (m.m[1][2] + m.m[2][1]) / k, (m.m[0][2] - m.m[2][0]) / k};
  } else {
    const double k = 2.0 * std::sqrt(1.0 + m.m[2][2] - m.m[0][0] - m.m[1][1]);
    q = {(m.m[0][2] + m.m[2][0]) / k, (m.m[1][2] + m.m[2][1]) / k, 0.25 * k, (m.m[1][0] - m.m[0][1]) / k};
  }
  return q;
}

/// Camera space to the file's space of a 3D Studio target camera: it stands at eye and looks at
/// target, with the world's +z up turned by the bank (degrees, right-handed about the view).
Mat4 threeDsView(const Vec3& eye, const Vec3& target, double bank) {
  const Camera level = Camera::lookAt(eye, target, {0, 0, 1}, 1.0, 1.0);
  if (bank == 0) return level.cameraToWorld;
  const double a = bank * kPi / 180.0;
  // A turn about the camera's own z axis (which points back from the view) by -bank is a turn
  // about the view direction by +bank.
  return level.cameraToWorld * Mat4::rotation(0, 0, std::sin(-a / 2), std::cos(-a / 2));
}

/// Whether an OBJ file puts a face in a smoothing group: an "s" line with a group other than
/// "off" or 0.
bool objHasSmoothingGroups(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != 's' || at + 1 >= line.size() ||
        (line[at + 1] != ' ' && line[at + 1] != '\t'))
      continue;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos) continue;
    std::string group = line.substr(at, line.find_first_of(" \t\r", at) - at);
    for (char& c : group) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!group.empty() && group != "off" && group.find_first_not_of('0') != std::string::npos) return true;
  }
  return false;
}

/// Gives the vertices that `only` marks the normal of the plane of the triangles they are a corner
/// of (their sum, weighted by area), and those on no face of area (0, 0, 1). Assimp's readers share
/// a vertex only between the triangles of one polygon, so these are the normals of the file's
/// faces. The triangles are the mesh's faces as appendMesh takes them (with `cut`, its quads cut).
void faceNormals(aiMesh& mesh, const std::vector<char>& only, bool cut, const std::string& file) {
  if (mesh.mNormals == nullptr || mesh.mVertices == nullptr) return;
  const unsigned n = mesh.mNumVertices;
  std::vector<Triangle> triangles;
  appendTriangles(mesh, 0, cut, triangles, file);
  std::vector<std::array<double, 3>> sum(n, {0, 0, 0});
  for (const Triangle& i : triangles) {
    if (!only[i[0]] && !only[i[1]] && !only[i[2]]) continue;
    const aiVector3D &p0 = mesh.mVertices[i[0]], &p1 = mesh.mVertices[i[1]], &p2 = mesh.mVertices[i[2]];
    const double ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
    const double bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
    const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    const double area = std::sqrt(cx * cx + cy * cy + cz * cz);
    const double edges = std::sqrt((ax * ax + ay * ay + az * az) * (bx * bx + by * by + bz * bz));
    // The sine of the corner's angle: below this the plane is rounding noise.
    if (!(area > 1e-6 * edges) || !std::isfinite(area)) continue;
    for (const unsigned v : i) sum[v] = {sum[v][0] + cx, sum[v][1] + cy, sum[v][2] + cz};
  }
  for (unsigned v = 0; v < n; ++v) {
    if (!only[v]) continue;
    const auto& [x, y, z] = sum[v];
    const double length = std::sqrt(x * x + y * y + z * z);
    mesh.mNormals[v] = length > 0 && std::isfinite(length)
                           ? aiVector3D(static_cast<ai_real>(x / length), static_cast<ai_real>(y / length),
                                        static_cast<ai_real>(z / length))
                           : aiVector3D(0, 0, 1);
  }
}

/// Whether an FBX file has a LayerElementNormal mapped by polygon. The layer's names and mode
/// strings are plain bytes in both the ASCII and the binary form (only arrays may be compressed).
bool fbxHasPolygonNormals(std::string_view text) {
  constexpr std::string_view kLayer = "LayerElementNormal", kMapping = "MappingInformationType",
                             kPolygon = "ByPolygon", kPolygonVertex = "ByPolygonVertex";
  for (std::size_t at = text.find(kLayer); at != std::string_view::npos; at = text.find(kLayer, at + 1)) {
    // The layer's own mapping: before the next layer element, close to its start.
    const std::size_t mapping = text.find(kMapping, at);
    const std::size_t next = text.find("LayerElement", at + kLayer.size());
    if (mapping == std::string_view::npos || mapping > at + 512 ||
        (next != std::string_view::npos && next < mapping))
      continue;
    const std::size_t value = text.find("By", mapping + kMapping.size());
    if (value == std::string_view::npos || value > mapping + kMapping.size() + 16) continue;
    if (text.compare(value, kPolygon.size(), kPolygon) == 0 &&
        text.compare(value, kPolygonVertex.size(), kPolygonVertex) != 0)
      return true;
  }
  return false;
}

/// A file mapped into memory, read only; empty when it cannot be mapped. The pages are the ones the
/// importer has just read, so a large file is not held in memory a second time.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = p;
        size_ = static_cast<std::size_t>(st.st_size);
        ::madvise(p, size_, MADV_SEQUENTIAL);
      }
    }
    ::close(fd);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  std::string_view view() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

/// One way an aiMesh may have come from an FBX geometry. Assimp's converter writes one vertex per
/// polygon corner, in polygon order, and splits a geometry of several materials into one mesh per
/// material (in the order the materials first appear, each with its polygons in order). Its
/// primitive sort then takes the points and lines out of a mesh that also has faces, and gives that
/// mesh three vertices of its own per triangle, each a copy of a corner of its polygon.
struct FbxMeshSource {
  std::size_t geometry;
  std::vector<std::uint32_t> corners;  ///< the geometry's corners that become the mesh's vertices
  /// Per triangle (a polygon of k corners gives k - 2): the polygons' corner counts, their corners
  /// in `corners` one polygon after the other.
  std::vector<std::uint32_t> triangulated;
};

/// The ways the meshes of one geometry may be laid out.
std::vector<FbxMeshSource> fbxMeshSources(const FbxGeometry& g, std::size_t index) {
  const auto& pv = g.polygonVertices;
  std::vector<std::uint32_t> firstCorner, sizes;  // of each polygon
  for (std::size_t c = 0, start = 0; c < pv.size(); ++c)
    if (pv[c] < 0) {
      firstCorner.push_back(static_cast<std::uint32_t>(start));
      sizes.push_back(static_cast<std::uint32_t>(c + 1 - start));
      start = c + 1;
    }
  const auto materials = fbxPolygonMaterials(g);
  std::vector<std::int32_t> order;  // the materials in the order they first appear
  if (materials)
    for (const std::int32_t m : *materials)
      if (std::find(order.begin(), order.end(), m) == order.end()) order.push_back(m);
  const bool split = order.size() > 1;
  if (!split) order.assign(1, 0);

  std::vector<FbxMeshSource> out;
  for (const std::int32_t m : order) {
    FbxMeshSource plain{index, {}, {}}, faces{index, {}, {}};
    bool lines = false, polygons = false;
    for (std::size_t p = 0; p < sizes.size(); ++p) {
      if (split && (*materials)[p] != m) continue;
      for (std::uint32_t k = 0; k < sizes[p]; ++k) plain.corners.push_back(firstCorner[p] + k);
      (sizes[p] < 3 ? lines : polygons) = true;
      if (sizes[p] < 3) continue;
      for (std::uint32_t k = 0; k < sizes[p]; ++k) faces.corners.push_back(firstCorner[p] + k);
      faces.triangulated.push_back(sizes[p]);
    }
    if (!split)  // the corners after the last polygon's end are vertices of no face
      for (std::size_t c = sizes.empty() ? 0 : firstCorner.back() + sizes.back(); c < pv.size(); ++c)
        plain.corners.push_back(static_cast<std::uint32_t>(c));
    out.push_back(std::move(plain));
    if (lines && polygons) out.push_back(std::move(faces));
  }
  return out;
}

/// The corner of the geometry that each vertex of the mesh copies, when the mesh's vertices are the
/// control points of the source's corners (as the reader rounds them); else nullopt.
std::optional<std::vector<std::uint32_t>> fbxVertexCorners(const aiMesh& mesh, const FbxGeometry& g,
                                                           const FbxMeshSource& source) {
  if (mesh.mVertices == nullptr) return std::nullopt;
  const auto& pv = g.polygonVertices;
  const std::size_t points = g.controlPoints.size() / 3;
  auto at = [&](std::uint32_t corner, const aiVector3D& v) {
    const std::int64_t raw = pv[corner];
    const auto point = static_cast<std::size_t>(raw < 0 ? -raw - 1 : raw);
    if (point >= points) return false;
    const float* p = &g.controlPoints[3 * point];
    auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-5f * (1 + std::fabs(b)); };
    return near(v.x, p[0]) && near(v.y, p[1]) && near(v.z, p[2]);
  };
  if (source.triangulated.empty()) {
    if (source.corners.size() != mesh.mNumVertices) return std::nullopt;
    for (std::size_t k = 0; k < source.corners.size(); ++k)
      if (!at(source.corners[k], mesh.mVertices[k])) return std::nullopt;
    return source.corners;
  }
  std::uint64_t count = 0;
  for (const std::uint32_t size : source.triangulated) count += 3 * std::uint64_t(size - 2);
  if (count != mesh.mNumVertices) return std::nullopt;
  std::vector<std::uint32_t> out(mesh.mNumVertices);
  std::size_t first = 0, k = 0;
  for (const std::uint32_t size : source.triangulated) {
    for (std::uint32_t t = 0; t < 3 * (size - 2); ++t, ++k) {
      std::uint32_t j = 0;
      while (j < size && !at(source.corners[first + j], mesh.mVertices[k])) ++j;
      if (j == size) return std::nullopt;
      out[k] = source.corners[first + j];
    }
    first += size;
  }
  return out;
}

/// The geometries of an FBX file, matched to the meshes the importer made of them.
class FbxGeometryMatch {
 public:
  explicit FbxGeometryMatch(const std::vector<FbxGeometry>& geometries)
      : geometries_(geometries), sources_(geometries.size()) {
    for (std::size_t g = 0; g < geometries.size(); ++g) byName_.emplace(geometries[g].name, g);
  }

  /// The geometry a mesh came from and the geometry's corner that each of its vertices copies: the
  /// geometry of the mesh's name first; any other only when it alone fits (`ambiguous` when more
  /// than one does).
  struct Match {
    std::optional<std::vector<std::uint32_t>> corners;
    std::size_t geometry = 0;
    bool ambiguous = false;
  };
  Match match(const aiMesh& mesh) {
    Match out;
    const std::string meshName = mesh.mName.C_Str();
    const auto [first, last] = byName_.equal_range(meshName);
    for (auto it = first; it != last && !out.corners; ++it)
      for (const FbxMeshSource& source : sourcesOf(it->second))
        if ((out.corners = fbxVertexCorners(mesh, geometries_[it->second], source))) {
          out.geometry = it->second;
          break;
        }
    if (out.corners) return out;
    for (std::size_t g = 0; g < geometries_.size(); ++g) {
      if (geometries_[g].name == meshName) continue;
      for (const FbxMeshSource& source : sourcesOf(g))
        if (auto c = fbxVertexCorners(mesh, geometries_[g], source)) {
          out.ambiguous = out.ambiguous || out.corners.has_value();
          out.corners = std::move(c);
          out.geometry = g;
        }
    }
    return out;
  }

 private:
  const std::vector<FbxMeshSource>& sourcesOf(std::size_t g) {
    if (!sources_[g]) sources_[g] = fbxMeshSources(geometries_[g], g);
    return *sources_[g];
  }
  const std::vector<FbxGeometry>& geometries_;
  std::vector<std::optional<std::vector<FbxMeshSource>>> sources_;
  std::multimap<std::string, std::size_t> byName_;
};

/// Gives a mesh the normals of the corners its vertices copy; normals of zero length or not
/// numbers become their faces' own. Returns whether there were any such.
bool putCornerNormals(aiMesh& mesh, const std::vector<std::uint32_t>& corners,
                      const std::vector<Vec3>& cornerNormals, bool cut, const std::string& file) {
  const unsigned n = mesh.mNumVertices;
  mesh.mNormals = new aiVector3D[n];
  std::vector<char> bad(n, 0);
  bool anyBad = false;
  for (unsigned v = 0; v < n; ++v) {
    const Vec3& f = cornerNormals[corners[v]];
    mesh.mNormals[v] = aiVector3D(f.x, f.y, f.z);
    if (!finite(f) || !(f.x * f.x + f.y * f.y + f.z * f.z > 0)) bad[v] = 1, anyBad = true;
  }
  if (anyBad) faceNormals(mesh, bad, cut, file);
  return anyBad;
}

/// Puts the file's own normals on the meshes of an FBX scene that Assimp's reader left without
/// any: each mesh is matched to the geometry and polygons it came from by its name, its number of
/// vertices and their positions. Normals of zero length or not numbers become their faces' own. A
/// file this reading cannot take leaves the meshes as they are; a mesh that matches no geometry,
/// or more than one, does too, with a warning. Returns the meshes still without normals. `cut`:
/// the meshes' quads are still to be cut (appendMesh).
std::vector<unsigned> fbxFileNormals(std::string_view bytes, const aiScene& s,
                                     const std::vector<unsigned>& without, bool cut, const std::string& file,
                                     std::vector<std::string>& warnings) {
  if (without.empty() || bytes.find("LayerElementNormal") == std::string_view::npos) return without;
  const auto geometries = readFbxGeometries(bytes);
  if (!geometries) {
    std::string w = file;
    w.append(": the normal layers of the file cannot be read; its meshes keep the importer's normals");
    warnings.push_back(std::move(w));
    return without;
  }
  FbxGeometryMatch matcher(*geometries);
  std::vector<std::optional<std::optional<std::vector<Vec3>>>> normals(geometries->size());
  std::vector<unsigned> left;
  for (const unsigned m : without) {
    aiMesh& mesh = *s.mMeshes[m];
    const FbxGeometryMatch::Match match = matcher.match(mesh);
    std::string where = file;
    where.append(": mesh \"").append(mesh.mName.C_Str()).append("\"");
    if (!match.corners || match.ambiguous) {
      where.append(!match.corners ? " matches no geometry of the file"
                                  : " matches more than one geometry of the file");
      where.append(": it keeps the importer's normals, not the file's");
      warnings.push_back(std::move(where));
      left.push_back(m);
      continue;
    }
    const FbxGeometry& g = (*geometries)[match.geometry];
    if (!g.normals) {  // the file gives this mesh none
      left.push_back(m);
      continue;
    }
    auto& corner = normals[match.geometry];
    if (!corner) corner = fbxCornerNormals(g);
    if (!*corner) {
      where.append(": its normal layer (")
          .append(g.normals->mapping)
          .append(", ")
          .append(g.normals->reference);
      where.append(") does not fit its polygons: it keeps the importer's normals");
      warnings.push_back(std::move(where));
      left.push_back(m);
      continue;
    }
    if (putCornerNormals(mesh, *match.corners, **corner, cut, file)) {
      where.append(
          " has normals of zero length or not numbers: those vertices take their faces' own normals");
      warnings.push_back(std::move(where));
    }
  }
  return left;
}

/// Objects from `first` on that place the same meshes as an earlier one (sharesWith[i - first] >= 0)
/// take its geometry, stored once for all of them; meshes placed once stay the object's own.
void shareGeometry(Scene::Impl& impl, std::size_t first, const std::vector<std::ptrdiff_t>& sharesWith) {
  std::map<std::size_t, std::shared_ptr<const Geometry>> shared;
  for (std::size_t k = 0; k < sharesWith.size(); ++k) {
    if (sharesWith[k] < 0) continue;
    const auto owner = static_cast<std::size_t>(sharesWith[k]);
    auto& g = shared[owner];
    if (!g) {
      g = std::make_shared<const Geometry>(std::move(static_cast<Geometry&>(impl.objects[owner])));
      static_cast<Geometry&>(impl.objects[owner]) = Geometry();
      impl.objects[owner].shared = g;
    }
    impl.objects[first + k].shared = g;
  }
}

/// The longest keyframer span, in frames, that a moving 3DS camera is sampled at every frame.
constexpr double kThreeDsSampledFrames = 100000;

/// What a file's name says of how to read it.
struct FileKind {
  bool fbx = false, threeDs = false, obj = false;
};

FileKind kindOf(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return {ext == ".fbx", ext == ".3ds", ext == ".obj"};
}

/// Per mesh, the normals the scene library makes for it: 0, none (the file's own are kept); 1,
/// smooth normals from the triangles around each position; 2, those, then the normals of the
/// file's faces (a corner of a face without an area of its own keeps its smooth one). FBX meshes
/// that the reader left without normals take the file's own from its layers first.
std::vector<char> normalsToMake(const aiScene& s, const std::filesystem::path& file, FileKind kind, bool cut,
                                std::vector<std::string>& warnings) {
  auto without = [&](unsigned m) { return s.mMeshes[m] != nullptr && s.mMeshes[m]->mNormals == nullptr; };
  std::vector<char> make(s.mNumMeshes, 0);
  for (unsigned m = 0; m < s.mNumMeshes; ++m) make[m] = without(m) ? 1 : 0;
  // An OBJ face is flat unless a smoothing group takes it in. Assimp's OBJ reader skips the
  // groups' "s" lines, and gives every face corner a vertex of its own: meshes of a file without
  // normals get the normals of their faces, or smooth ones if it puts any face in a smoothing
  // group. Normals of the file are kept as they are.
  if (kind.obj && !objHasSmoothingGroups(file)) {
    for (char& m : make) m = m != 0 ? 2 : 0;
    return make;
  }
  if (!kind.fbx) return make;
  // Assimp 5.2's FBX reader drops normals mapped by polygon ("access type not implemented"),
  // those mapped by control point through an index, and those spelt "ByVertex": the meshes it
  // left without any take the file's own from its layers, before the vertices are joined.
  std::vector<unsigned> left;
  for (unsigned m = 0; m < s.mNumMeshes; ++m)
    if (without(m)) left.push_back(m);
  if (left.empty()) return make;
  const MappedFile bytes(file);
  left = fbxFileNormals(bytes.view(), s, left, cut, file.string(), warnings);
  // A mesh the file's layers could not be put on gets normals of our own: smooth ones, or
  // those of its faces where the file maps its normals by polygon.
  for (unsigned m = 0; m < s.mNumMeshes; ++m) make[m] = without(m) ? 1 : 0;
  if (!left.empty() && fbxHasPolygonNormals(bytes.view()))
    for (const unsigned m : left) make[m] = make[m] != 0 ? 2 : 0;
  return make;
}

/// FBX files say how long their unit is, in centimetres.
std::optional<double> metresPerUnit(const aiScene& s) {
  if (s.mMetaData == nullptr) return std::nullopt;
  double unitScale = 0;
  float unitScaleF = 0;
  if (s.mMetaData->Get("UnitScaleFactor", unitScale) && unitScale > 0) return unitScale / 100.0;
  if (s.mMetaData->Get("UnitScaleFactor", unitScaleF) && unitScaleF > 0) return unitScaleF / 100.0;
  return std::nullopt;
}

/// How the meshes of a scene become objects.
struct MeshConversion {
  const aiScene* scene;
  std::vector<char> makeNormals;  ///< per mesh, as normalsToMake gives them
  bool join;                      ///< vertices alike in everything become one
  bool cut;                       ///< quads are still to be cut (appendMesh)
  std::string file;
  /// Per mesh: nothing reads its vertices and faces once it is converted (one node places it, and
  /// no deformer reads it), so they go as soon as it is.
  std::vector<char> release;
  /// The process ends once the scene is handed on: the faces' index lists are left to its end.
  bool processEnds = false;
};

/// Per mesh of a scene without deformers: whether exactly one node places it.
std::vector<char> placedOnce(const aiScene& s) {
  std::vector<unsigned> uses(s.mNumMeshes, 0);
  std::vector<const aiNode*> pending = {s.mRootNode};
  while (!pending.empty()) {
    const aiNode* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    for (unsigned k = 0; node->mMeshes != nullptr && k < node->mNumMeshes; ++k)
      if (node->mMeshes[k] < s.mNumMeshes) ++uses[node->mMeshes[k]];
    if (node->mChildren != nullptr)
      pending.insert(pending.end(), node->mChildren, node->mChildren + node->mNumChildren);
  }
  std::vector<char> once(s.mNumMeshes, 0);
  for (unsigned m = 0; m < s.mNumMeshes; ++m) once[m] = uses[m] == 1 ? 1 : 0;
  return once;
}

/// Gives back the memory of a converted mesh's vertices and faces; its name stays, for the
/// channels that name it. With `leaveIndices`, the index list of each face is left to the end of
/// the process (freed one by one, millions of them cost more than reading them did).
void releaseMeshData(aiMesh& mesh, bool leaveIndices) {
  delete[] mesh.mVertices;
  delete[] mesh.mNormals;
  delete[] mesh.mTangents;
  delete[] mesh.mBitangents;
  mesh.mVertices = mesh.mNormals = mesh.mTangents = mesh.mBitangents = nullptr;
  for (auto& set : mesh.mTextureCoords) {
    delete[] set;
    set = nullptr;
  }
  for (auto& set : mesh.mColors) {
    delete[] set;
    set = nullptr;
  }
  if (leaveIndices && mesh.mFaces != nullptr)
    parallelFor(tbb::blocked_range<unsigned>(0, mesh.mNumFaces, 1 << 16),
                [&](const tbb::blocked_range<unsigned>& r) {
                  for (unsigned f = r.begin(); f != r.end(); ++f) mesh.mFaces[f].mIndices = nullptr;
                });
  delete[] mesh.mFaces;
  mesh.mFaces = nullptr;
  mesh.mNumFaces = mesh.mNumVertices = 0;
}

/// An object of the meshes a node places, each a range of its own: its vertices with their
/// normals made, then joined.
Object convertMeshes(const MeshConversion& c, const std::vector<unsigned>& meshes, ObjectSource& source) {
  Object o;
  std::vector<MeshRange> ranges;
  std::vector<VertexGroups> byPosition;
  for (const unsigned m : meshes) {
    const aiMesh* mesh = c.scene->mMeshes[m];
    source.meshes.emplace_back(mesh, static_cast<std::uint32_t>(o.positions.size()));
    ranges.push_back({static_cast<std::uint32_t>(o.positions.size()), 0, o.triangles.size(), 0});
    appendMesh(*mesh, o, c.cut, c.file);
    if (c.release[m] != 0) releaseMeshData(*c.scene->mMeshes[m], c.processEnds);
    ranges.back().endVertex = static_cast<std::uint32_t>(o.positions.size());
    ranges.back().endTriangle = o.triangles.size();
    // The grouping of the vertices by position that smoothing makes is the joining's first step.
    byPosition.emplace_back();
    if (c.makeNormals[m] != 0)
      smoothNormalsByPosition(o, ranges.back(), c.join ? &byPosition.back() : nullptr);
    if (c.makeNormals[m] == 2) planeNormals(o, ranges.back());
  }
  if (c.join) joinIdenticalVertices(o, ranges, byPosition);
  return o;
}

/// The scene's node graph and the objects made of its meshes.
struct ConvertedNodes {
  std::map<std::string, int> nodeByName;
  std::vector<ObjectSource> sources;  ///< per object from firstObject on
  /// Per object from firstObject on: the object whose geometry it shares, -1 for none.
  std::vector<std::ptrdiff_t> sharesWith;
  std::size_t firstObject = 0;
  int rootNode = 0;
};

/// The node graph, parents first, and one object per node with triangles. Nodes that place the
/// same meshes, none of them deformed, share one conversion of them: the object of the first
/// such node by its list of meshes.
ConvertedNodes convertNodes(const MeshConversion& c, Scene::Impl& impl) {
  const aiScene& s = *c.scene;
  ConvertedNodes out;
  out.firstObject = impl.objects.size();
  out.rootNode = static_cast<int>(impl.nodes.size());
  std::map<std::vector<unsigned>, std::size_t> objectOfMeshes;
  // Walked with a stack of its own: a deep hierarchy must not run the call stack out.
  std::vector<std::pair<const aiNode*, int>> pending = {{s.mRootNode, -1}};
  while (!pending.empty()) {
    const auto [node, parent] = pending.back();
    pending.pop_back();
    const int index = static_cast<int>(impl.nodes.size());
    SceneNode sn;
    sn.parent = parent;
    sn.local = toMat4(node->mTransformation);
    impl.nodes.push_back(sn);
    const std::string nodeName = node->mName.C_Str();
    out.nodeByName.emplace(nodeName, index);
    if (node->mNumMeshes > 0) {
      if (node->mMeshes == nullptr)
        throw importError(c.file + ": node \"" + nodeName + "\" names a missing mesh");
      std::vector<unsigned> meshes(node->mMeshes, node->mMeshes + node->mNumMeshes);
      bool shareable = true;
      for (const unsigned m : meshes) {
        if (m >= s.mNumMeshes || s.mMeshes[m] == nullptr)
          throw importError(c.file + ": node \"" + nodeName + "\" names a missing mesh");
        shareable = shareable && s.mMeshes[m]->mNumBones == 0 && s.mMeshes[m]->mNumAnimMeshes == 0;
      }
      ObjectSource source;
      const auto first = shareable ? objectOfMeshes.find(meshes) : objectOfMeshes.end();
      Object o = first == objectOfMeshes.end() ? convertMeshes(c, meshes, source) : Object();
      o.name = nodeName;
      if (!o.triangles.empty() || first != objectOfMeshes.end()) {
        if (shareable && first == objectOfMeshes.end()) objectOfMeshes.emplace(meshes, impl.objects.size());
        out.sharesWith.push_back(first != objectOfMeshes.end() ? static_cast<std::ptrdiff_t>(first->second)
                                                               : -1);
        o.instanceId = static_cast<std::uint32_t>(impl.objects.size() + 1);
        if (o.name.empty()) o.name = "object" + std::to_string(o.instanceId);
        impl.objects.push_back(std::move(o));
        impl.objectNode.push_back(index);
        out.sources.push_back(std::move(source));
      }
    }
    // Children in reverse, so that they come off the stack in file order.
    for (unsigned k = node->mNumChildren; node->mChildren != nullptr && k-- > 0;)
      if (node->mChildren[k] != nullptr) pending.emplace_back(node->mChildren[k], index);
  }
  return out;
}

/// Skins and morph targets, by object; none at all for a file without them.
void convertDeformers(const ConvertedNodes& nodes, bool fbx, const std::string& file, Scene::Impl& impl) {
  bool anySkin = false, anyMorph = false;
  std::vector<Skin> skins(nodes.sources.size());
  std::vector<Morph> morphs(nodes.sources.size());
  for (std::size_t i = 0; i < nodes.sources.size(); ++i) {
    const Object& o = impl.objects[nodes.firstObject + i];
    skins[i] = buildSkin(o, nodes.sources[i], nodes.nodeByName, file);
    morphs[i] = buildMorph(o, nodes.sources[i], impl.objectNode[nodes.firstObject + i], !fbx, file);
    anySkin = anySkin || !skins[i].empty();
    anyMorph = anyMorph || !morphs[i].empty();
  }
  if (!anySkin && !anyMorph) return;
  impl.skins.resize(nodes.firstObject);
  impl.morphs.resize(nodes.firstObject);
  for (std::size_t i = 0; i < nodes.sources.size(); ++i) {
    impl.skins.push_back(std::move(skins[i]));
    impl.morphs.push_back(std::move(morphs[i]));
  }
}

/// The transform tracks of one channel of an animation.
NodeAnimation transformTracks(const aiNodeAnim& ch, int node) {
  NodeAnimation na;
  na.node = node;
  for (unsigned k = 0; k < ch.mNumPositionKeys; ++k)
    na.positions.push_back({ch.mPositionKeys[k].mTime, toVec3(ch.mPositionKeys[k].mValue)});
  for (unsigned k = 0; k < ch.mNumScalingKeys; ++k)
    na.scalings.push_back({ch.mScalingKeys[k].mTime, toVec3(ch.mScalingKeys[k].mValue)});
  for (unsigned k = 0; k < ch.mNumRotationKeys; ++k) {
    const aiQuaternion& q = ch.mRotationKeys[k].mValue;
    na.rotations.push_back({ch.mRotationKeys[k].mTime, {q.x, q.y, q.z, q.w}});
  }
  return na;
}

/// Where an animation's morph weight channels go: the object each node holds, and each mesh's.
struct MorphTargets {
  std::map<int, std::size_t> objectOfNode;
  std::map<const aiMesh*, std::size_t> objectOfMesh;
};

/// The object a morph weight channel drives. The readers name the channel after the node (glTF),
/// after the node and the geometry's number ("node*0": FBX) or after the mesh.
std::optional<std::size_t> morphChannelObject(const aiScene& s, const aiMeshMorphAnim& ch,
                                              const ConvertedNodes& nodes, const MorphTargets& targets) {
  const std::string channelName = ch.mName.C_Str();
  std::vector<std::string> nodeNames = {channelName};
  if (const auto star = channelName.rfind('*');
      star != std::string::npos && star + 1 < channelName.size() &&
      std::all_of(channelName.begin() + static_cast<std::ptrdiff_t>(star) + 1, channelName.end(),
                  [](unsigned char d) { return std::isdigit(d) != 0; }))
    nodeNames.push_back(channelName.substr(0, star));
  for (const std::string& n : nodeNames)
    if (const auto it = nodes.nodeByName.find(n); it != nodes.nodeByName.end())
      if (const auto o = targets.objectOfNode.find(it->second); o != targets.objectOfNode.end())
        return o->second;
  for (unsigned m = 0; m < s.mNumMeshes; ++m)
    if (s.mMeshes[m] != nullptr && s.mMeshes[m]->mName == ch.mName)
      if (const auto o = targets.objectOfMesh.find(s.mMeshes[m]); o != targets.objectOfMesh.end())
        return o->second;
  return std::nullopt;
}

/// The weights track of a morph weight channel on the node of the object it drives; the first
/// channel for a node counts.
void addMorphChannel(const aiMeshMorphAnim& ch, std::size_t object, const Scene::Impl& impl, Animation& anim,
                     std::map<int, std::size_t>& channelOfNode) {
  const Morph& morph = impl.morphs[object];
  const int node = impl.objectNode[object];
  auto at = channelOfNode.find(node);
  if (at == channelOfNode.end()) {
    NodeAnimation na;
    na.node = node;
    at = channelOfNode.emplace(node, anim.channels.size()).first;
    anim.channels.push_back(std::move(na));
  }
  NodeAnimation& na = anim.channels[at->second];
  if (!na.weightTimes.empty()) return;
  const auto count = static_cast<std::uint32_t>(morph.positionDeltas.size());
  na.weightCount = count;
  na.weightTimes.reserve(ch.mNumKeys);
  na.weightValues.assign(static_cast<std::size_t>(ch.mNumKeys) * count, 0.0f);
  for (unsigned k = 0; k < ch.mNumKeys; ++k) {
    const aiMeshMorphKey& key = ch.mKeys[k];
    na.weightTimes.push_back(key.mTime);
    if (key.mValues == nullptr || key.mWeights == nullptr) continue;
    for (unsigned j = 0; j < key.mNumValuesAndWeights; ++j)
      if (key.mValues[j] < count && std::isfinite(key.mWeights[j]))
        na.weightValues[static_cast<std::size_t>(k) * count + key.mValues[j]] =
            static_cast<float>(key.mWeights[j]);
  }
}

/// Every animation of the file. Key times are in the animation's ticks. Assimp's readers give
/// their own rates: Collada and glTF 1000 ticks per second with times in milliseconds, FBX the
/// file's frame rate with times in its frames (1 and seconds for a file that states no rate).
/// The 3DS reader gives 0: its times are 3D Studio frames, whose rate is 30 per second. Another
/// reader's 0 leaves times in seconds.
void convertAnimations(const aiScene& s, const ConvertedNodes& nodes, bool threeDs, Scene::Impl& impl) {
  MorphTargets targets;
  for (std::size_t i = 0; i < nodes.sources.size(); ++i) {
    targets.objectOfNode.emplace(impl.objectNode[nodes.firstObject + i], nodes.firstObject + i);
    for (const auto& [mesh, base] : nodes.sources[i].meshes)
      targets.objectOfMesh.emplace(mesh, nodes.firstObject + i);
  }
  for (unsigned an = 0; an < s.mNumAnimations; ++an) {
    if (s.mAnimations[an] == nullptr) continue;
    const aiAnimation& a = *s.mAnimations[an];
    Animation anim;
    anim.name = a.mName.length > 0 ? std::string(a.mName.C_Str()) : "animation" + std::to_string(an);
    const bool rated = a.mTicksPerSecond > 0 && std::isfinite(a.mTicksPerSecond);
    anim.ticksPerSecond = rated ? a.mTicksPerSecond : threeDs ? 30.0 : 1.0;
    std::map<int, std::size_t> channelOfNode;
    for (unsigned c = 0; c < a.mNumChannels; ++c) {
      if (a.mChannels[c] == nullptr) continue;
      const auto it = nodes.nodeByName.find(a.mChannels[c]->mNodeName.C_Str());
      if (it == nodes.nodeByName.end() || channelOfNode.count(it->second) != 0) continue;
      channelOfNode.emplace(it->second, anim.channels.size());
      anim.channels.push_back(transformTracks(*a.mChannels[c], it->second));
    }
    // Morph weights go on the node that holds the mesh.
    for (unsigned c = 0; c < a.mNumMorphMeshChannels; ++c) {
      if (a.mMorphMeshChannels == nullptr || a.mMorphMeshChannels[c] == nullptr) continue;
      const aiMeshMorphAnim& ch = *a.mMorphMeshChannels[c];
      const std::optional<std::size_t> object = morphChannelObject(s, ch, nodes, targets);
      if (object && *object < impl.morphs.size() && !impl.morphs[*object].empty() && ch.mNumKeys > 0)
        addMorphChannel(ch, *object, impl, anim, channelOfNode);
    }
    impl.animations.push_back(std::move(anim));
  }
}

/// A moving 3D Studio target camera, which turns to its target as both move: a node of its own
/// under `parent` carries its place and turn, sampled at every frame of its tracks, in the
/// file's first animation. Returns the node.
int threeDsCameraNode(const ThreeDsCamera& own, int parent, const Mat4& rest, Scene::Impl& impl) {
  std::set<double> frames;
  for (const ThreeDsTrack* t : {&own.positionTrack, &own.targetTrack, &own.rollTrack})
    for (const auto& k : t->keys) frames.insert(k.first);
  const double first = *frames.begin(), last = *frames.rbegin();
  if (last - first <= kThreeDsSampledFrames)
    for (double f = std::ceil(first); f < last; f += 1) frames.insert(f);
  NodeAnimation na;
  na.node = static_cast<int>(impl.nodes.size());
  for (const double f : frames) {
    const Vec3 e = own.positionTrack.at(f, own.position);
    const double roll = own.rollTrack.keys.empty() ? own.bank : own.rollTrack.at(f, {}).x;
    const Mat4 view = threeDsView(e, own.targetTrack.at(f, own.target), roll);
    na.positions.push_back({f, e});
    na.rotations.push_back({f, quaternion(view)});
  }
  SceneNode sn;
  sn.parent = parent;
  sn.local = rest;
  impl.nodes.push_back(sn);
  if (impl.animations.empty()) {
    Animation anim;
    anim.name = "animation0";
    anim.ticksPerSecond = 30;
    impl.animations.push_back(std::move(anim));
  }
  impl.animations.front().channels.push_back(std::move(na));
  return static_cast<int>(impl.nodes.size()) - 1;
}

/// A camera of a .3ds file, placed in the space of the camera node's parent (the reader's root,
/// which turns the file's z-up world to y up) from where the file puts the camera and its target
/// (`own`, when the file's chunks name it).
FileCamera threeDsCamera(const aiCamera& c, const ThreeDsCamera* own, int cameraNode, int rootNode,
                         double yfov, double aspect, Scene::Impl& impl) {
  FileCamera fc;
  const int parent = cameraNode >= 0 ? impl.nodes[cameraNode].parent : rootNode;
  const Mat4 parentWorld = parent >= 0 ? impl.nodeWorld(parent, 0) : Mat4{};
  Vec3 eye = toVec3(c.mPosition), target = eye;
  double bank = 0;
  if (own != nullptr) {
    eye = own->position, target = own->target, bank = own->bank;
  } else {
    const Vec3 look = toVec3(c.mLookAt);
    target = {eye.x + look.x, eye.y + look.y, eye.z + look.z};
  }
  const Mat4 rest = threeDsView(eye, target, bank);
  fc.camera.cameraToWorld = parentWorld * rest;
  const bool moves = own != nullptr && (own->positionTrack.keys.size() > 1 ||
                                        own->targetTrack.keys.size() > 1 || own->rollTrack.keys.size() > 1);
  if (moves) {
    fc.node = threeDsCameraNode(*own, parent, rest, impl);
  } else if (cameraNode >= 0) {
    fc.node = cameraNode;
    fc.local = impl.nodeWorld(cameraNode, 0).inverse() * fc.camera.cameraToWorld;
  }
  fc.camera.worldToCamera = fc.camera.cameraToWorld.inverse();
  fc.camera.yfov = yfov;
  fc.camera.aspect = aspect;
  fc.camera.holdStill();
  return fc;
}

/// Every camera of the file (glTF files get theirs from the file's own numbers instead).
void convertCameras(const aiScene& s, const std::filesystem::path& file, FileKind kind,
                    const ConvertedNodes& nodes, Scene::Impl& impl) {
  std::vector<ThreeDsCamera> threeDsCameras;
  if (kind.threeDs && s.mNumCameras > 0) threeDsCameras = readThreeDsCameras(file);
  for (unsigned ci = 0; ci < s.mNumCameras; ++ci) {
    if (s.mCameras[ci] == nullptr) continue;
    const aiCamera& c = *s.mCameras[ci];
    const auto it = nodes.nodeByName.find(c.mName.C_Str());
    const int cameraNode = it != nodes.nodeByName.end() ? it->second : -1;
    const double aspect = c.mAspect > 0 ? c.mAspect : 4.0 / 3.0;
    // The FBX reader keeps the file's FieldOfView, the whole horizontal angle. The 3DS reader
    // hands on the file's lens (in millimetres) as if it were an angle in degrees; 3D Studio's
    // whole horizontal angle for a lens is 2400 / lens degrees. The other readers give half of it.
    double halfX = c.mHorizontalFOV > 0 ? c.mHorizontalFOV : 0.5;
    if (kind.fbx) halfX *= 0.5;
    if (kind.threeDs) {
      const double lens = c.mHorizontalFOV * 180.0 / kPi;
      halfX = (lens > 0 ? 2400.0 / lens : 45.0) * 0.5 * kPi / 180.0;
    }
    const double yfov = 2.0 * std::atan(std::tan(halfX) / aspect);

    FileCamera fc;
    if (kind.threeDs) {
      const ThreeDsCamera* own = nullptr;
      for (const ThreeDsCamera& t : threeDsCameras)
        if (t.name == c.mName.C_Str()) own = &t;
      fc = threeDsCamera(c, own, cameraNode, nodes.rootNode, yfov, aspect, impl);
    } else {
      const Mat4 node = cameraNode >= 0 ? impl.nodeWorld(cameraNode, 0) : Mat4{};
      const Vec3 eye = node.point(toVec3(c.mPosition));
      const Vec3 look = node.vector(toVec3(c.mLookAt));
      const Vec3 up = node.vector(toVec3(c.mUp));
      fc.camera = Camera::lookAt(eye, {eye.x + look.x, eye.y + look.y, eye.z + look.z}, up, yfov, aspect);
      fc.node = cameraNode;
      const Vec3 p = toVec3(c.mPosition), l = toVec3(c.mLookAt);
      fc.local =
          Camera::lookAt(p, {p.x + l.x, p.y + l.y, p.z + l.z}, toVec3(c.mUp), yfov, aspect).cameraToWorld;
    }
    // Assimp's mOrthographicWidth is half the width of the view; its height is that over the aspect.
    if (c.mOrthographicWidth > 0 && std::isfinite(c.mOrthographicWidth)) {
      fc.camera.orthographic = true;
      fc.camera.ymag = c.mOrthographicWidth / aspect;
    }
    if (c.mClipPlaneNear > 0) fc.camera.znear = c.mClipPlaneNear;
    if (c.mClipPlaneFar > c.mClipPlaneNear) fc.camera.zfar = c.mClipPlaneFar;
    fc.camera.source = c.mName.C_Str();
    impl.cameras.push_back(std::move(fc));
  }
}

}  // namespace

void importInProcess(const std::filesystem::path& file, Scene::Impl& impl, bool processEnds) {
  const std::string name = file.string();
  const auto t0 = std::chrono::steady_clock::now();
  const FileKind kind = kindOf(file);
  Assimp::Importer importer;
  bool cut = false;
  const aiScene* s = readWithImporter(importer, name, cut);
  if (s == nullptr || s->mRootNode == nullptr || (s->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0) {
    std::string why = importer.GetErrorString();
    if (why.empty()) why = "the file holds no complete scene";
    throw importError(name + ": cannot read scene: " + why);
  }
  MeshConversion conversion{s, normalsToMake(*s, file, kind, cut, impl.warnings), false, cut, name, {}};
  // Vertices alike in everything are joined, as the readers give one per face corner; but not in
  // files with skins or morph targets, whose vertices may differ in their weights or shapes alone.
  conversion.join = !hasDeformers(*s);
  conversion.release = conversion.join ? placedOnce(*s) : std::vector<char>(s->mNumMeshes, 0);
  conversion.processEnds = processEnds;
  if (const auto unit = metresPerUnit(*s)) impl.metresPerUnit = unit;
  const auto t1 = std::chrono::steady_clock::now();

  const ConvertedNodes nodes = convertNodes(conversion, impl);
  convertDeformers(nodes, kind.fbx, name, impl);
  convertAnimations(*s, nodes, kind.threeDs, impl);
  if (kind.fbx) impl.fileFramesPerSecond = fbxFrameRate(*s);
  if (kind.threeDs) {
    // 3D Studio files state no rate: their frames are the format's 30 per second.
    impl.fileFramesPerSecond = 30.0;
    impl.formatFrameRate = true;
  }
  convertCameras(*s, file, kind, nodes, impl);
  for (Animation& a : impl.animations) keyRange(a);
  if (impl.objects.empty()) throw importError(name + ": the scene holds no triangles");
  shareGeometry(impl, nodes.firstObject, nodes.sharesWith);
  impl.stats.readSeconds += std::chrono::duration<double>(t1 - t0).count();
  impl.stats.convertSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
}

}  // namespace quorvane::scene
