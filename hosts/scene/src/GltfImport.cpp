// Import of glTF 2.0 files (.gltf, .glb) through tinygltf: one object per node
// that holds a mesh, its texture-coordinate sets and vertex colours, and the
// node graph with the first animation's tracks. The accessors are read on all
// cores straight into the objects' arrays, and the parsed file is released as
// soon as they are. Node transforms, texture coordinates and key times come out
// as the other importer gives them for the same file, so a scene looks the same
// whichever read it.
#include "SceneImpl.h"

#include <assimp/types.h>  // the vector, quaternion and matrix arithmetic, in line
// tinygltf is compiled in here under a name of this library's own: other libraries in the process
// (the importer's Draco decoder among them) carry copies of it of other versions.
#define tinygltf quorvane_tinygltf
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace quorvane::scene {

namespace {

/// One accessor's elements as floats, with its layout checked against its buffer once.
class AccessorReader {
 public:
  AccessorReader(const tinygltf::Model& model, int index, const std::string& where) {
    if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size())
      throw SceneError(where + " names a missing accessor");
    const tinygltf::Accessor& a = model.accessors[index];
    count_ = a.count;
    components_ = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type));
    type_ = a.componentType;
    normalized_ = a.normalized;
    const int size = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(type_));
    if (components_ <= 0 || components_ > 4 || size <= 0)
      throw SceneError(where + " has an accessor of an unknown type");
    if (a.bufferView >= 0) {
      if (static_cast<std::size_t>(a.bufferView) >= model.bufferViews.size())
        throw SceneError(where + " names a missing buffer view");
      const tinygltf::BufferView& view = model.bufferViews[a.bufferView];
      if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size())
        throw SceneError(where + " names a missing buffer");
      const std::vector<unsigned char>& buffer = model.buffers[view.buffer].data;
      const int stride = a.ByteStride(view);
      if (stride <= 0) throw SceneError(where + " has an accessor with a bad byte stride");
      stride_ = static_cast<std::size_t>(stride);
      const std::size_t element = static_cast<std::size_t>(size) * components_;
      const std::size_t start = view.byteOffset + a.byteOffset;
      const std::size_t need = count_ == 0 ? 0 : start + (count_ - 1) * stride_ + element;
      if (view.byteOffset + view.byteLength > buffer.size() || need > view.byteOffset + view.byteLength)
        throw SceneError(where + " has an accessor that runs past the end of its buffer");
      data_ = buffer.data() + start;
    }
    if (a.sparse.isSparse) readSparse(model, a, where);
  }

  std::size_t count() const { return count_; }
  int components() const { return components_; }

  /// Component c of element i, converted as the accessor's type and normalisation say.
  float get(std::size_t i, int c) const {
    if (!sparse_.empty()) return sparse_[i * components_ + c];
    if (data_ == nullptr) return 0.0f;  // an accessor without a view holds zeros
    const unsigned char* p = data_ + i * stride_;
    switch (type_) {
      case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float v;
        std::memcpy(&v, p + 4 * c, 4);
        return v;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
        const float v = p[c];
        return normalized_ ? v / 255.0f : v;
      }
      case TINYGLTF_COMPONENT_TYPE_BYTE: {
        const float v = static_cast<signed char>(p[c]);
        return normalized_ ? std::max(v / 127.0f, -1.0f) : v;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        std::uint16_t v;
        std::memcpy(&v, p + 2 * c, 2);
        return normalized_ ? static_cast<float>(v) / 65535.0f : static_cast<float>(v);
      }
      case TINYGLTF_COMPONENT_TYPE_SHORT: {
        std::int16_t v;
        std::memcpy(&v, p + 2 * c, 2);
        return normalized_ ? std::max(static_cast<float>(v) / 32767.0f, -1.0f) : static_cast<float>(v);
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        std::uint32_t v;
        std::memcpy(&v, p + 4 * c, 4);
        return static_cast<float>(v);
      }
      default:
        return 0.0f;
    }
  }

  /// Element i of a scalar index accessor.
  std::uint32_t index(std::size_t i) const {
    if (!sparse_.empty()) return static_cast<std::uint32_t>(sparse_[i]);
    if (data_ == nullptr) return 0;
    const unsigned char* p = data_ + i * stride_;
    switch (type_) {
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return p[0];
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
      }
      default:
        return 0xFFFFFFFFu;  // no index type: out of range, and dropped
    }
  }

 private:
  /// A sparse accessor is small in practice: it is expanded once, its substitutions applied.
  void readSparse(const tinygltf::Model& model, const tinygltf::Accessor& a, const std::string& where) {
    std::vector<float> dense(count_ * components_);
    for (std::size_t i = 0; i < count_; ++i)
      for (int c = 0; c < components_; ++c) dense[i * components_ + c] = get(i, c);
    auto viewData = [&](int viewIndex, std::size_t offset, std::size_t bytes) -> const unsigned char* {
      if (viewIndex < 0 || static_cast<std::size_t>(viewIndex) >= model.bufferViews.size())
        throw SceneError(where + " has a sparse accessor that names a missing buffer view");
      const tinygltf::BufferView& v = model.bufferViews[viewIndex];
      if (v.buffer < 0 || static_cast<std::size_t>(v.buffer) >= model.buffers.size() ||
          v.byteOffset + v.byteLength > model.buffers[v.buffer].data.size() || offset + bytes > v.byteLength)
        throw SceneError(where + " has a sparse accessor that runs past the end of its buffer");
      return model.buffers[v.buffer].data.data() + v.byteOffset + offset;
    };
    const std::size_t n = a.sparse.count > 0 ? static_cast<std::size_t>(a.sparse.count) : 0;
    const int indexSize =
        tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(a.sparse.indices.componentType));
    const int valueSize = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(type_));
    if (indexSize <= 0) throw SceneError(where + " has a sparse accessor with a bad index type");
    const unsigned char* indices = viewData(
        a.sparse.indices.bufferView, static_cast<std::size_t>(a.sparse.indices.byteOffset), n * indexSize);
    const unsigned char* values =
        viewData(a.sparse.values.bufferView, static_cast<std::size_t>(a.sparse.values.byteOffset),
                 n * valueSize * components_);
    AccessorReader packed = *this;
    packed.sparse_.clear();
    packed.data_ = values;
    packed.stride_ = static_cast<std::size_t>(valueSize) * components_;
    for (std::size_t k = 0; k < n; ++k) {
      std::uint32_t at = 0;
      if (indexSize == 1) at = indices[k];
      if (indexSize == 2) {
        std::uint16_t v;
        std::memcpy(&v, indices + 2 * k, 2);
        at = v;
      }
      if (indexSize == 4) std::memcpy(&at, indices + 4 * k, 4);
      if (at >= count_) throw SceneError(where + " has a sparse accessor with an index out of range");
      for (int c = 0; c < components_; ++c) dense[at * components_ + c] = packed.get(k, c);
    }
    sparse_ = std::move(dense);
  }

  const unsigned char* data_ = nullptr;
  std::size_t count_ = 0, stride_ = 0;
  int components_ = 0, type_ = 0;
  bool normalized_ = false;
  std::vector<float> sparse_;
};

bool finite(const Vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

/// A node's transform, worked out in the same single-precision steps as the other importer:
/// translation, then rotation, then scale; a matrix as it stands.
Mat4 nodeLocal(const tinygltf::Node& node) {
  aiMatrix4x4 m;
  if (node.matrix.size() == 16) {
    const auto& v = node.matrix;  // column-major in the file
    m = aiMatrix4x4(static_cast<float>(v[0]), static_cast<float>(v[4]), static_cast<float>(v[8]),
                    static_cast<float>(v[12]), static_cast<float>(v[1]), static_cast<float>(v[5]),
                    static_cast<float>(v[9]), static_cast<float>(v[13]), static_cast<float>(v[2]),
                    static_cast<float>(v[6]), static_cast<float>(v[10]), static_cast<float>(v[14]),
                    static_cast<float>(v[3]), static_cast<float>(v[7]), static_cast<float>(v[11]),
                    static_cast<float>(v[15]));
  } else {
    if (node.translation.size() == 3) {
      aiMatrix4x4 t;
      aiMatrix4x4::Translation(
          aiVector3D(static_cast<float>(node.translation[0]), static_cast<float>(node.translation[1]),
                     static_cast<float>(node.translation[2])),
          t);
      m = m * t;
    }
    if (node.rotation.size() == 4) {
      const aiQuaternion q(static_cast<float>(node.rotation[3]), static_cast<float>(node.rotation[0]),
                           static_cast<float>(node.rotation[1]), static_cast<float>(node.rotation[2]));
      m = m * aiMatrix4x4(q.GetMatrix());
    }
    if (node.scale.size() == 3) {
      aiMatrix4x4 s;
      aiMatrix4x4::Scaling(aiVector3D(static_cast<float>(node.scale[0]), static_cast<float>(node.scale[1]),
                                      static_cast<float>(node.scale[2])),
                           s);
      m = m * s;
    }
  }
  Mat4 r;
  const float* rows[4] = {&m.a1, &m.b1, &m.c1, &m.d1};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = rows[i][j];
  return r;
}

/// One primitive's share of an object.
struct Part {
  const tinygltf::Primitive* primitive;
  std::string where;  ///< "<file>: mesh \"name\"" for messages
  std::uint32_t firstVertex;
  std::size_t vertexCount, firstTriangle, triangleCount;
  int uvSets;
  bool colors, normals;
};

/// Triangles of a primitive: its index list (or 0, 1, 2, ...) as a list, strip or fan.
std::size_t triangleCount(int mode, std::size_t n) {
  if (mode == TINYGLTF_MODE_TRIANGLES) return n / 3;
  if (mode == TINYGLTF_MODE_TRIANGLE_STRIP || mode == TINYGLTF_MODE_TRIANGLE_FAN) return n >= 3 ? n - 2 : 0;
  return 0;
}

void fillPart(const tinygltf::Model& model, const Part& part, Object& o, std::vector<MeshRange>& unlit) {
  const tinygltf::Primitive& prim = *part.primitive;
  const AccessorReader positions(model, prim.attributes.at("POSITION"), part.where);
  std::optional<AccessorReader> normals, colors;
  std::vector<AccessorReader> uvs;
  if (part.normals) normals.emplace(model, prim.attributes.at("NORMAL"), part.where);
  if (part.colors) colors.emplace(model, prim.attributes.at("COLOR_0"), part.where);
  for (int s = 0; s < part.uvSets; ++s)
    uvs.emplace_back(model, prim.attributes.at("TEXCOORD_" + std::to_string(s)), part.where);
  const std::size_t n = part.vertexCount, base = part.firstVertex;
  if (positions.components() != 3 || (normals && (normals->components() != 3 || normals->count() < n)))
    throw SceneError(part.where + " has positions or normals that are not three numbers per vertex");
  for (const auto& uv : uvs)
    if (uv.count() < n) throw SceneError(part.where + " has fewer texture coordinates than vertices");
  if (colors && (colors->count() < n || colors->components() < 3))
    throw SceneError(part.where + " has fewer colours than vertices");

  std::atomic<bool> badVertex{false}, badNormal{!part.normals};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 14), [&](const tbb::blocked_range<std::size_t>&
                                                                            r) {
    bool vertexOk = true, normalOk = true;
    for (std::size_t v = r.begin(); v != r.end(); ++v) {
      const Vec3 p{positions.get(v, 0), positions.get(v, 1), positions.get(v, 2)};
      vertexOk &= finite(p);
      o.positions[base + v] = p;
      if (normals) {
        const Vec3 nv{normals->get(v, 0), normals->get(v, 1), normals->get(v, 2)};
        normalOk &= finite(nv);
        o.normals[base + v] = nv;
      } else {
        o.normals[base + v] = Vec3{0, 0, 1};
      }
      for (std::size_t s = 0; s < o.uvSets.size(); ++s)
        o.uvSets[s][base + v] = static_cast<int>(s) < part.uvSets
                                    ? Vec3{uvs[s].get(v, 0), 1.0f - uvs[s].get(v, 1), 0.0f}  // v runs upwards
                                    : Vec3{};
      if (!o.colors.empty())
        o.colors[base + v] = colors ? Vec3{colors->get(v, 0), colors->get(v, 1), colors->get(v, 2)} : Vec3{};
    }
    if (!vertexOk) badVertex = true;
    if (!normalOk) badNormal = true;
  });
  if (badVertex) throw SceneError(part.where + " has a vertex that is not a number");

  // A corner out of range makes its triangle repeat a corner: the passes after import drop it.
  constexpr std::uint32_t kMissing = 0xFFFFFFFFu;
  std::optional<AccessorReader> indices;
  if (prim.indices >= 0) indices.emplace(model, prim.indices, part.where);
  auto corner = [&](std::size_t k) -> std::uint32_t {
    const std::uint32_t i = indices ? indices->index(k) : static_cast<std::uint32_t>(k);
    return i < n ? static_cast<std::uint32_t>(base + i) : kMissing;
  };
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, part.triangleCount, 1 << 14),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t t = r.begin(); t != r.end(); ++t) {
                        std::array<std::uint32_t, 3> tri;
                        if (prim.mode == TINYGLTF_MODE_TRIANGLE_STRIP)
                          tri = {corner(t), corner(t + 1 + t % 2), corner(t + 2 - t % 2)};
                        else if (prim.mode == TINYGLTF_MODE_TRIANGLE_FAN)
                          tri = {corner(t + 1), corner(t + 2), corner(0)};
                        else
                          tri = {corner(3 * t), corner(3 * t + 1), corner(3 * t + 2)};
                        if (tri[0] == kMissing || tri[1] == kMissing || tri[2] == kMissing) {
                          const auto b = static_cast<std::uint32_t>(base);
                          tri = {b, b, b};
                        }
                        o.triangles[part.firstTriangle + t] = tri;
                      }
                    });
  if (badNormal)
    unlit.push_back({static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(base + n),
                     part.firstTriangle, part.firstTriangle + part.triangleCount});
}

/// The object of a node with a mesh: every triangle primitive of the mesh, in order.
Object convertMesh(const tinygltf::Model& model, const std::string& file, int meshIndex,
                   std::vector<MeshRange>& unlit) {
  if (meshIndex < 0 || static_cast<std::size_t>(meshIndex) >= model.meshes.size())
    throw SceneError(file + ": a node names a missing mesh");
  const tinygltf::Mesh& mesh = model.meshes[meshIndex];
  const std::string meshName = mesh.name.empty() ? "meshes[" + std::to_string(meshIndex) + "]" : mesh.name;
  std::vector<Part> parts;
  std::size_t vertices = 0, triangles = 0;
  int sets = 0;
  bool colors = false;
  for (const tinygltf::Primitive& prim : mesh.primitives) {
    const auto pos = prim.attributes.find("POSITION");
    if (pos == prim.attributes.end()) continue;
    Part part{&prim, file + ": mesh \"" + meshName + "\"", 0, 0, 0, 0, 0, false, false};
    const AccessorReader p(model, pos->second, part.where);
    std::size_t corners = p.count();
    if (prim.indices >= 0) corners = AccessorReader(model, prim.indices, part.where).count();
    part.triangleCount = triangleCount(prim.mode, corners);
    if (part.triangleCount == 0) continue;  // points and lines are not rendered
    if (vertices + p.count() > 0xFFFFFFFEu) throw SceneError(part.where + " has too many vertices");
    part.firstVertex = static_cast<std::uint32_t>(vertices);
    part.vertexCount = p.count();
    part.firstTriangle = triangles;
    while (prim.attributes.count("TEXCOORD_" + std::to_string(part.uvSets)) != 0) ++part.uvSets;
    part.colors = prim.attributes.count("COLOR_0") != 0;
    part.normals = prim.attributes.count("NORMAL") != 0;
    vertices += part.vertexCount;
    triangles += part.triangleCount;
    sets = std::max(sets, part.uvSets);
    colors |= part.colors;
    parts.push_back(std::move(part));
  }
  Object o;
  o.positions.resize(vertices);
  o.normals.resize(vertices);
  o.uvSets.assign(static_cast<std::size_t>(sets), std::vector<Vec3>(vertices));
  if (colors) o.colors.resize(vertices);
  o.triangles.resize(triangles);
  for (const Part& part : parts) fillPart(model, part, o, unlit);
  return o;
}

/// Values of a scalar or vector accessor, as floats, `width` per key.
std::vector<float> floats(const tinygltf::Model& model, int accessor, const std::string& where) {
  const AccessorReader r(model, accessor, where);
  std::vector<float> out(r.count() * r.components());
  for (std::size_t i = 0; i < r.count(); ++i)
    for (int c = 0; c < r.components(); ++c) out[i * r.components() + c] = r.get(i, c);
  return out;
}

/// The first animation's tracks on the nodes. Key times are in milliseconds; a node's paths that
/// are not animated hold one key with its rest value, as the other importer gives them.
void readAnimation(const tinygltf::Model& model, const std::string& file, Scene::Impl& impl,
                   const std::vector<int>& nodeOf) {
  if (model.animations.empty()) return;
  const tinygltf::Animation& a = model.animations[0];
  impl.ticksPerSecond = 1000.0;
  const std::string where = file + ": animation";
  std::vector<char> animated(impl.nodes.size(), 0);
  for (const tinygltf::AnimationChannel& ch : a.channels) {
    if (ch.target_node < 0 || static_cast<std::size_t>(ch.target_node) >= nodeOf.size() ||
        nodeOf[ch.target_node] < 0)
      continue;
    if (ch.sampler < 0 || static_cast<std::size_t>(ch.sampler) >= a.samplers.size())
      throw SceneError(where + " names a missing sampler");
    const tinygltf::AnimationSampler& s = a.samplers[ch.sampler];
    const int width = ch.target_path == "rotation" ? 4 : 3;
    if (ch.target_path != "translation" && ch.target_path != "rotation" && ch.target_path != "scale")
      continue;
    const std::vector<float> times = floats(model, s.input, where);
    const std::vector<float> values = floats(model, s.output, where);
    const bool cubic = s.interpolation == "CUBICSPLINE";  // in-tangent, value, out-tangent per key
    const std::size_t per = cubic ? 3 : 1;
    if (values.size() < times.size() * per * width)
      throw SceneError(where + " has fewer values than key times");
    SceneNode& sn = impl.nodes[nodeOf[ch.target_node]];
    animated[nodeOf[ch.target_node]] = 1;
    for (std::size_t k = 0; k < times.size(); ++k) {
      const double t = times[k] * 1000.0f;
      const float* v = &values[(k * per + (cubic ? 1 : 0)) * width];
      if (width == 4)
        sn.rotations.push_back({t, {v[0], v[1], v[2], v[3]}});
      else if (ch.target_path == "translation")
        sn.positions.push_back({t, {v[0], v[1], v[2]}});
      else
        sn.scalings.push_back({t, {v[0], v[1], v[2]}});
    }
  }
  for (std::size_t g = 0; g < nodeOf.size(); ++g) {
    const int i = nodeOf[g];
    if (i < 0 || !animated[i]) continue;
    const tinygltf::Node& node = model.nodes[g];
    if (node.matrix.size() == 16) continue;  // no rest parts to hold: the matrix is decomposed
    SceneNode& sn = impl.nodes[i];
    auto at = [](const std::vector<double>& v, std::size_t k, double fallback) {
      return static_cast<float>(v.size() > k ? v[k] : fallback);
    };
    if (sn.positions.empty())
      sn.positions.push_back(
          {0.0, {at(node.translation, 0, 0), at(node.translation, 1, 0), at(node.translation, 2, 0)}});
    if (sn.rotations.empty())
      sn.rotations.push_back({0.0,
                              {at(node.rotation, 0, 0), at(node.rotation, 1, 0), at(node.rotation, 2, 0),
                               at(node.rotation, 3, 1)}});
    if (sn.scalings.empty())
      sn.scalings.push_back({0.0, {at(node.scale, 0, 1), at(node.scale, 1, 1), at(node.scale, 2, 1)}});
  }
}

bool skipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
               void*) {
  return true;  // images are not rendered: never decoded
}

}  // namespace

bool importGltf(const std::filesystem::path& file, Scene::Impl& impl) {
  const std::string name = file.string();
  const auto t0 = std::chrono::steady_clock::now();
  tinygltf::Model model;
  {
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(skipImage, nullptr);
    std::string err, warn;
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool ok = ext == ".glb" ? loader.LoadBinaryFromFile(&model, &err, &warn, name)
                                  : loader.LoadASCIIFromFile(&model, &err, &warn, name);
    if (!ok) {
      while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
      throw SceneError(name +
                       ": cannot read scene: " + (err.empty() ? "the file holds no complete scene" : err));
    }
  }
  // Compressed meshes are for the other importer, which decodes them.
  for (const std::string& e : model.extensionsUsed)
    if (e == "KHR_draco_mesh_compression" || e == "EXT_meshopt_compression") return false;
  const auto t1 = std::chrono::steady_clock::now();

  // The node graph of the scene, parents first (depth first, in the file's order), and one object
  // per node with a mesh.
  std::vector<int> roots;
  const int sceneIndex = model.defaultScene >= 0 ? model.defaultScene : 0;
  if (static_cast<std::size_t>(sceneIndex) < model.scenes.size()) {
    roots = model.scenes[sceneIndex].nodes;
  } else {
    std::vector<char> child(model.nodes.size(), 0);
    for (const auto& n : model.nodes)
      for (int c : n.children)
        if (c >= 0 && static_cast<std::size_t>(c) < child.size()) child[c] = 1;
    for (std::size_t i = 0; i < model.nodes.size(); ++i)
      if (!child[i]) roots.push_back(static_cast<int>(i));
  }
  std::vector<int> nodeOf(model.nodes.size(), -1);
  std::vector<std::vector<MeshRange>> unlit;
  // Depth first, children in their order, on a stack of our own: a deep chain of nodes costs no
  // call depth.
  auto visit = [&](int g, int parent) -> int {
    if (g < 0 || static_cast<std::size_t>(g) >= model.nodes.size())
      throw SceneError(name + ": a node names a missing child");
    if (nodeOf[g] >= 0) throw SceneError(name + ": node hierarchy has a cycle or a node with two parents");
    const tinygltf::Node& node = model.nodes[g];
    const int index = static_cast<int>(impl.nodes.size());
    nodeOf[g] = index;
    SceneNode sn;
    sn.parent = parent;
    sn.local = nodeLocal(node);
    impl.nodes.push_back(sn);
    if (node.mesh >= 0) {
      std::vector<MeshRange> ranges;
      Object o = convertMesh(model, name, node.mesh, ranges);
      o.name = node.name.empty() ? "nodes[" + std::to_string(g) + "]" : node.name;
      if (!o.triangles.empty()) {
        o.instanceId = static_cast<std::uint32_t>(impl.objects.size() + 1);
        impl.objects.push_back(std::move(o));
        impl.objectNode.push_back(index);
        unlit.push_back(std::move(ranges));
      }
    }
    return index;
  };
  std::vector<std::pair<int, int>> pending;  // (node, parent index), the next on top
  for (auto r = roots.rbegin(); r != roots.rend(); ++r) pending.emplace_back(*r, -1);
  while (!pending.empty()) {
    const auto [g, parent] = pending.back();
    pending.pop_back();
    const int index = visit(g, parent);
    const auto& children = model.nodes[g].children;
    for (auto c = children.rbegin(); c != children.rend(); ++c) pending.emplace_back(*c, index);
  }
  readAnimation(model, name, impl, nodeOf);

  model = tinygltf::Model();  // everything is copied: the parsed file goes before the passes run
  for (std::size_t i = 0; i < impl.objects.size(); ++i) finishObject(impl.objects[i], unlit[i]);
  if (impl.objects.empty()) throw SceneError(name + ": the scene holds no triangles");
  impl.stats.readSeconds += std::chrono::duration<double>(t1 - t0).count();
  impl.stats.convertSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  return true;
}

}  // namespace quorvane::scene
