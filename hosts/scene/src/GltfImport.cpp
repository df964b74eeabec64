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
    if (components_ <= 0 || components_ > 16 || size <= 0)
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

/// What reading a primitive found that the passes after it or the user must know.
struct PartFindings {
  std::atomic<std::size_t> triangles{0};  ///< with every corner in range
  std::atomic<bool> badNormals{false};    ///< a NORMAL of zero length or not a number
};

/// Copies a primitive into its share of the object. A vertex without a normal of its own gets
/// (0, 0, 0), which flatNormals replaces with the normal of its faces.
void fillPart(const tinygltf::Model& model, const Part& part, Object& o, PartFindings& found) {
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

  std::atomic<bool> badVertex{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 14), [&](const tbb::blocked_range<std::size_t>&
                                                                            r) {
    bool vertexOk = true, normalOk = true;
    for (std::size_t v = r.begin(); v != r.end(); ++v) {
      const Vec3 p{positions.get(v, 0), positions.get(v, 1), positions.get(v, 2)};
      vertexOk &= finite(p);
      o.positions[base + v] = p;
      if (normals) {
        const Vec3 nv{normals->get(v, 0), normals->get(v, 1), normals->get(v, 2)};
        normalOk &= finite(nv) && nv.x * nv.x + nv.y * nv.y + nv.z * nv.z > 0;
        o.normals[base + v] = nv;
      } else {
        o.normals[base + v] = Vec3{0, 0, 0};
      }
      for (std::size_t s = 0; s < o.uvSets.size(); ++s)
        o.uvSets[s][base + v] = static_cast<int>(s) < part.uvSets
                                    ? Vec3{uvs[s].get(v, 0), 1.0f - uvs[s].get(v, 1), 0.0f}  // v runs upwards
                                    : Vec3{};
      if (!o.colors.empty())
        o.colors[base + v] = colors ? Vec3{colors->get(v, 0), colors->get(v, 1), colors->get(v, 2)} : Vec3{};
    }
    if (!vertexOk) badVertex = true;
    if (!normalOk) found.badNormals = true;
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
                      std::size_t kept = 0;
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
                        } else {
                          ++kept;
                        }
                        o.triangles[part.firstTriangle + t] = tri;
                      }
                      found.triangles += kept;
                    });
}

/// The object of a node with a mesh: every triangle primitive of the mesh, in order.
Object convertMesh(const tinygltf::Model& model, const std::string& file, int meshIndex,
                   PartFindings& found) {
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
  for (const Part& part : parts) fillPart(model, part, o, found);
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

Interpolation interpolationOf(const std::string& name) {
  if (name == "STEP") return Interpolation::Step;
  if (name == "CUBICSPLINE") return Interpolation::CubicSpline;
  return Interpolation::Linear;
}

/// Every animation of the file, as tracks on the scene's nodes. Key times are in milliseconds;
/// a node's transform paths that an animation does not drive hold one key with the rest value,
/// as the other importer gives them. `targets` is the number of morph targets of each scene node's
/// mesh, for its weights channels.
void readAnimations(const tinygltf::Model& model, const std::string& file, Scene::Impl& impl,
                    const std::vector<int>& nodeOf, const std::vector<std::uint32_t>& targets) {
  constexpr double kTicksPerSecond = 1000.0;
  for (std::size_t ai = 0; ai < model.animations.size(); ++ai) {
    const tinygltf::Animation& a = model.animations[ai];
    Animation anim;
    anim.name = a.name.empty() ? "animation" + std::to_string(ai) : a.name;
    anim.ticksPerSecond = kTicksPerSecond;
    const std::string where = file + ": animation \"" + anim.name + "\"";
    std::vector<int> channelOf(impl.nodes.size(), -1);
    std::vector<int> gltfNodeOf(impl.nodes.size(), -1);
    auto noteKeys = [&](const std::vector<float>& times) {
      for (const float t : times) {
        const double ticks = t * 1000.0f;
        if (!std::isfinite(ticks)) throw SceneError(where + " has a key time that is not a number");
        if (!anim.firstKeyTicks || ticks < *anim.firstKeyTicks) anim.firstKeyTicks = ticks;
        if (!anim.lastKeyTicks || ticks > *anim.lastKeyTicks) anim.lastKeyTicks = ticks;
      }
    };
    for (const tinygltf::AnimationChannel& ch : a.channels) {
      if (ch.target_node < 0 || static_cast<std::size_t>(ch.target_node) >= nodeOf.size() ||
          nodeOf[ch.target_node] < 0)
        continue;
      if (ch.sampler < 0 || static_cast<std::size_t>(ch.sampler) >= a.samplers.size())
        throw SceneError(where + " names a missing sampler");
      const bool weights = ch.target_path == "weights";
      if (ch.target_path != "translation" && ch.target_path != "rotation" && ch.target_path != "scale" &&
          !weights)
        continue;
      const int node = nodeOf[ch.target_node];
      if (weights && targets[static_cast<std::size_t>(node)] == 0) continue;  // no targets to weigh
      const tinygltf::AnimationSampler& s = a.samplers[ch.sampler];
      const std::vector<float> times = floats(model, s.input, where);
      const std::vector<float> values = floats(model, s.output, where);
      if (times.empty()) continue;
      for (std::size_t k = 1; k < times.size(); ++k)
        if (!(times[k] >= times[k - 1])) throw SceneError(where + " has key times that do not increase");
      const Interpolation mode = interpolationOf(s.interpolation);
      const bool cubic = mode == Interpolation::CubicSpline;  // in-tangent, value, out-tangent per key
      const std::size_t per = cubic ? 3 : 1;
      const std::size_t width =
          weights ? targets[static_cast<std::size_t>(node)] : (ch.target_path == "rotation" ? 4 : 3);
      if (values.size() < times.size() * per * width)
        throw SceneError(where + " has fewer values than key times");
      for (const float v : values)
        if (!std::isfinite(v)) throw SceneError(where + " has a value that is not a number");
      noteKeys(times);
      if (channelOf[node] < 0) {
        channelOf[node] = static_cast<int>(anim.channels.size());
        gltfNodeOf[node] = ch.target_node;
        anim.channels.emplace_back();
        anim.channels.back().node = node;
      }
      NodeAnimation& na = anim.channels[static_cast<std::size_t>(channelOf[node])];
      // Tangents are per second in the file, per tick here.
      const float perTick = static_cast<float>(1.0 / kTicksPerSecond);
      if (weights) {
        na.weightTimes.assign(times.size(), 0.0);
        for (std::size_t k = 0; k < times.size(); ++k) na.weightTimes[k] = times[k] * 1000.0f;
        na.weightCount = static_cast<std::uint32_t>(width);
        na.weightMode = mode;
        na.weightValues.assign(values.begin(),
                               values.begin() + static_cast<std::ptrdiff_t>(times.size() * per * width));
        if (cubic)
          for (std::size_t k = 0; k < times.size(); ++k)
            for (std::size_t j = 0; j < width; ++j) {
              na.weightValues[(k * 3) * width + j] *= perTick;
              na.weightValues[(k * 3 + 2) * width + j] *= perTick;
            }
        continue;
      }
      auto at = [&](std::size_t k, std::size_t slot) { return &values[(k * per + slot) * width]; };
      const std::size_t valueSlot = cubic ? 1 : 0;
      for (std::size_t k = 0; k < times.size(); ++k) {
        const double t = times[k] * 1000.0f;
        const float* v = at(k, valueSlot);
        if (width == 4) {
          na.rotations.push_back({t, {v[0], v[1], v[2], v[3]}});
          if (cubic) {
            const float *in = at(k, 0), *out = at(k, 2);
            na.rotationTangents.push_back(
                {{in[0] * perTick, in[1] * perTick, in[2] * perTick, in[3] * perTick},
                 {out[0] * perTick, out[1] * perTick, out[2] * perTick, out[3] * perTick}});
          }
        } else {
          auto& keys = ch.target_path == "translation" ? na.positions : na.scalings;
          keys.push_back({t, {v[0], v[1], v[2]}});
          if (cubic) {
            const float *in = at(k, 0), *out = at(k, 2);
            auto& tangents = ch.target_path == "translation" ? na.positionTangents : na.scaleTangents;
            tangents.push_back({{in[0] * perTick, in[1] * perTick, in[2] * perTick},
                                {out[0] * perTick, out[1] * perTick, out[2] * perTick}});
          }
        }
      }
      if (width == 4)
        na.rotationMode = mode;
      else if (ch.target_path == "translation")
        na.positionMode = mode;
      else
        na.scaleMode = mode;
    }
    for (NodeAnimation& na : anim.channels) {
      if (!na.movesTransform()) continue;
      const tinygltf::Node& node = model.nodes[static_cast<std::size_t>(gltfNodeOf[na.node])];
      if (node.matrix.size() == 16) continue;  // no rest parts to hold: the matrix is decomposed
      auto at = [](const std::vector<double>& v, std::size_t k, double fallback) {
        return static_cast<float>(v.size() > k ? v[k] : fallback);
      };
      if (na.positions.empty())
        na.positions.push_back(
            {0.0, {at(node.translation, 0, 0), at(node.translation, 1, 0), at(node.translation, 2, 0)}});
      if (na.rotations.empty())
        na.rotations.push_back({0.0,
                                {at(node.rotation, 0, 0), at(node.rotation, 1, 0), at(node.rotation, 2, 0),
                                 at(node.rotation, 3, 1)}});
      if (na.scalings.empty())
        na.scalings.push_back({0.0, {at(node.scale, 0, 1), at(node.scale, 1, 1), at(node.scale, 2, 1)}});
    }
    impl.animations.push_back(std::move(anim));
  }
}

/// The primitives of a mesh that convertMesh turns into triangles, each with its vertex count: the
/// runs of an object's vertices, in order.
std::vector<std::pair<const tinygltf::Primitive*, std::size_t>> primitiveVertices(
    const tinygltf::Model& model, const tinygltf::Mesh& mesh, const std::string& where) {
  std::vector<std::pair<const tinygltf::Primitive*, std::size_t>> out;
  for (const tinygltf::Primitive& prim : mesh.primitives) {
    const auto pos = prim.attributes.find("POSITION");
    if (pos == prim.attributes.end()) continue;
    const AccessorReader p(model, pos->second, where);
    std::size_t corners = p.count();
    if (prim.indices >= 0) corners = AccessorReader(model, prim.indices, where).count();
    if (triangleCount(prim.mode, corners) == 0) continue;  // points and lines have no vertices here
    out.emplace_back(&prim, p.count());
  }
  return out;
}

/// The skin of an object from its node's skin and its mesh's JOINTS_n / WEIGHTS_n sets. The weights
/// of a vertex are normalised to sum 1; a vertex without weight stays with its node.
Skin readSkin(const tinygltf::Model& model, const std::string& file, const tinygltf::Node& node,
              const std::vector<int>& nodeOf, std::size_t vertexCount) {
  const tinygltf::Skin& skin = model.skins[static_cast<std::size_t>(node.skin)];
  const std::string where = file + ": skin \"" +
                            (skin.name.empty() ? "skins[" + std::to_string(node.skin) + "]" : skin.name) +
                            "\"";
  Skin out;
  for (const int j : skin.joints) {
    if (j < 0 || static_cast<std::size_t>(j) >= nodeOf.size() || nodeOf[static_cast<std::size_t>(j)] < 0)
      throw SceneError(where + " names a joint that is not a node of the scene");
    out.joints.push_back(nodeOf[static_cast<std::size_t>(j)]);
  }
  out.bindInverse.assign(out.joints.size(), Mat4{});
  if (skin.inverseBindMatrices >= 0) {
    const AccessorReader m(model, skin.inverseBindMatrices, where);
    if (m.components() != 16 || m.count() < out.joints.size())
      throw SceneError(where + " has fewer inverse bind matrices than joints");
    for (std::size_t j = 0; j < out.joints.size(); ++j)
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {  // column-major in the file
          const float v = m.get(j, c * 4 + r);
          if (!std::isfinite(v)) throw SceneError(where + " has an inverse bind matrix that is not a number");
          out.bindInverse[j].m[r][c] = v;
        }
  }
  const tinygltf::Mesh& mesh = model.meshes[static_cast<std::size_t>(node.mesh)];
  std::vector<std::vector<Influence>> perVertex(vertexCount);
  std::size_t base = 0;
  for (const auto& [primitive, n] : primitiveVertices(model, mesh, where)) {
    const tinygltf::Primitive& prim = *primitive;
    for (int set = 0;; ++set) {
      const auto ji = prim.attributes.find("JOINTS_" + std::to_string(set));
      const auto wi = prim.attributes.find("WEIGHTS_" + std::to_string(set));
      if (ji == prim.attributes.end() || wi == prim.attributes.end()) break;
      const AccessorReader joints(model, ji->second, where), weights(model, wi->second, where);
      if (joints.count() < n || weights.count() < n || joints.components() != 4 || weights.components() != 4)
        throw SceneError(where + ": mesh has fewer joints or weights than vertices");
      for (std::size_t v = 0; v < n; ++v)
        for (int c = 0; c < 4; ++c) {
          const float w = weights.get(v, c);
          if (!(w > 0) || !std::isfinite(w)) continue;  // no weight, or not a number: no influence
          const float j = joints.get(v, c);
          if (!(j >= 0) || j >= static_cast<float>(out.joints.size()))
            throw SceneError(where + ": a vertex names joint " + std::to_string(static_cast<long long>(j)) +
                             " of a skin with " + std::to_string(out.joints.size()) + " joints");
          perVertex[base + v].push_back({static_cast<std::uint32_t>(j), w});
        }
    }
    base += n;
  }
  out.firstInfluence.resize(vertexCount + 1);
  for (std::size_t v = 0; v < vertexCount; ++v) {
    out.firstInfluence[v] = static_cast<std::uint32_t>(out.influences.size());
    double sum = 0;
    for (const Influence& i : perVertex[v]) sum += i.weight;
    if (!(sum > 0) || !std::isfinite(sum)) continue;
    for (const Influence& i : perVertex[v])
      out.influences.push_back({i.joint, static_cast<float>(i.weight / sum)});
  }
  out.firstInfluence[vertexCount] = static_cast<std::uint32_t>(out.influences.size());
  if (out.influences.empty()) return {};
  return out;
}

/// The morph targets of an object's mesh: POSITION and NORMAL differences per target, and the
/// default weights (the node's, else the mesh's).
Morph readMorph(const tinygltf::Model& model, const std::string& file, const tinygltf::Node& node,
                std::size_t vertexCount) {
  const tinygltf::Mesh& mesh = model.meshes[static_cast<std::size_t>(node.mesh)];
  const std::string where = file + ": mesh \"" +
                            (mesh.name.empty() ? "meshes[" + std::to_string(node.mesh) + "]" : mesh.name) +
                            "\"";
  std::size_t targets = 0;
  for (const tinygltf::Primitive& prim : mesh.primitives) targets = std::max(targets, prim.targets.size());
  Morph out;
  if (targets == 0) return out;
  out.positionDeltas.assign(targets, std::vector<Vec3>(vertexCount));
  out.normalDeltas.assign(targets, {});
  std::size_t base = 0;
  for (const auto& [primitive, n] : primitiveVertices(model, mesh, where)) {
    const tinygltf::Primitive& prim = *primitive;
    for (std::size_t k = 0; k < prim.targets.size(); ++k) {
      for (const char* attribute : {"POSITION", "NORMAL"}) {
        const auto it = prim.targets[k].find(attribute);
        if (it == prim.targets[k].end()) continue;
        const AccessorReader d(model, it->second, where);
        if (d.count() < n || d.components() != 3)
          throw SceneError(where + " has a morph target with fewer values than vertices");
        const bool normal = attribute[0] == 'N';
        auto& deltas = normal ? out.normalDeltas[k] : out.positionDeltas[k];
        if (deltas.empty()) deltas.assign(vertexCount, Vec3{});
        for (std::size_t v = 0; v < n; ++v) {
          const Vec3 dv{d.get(v, 0), d.get(v, 1), d.get(v, 2)};
          if (!finite(dv)) throw SceneError(where + " has a morph target value that is not a number");
          deltas[base + v] = dv;
        }
      }
    }
    base += n;
  }
  const std::vector<double>& w = !node.weights.empty() ? node.weights : mesh.weights;
  out.weights.assign(targets, 0.0f);
  for (std::size_t k = 0; k < targets && k < w.size(); ++k)
    out.weights[k] = std::isfinite(w[k]) ? static_cast<float>(w[k]) : 0.0f;
  return out;
}

}  // namespace

/// The faces' own normals for the vertices of an object whose normal is of zero length or not a
/// number (MeshPasses.cpp); a vertex shared by faces that look different ways is copied, with its
/// skin influences and morph offsets, for each of them.
void flatNormals(Object& object, const std::string& where, Skin* skin, Morph* morph);

namespace {

bool skipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
               void*) {
  return true;  // images are not rendered: never decoded
}

bool hasTargets(const tinygltf::Mesh& mesh) {
  return std::any_of(mesh.primitives.begin(), mesh.primitives.end(),
                     [](const tinygltf::Primitive& p) { return !p.targets.empty(); });
}

/// The places of a node's EXT_mesh_gpu_instancing instances, relative to the node: one matrix
/// each (translation * rotation * scale, any of them absent), or none without the extension.
std::vector<Mat4> gpuInstances(const tinygltf::Model& model, const tinygltf::Node& node,
                               const std::string& where) {
  const auto ext = node.extensions.find("EXT_mesh_gpu_instancing");
  if (ext == node.extensions.end() || !ext->second.IsObject() || !ext->second.Has("attributes")) return {};
  const tinygltf::Value& attributes = ext->second.Get("attributes");
  if (!attributes.IsObject())
    throw SceneError(where + ": EXT_mesh_gpu_instancing attributes are not an object");
  std::vector<float> values[3];
  const char* names[3] = {"TRANSLATION", "ROTATION", "SCALE"};
  const int widths[3] = {3, 4, 3};
  std::optional<std::size_t> count;
  for (int k = 0; k < 3; ++k) {
    if (!attributes.Has(names[k])) continue;
    const tinygltf::Value& index = attributes.Get(names[k]);
    if (!index.IsInt())
      throw SceneError(where + ": EXT_mesh_gpu_instancing " + names[k] + " is not an accessor");
    values[k] = floats(model, index.GetNumberAsInt(), where);
    if (values[k].size() % static_cast<std::size_t>(widths[k]) != 0 ||
        (values[k].size() / static_cast<std::size_t>(widths[k]) !=
         count.value_or(values[k].size() / widths[k])))
      throw SceneError(where + ": EXT_mesh_gpu_instancing accessors differ in their counts or types");
    count = values[k].size() / static_cast<std::size_t>(widths[k]);
  }
  std::vector<Mat4> out(count.value_or(0));
  for (std::size_t i = 0; i < out.size(); ++i) {
    Vec3 t{0, 0, 0}, sc{1, 1, 1};
    std::array<double, 4> q{0, 0, 0, 1};
    if (!values[0].empty()) t = {values[0][3 * i], values[0][3 * i + 1], values[0][3 * i + 2]};
    if (!values[1].empty())
      for (int c = 0; c < 4; ++c) q[c] = values[1][4 * i + c];
    if (!values[2].empty()) sc = {values[2][3 * i], values[2][3 * i + 1], values[2][3 * i + 2]};
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(length > 0) || !std::isfinite(length) || !finite(t) || !finite(sc))
      throw SceneError(where + ": EXT_mesh_gpu_instancing instance " + std::to_string(i) +
                       " has a transform that is not a number or a rotation of no length");
    for (double& c : q) c /= length;
    out[i] = Mat4::trs(t, q, sc);
  }
  return out;
}

}  // namespace

bool importGltf(const std::filesystem::path& file, Scene::Impl& impl, std::vector<int>* nodeOfOut) {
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
  std::vector<int> objectGltfNode;  // the glTF node of each object
  // "<file>: mesh \"name\"" of each object, for messages.
  std::vector<std::string> objectWhere;
  // One warning a mesh, however many nodes use it.
  std::vector<char> warned(model.meshes.size(), 0);
  // A mesh whose every triangle names a vertex out of range.
  std::string emptyMesh;
  // Meshes that no deformer moves are converted once for all the nodes that place them: the
  // object of each mesh's first such node (-2: the mesh is left out), and, per object, the object
  // whose geometry it shares (-1: its own).
  std::vector<int> meshObject(model.meshes.size(), -1);
  std::vector<int> sharesWith;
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
    if (node.mesh >= 0 && static_cast<std::size_t>(node.mesh) < model.meshes.size()) {
      const auto m = static_cast<std::size_t>(node.mesh);
      const tinygltf::Mesh& mesh = model.meshes[m];
      const std::string label =
          "mesh \"" + (mesh.name.empty() ? "meshes[" + std::to_string(node.mesh) + "]" : mesh.name) + "\"";
      const std::string where = name + ": " + label;
      const std::string nodeName = node.name.empty() ? "nodes[" + std::to_string(g) + "]" : node.name;
      const bool shareable = node.skin < 0 && !hasTargets(mesh);
      // EXT_mesh_gpu_instancing: the mesh stands at each instance's place under the node, not at
      // the node's own; each instance is an object, under a node of its own.
      std::vector<Mat4> places =
          shareable ? gpuInstances(model, node, name + ": node \"" + nodeName + "\"") : std::vector<Mat4>{};
      const bool instanced = !places.empty();
      if (!instanced) places.assign(1, Mat4::identity());
      for (std::size_t k = 0; k < places.size(); ++k) {
        int objectNodeIndex = index;
        if (instanced) {
          objectNodeIndex = static_cast<int>(impl.nodes.size());
          SceneNode placed;
          placed.parent = index;
          placed.local = places[k];
          impl.nodes.push_back(placed);
        }
        const std::string objectName = instanced ? nodeName + "[" + std::to_string(k) + "]" : nodeName;
        if (shareable && meshObject[m] == -2) continue;
        if (shareable && meshObject[m] >= 0) {
          // Another node's conversion of the same mesh: shared once the passes have run.
          Object o;
          o.name = objectName;
          o.instanceId = static_cast<std::uint32_t>(impl.objects.size() + 1);
          sharesWith.push_back(meshObject[m]);
          impl.objects.push_back(std::move(o));
          impl.objectNode.push_back(objectNodeIndex);
          objectGltfNode.push_back(g);
          objectWhere.push_back(where);
          continue;
        }
        PartFindings found;
        Object o = convertMesh(model, name, node.mesh, found);
        o.name = objectName;
        if (!o.triangles.empty() && found.triangles == 0) {
          if (!warned[m])
            impl.warnings.push_back(where + " is left out: every triangle names a vertex out of range");
          warned[m] = 1;
          if (emptyMesh.empty()) emptyMesh = label;
          if (shareable) meshObject[m] = -2;
        } else if (!o.triangles.empty()) {
          if (found.badNormals && !warned[m])
            impl.warnings.push_back(where +
                                    " has normals of zero length or not numbers: those vertices take their "
                                    "faces' own normals");
          warned[m] = 1;
          if (shareable) meshObject[m] = static_cast<int>(impl.objects.size());
          o.instanceId = static_cast<std::uint32_t>(impl.objects.size() + 1);
          sharesWith.push_back(-1);
          impl.objects.push_back(std::move(o));
          impl.objectNode.push_back(objectNodeIndex);
          objectGltfNode.push_back(g);
          objectWhere.push_back(where);
        } else if (shareable) {
          meshObject[m] = -2;  // no triangles: nothing for the other nodes either
        }
      }
    } else if (node.mesh >= 0) {
      throw SceneError(name + ": a node names a missing mesh");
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
  // Deformers, once every joint has its scene node.
  std::vector<std::uint32_t> targets(impl.nodes.size(), 0);
  for (std::size_t i = 0; i < impl.objects.size(); ++i) {
    const tinygltf::Node& node = model.nodes[static_cast<std::size_t>(objectGltfNode[i])];
    const std::size_t n = impl.objects[i].positions.size();
    Skin skin;
    if (node.skin >= 0) {
      if (static_cast<std::size_t>(node.skin) >= model.skins.size())
        throw SceneError(name + ": node \"" + impl.objects[i].name + "\" names a missing skin");
      skin = readSkin(model, name, node, nodeOf, n);
    }
    Morph morph = readMorph(model, name, node, n);
    if (!morph.empty()) {
      morph.weightsNode = impl.objectNode[i];
      targets[static_cast<std::size_t>(impl.objectNode[i])] =
          static_cast<std::uint32_t>(morph.positionDeltas.size());
    }
    if (skin.empty() && morph.empty()) continue;
    impl.skins.resize(impl.objects.size());
    impl.morphs.resize(impl.objects.size());
    impl.skins[i] = std::move(skin);
    impl.morphs[i] = std::move(morph);
  }
  readAnimations(model, name, impl, nodeOf, targets);
  if (nodeOfOut != nullptr) *nodeOfOut = nodeOf;

  model = tinygltf::Model();  // everything is copied: the parsed file goes before the passes run
  for (std::size_t i = 0; i < impl.objects.size(); ++i) {
    if (sharesWith[i] >= 0) continue;
    finishObject(impl.objects[i], {});
    flatNormals(impl.objects[i], objectWhere[i], i < impl.skins.size() ? &impl.skins[i] : nullptr,
                i < impl.morphs.size() ? &impl.morphs[i] : nullptr);
  }
  // A mesh that several nodes place is stored once; one placed once stays the object's own.
  std::vector<std::shared_ptr<const Geometry>> sharedOf(impl.objects.size());
  for (std::size_t i = 0; i < impl.objects.size(); ++i) {
    if (sharesWith[i] < 0) continue;
    const auto first = static_cast<std::size_t>(sharesWith[i]);
    if (!sharedOf[first]) {
      sharedOf[first] =
          std::make_shared<const Geometry>(std::move(static_cast<Geometry&>(impl.objects[first])));
      static_cast<Geometry&>(impl.objects[first]) = Geometry();
      impl.objects[first].shared = sharedOf[first];
    }
    impl.objects[i].shared = sharedOf[first];
  }
  if (impl.objects.empty()) {
    if (!emptyMesh.empty())
      throw SceneError(name + ": the scene holds no triangles: every triangle of " + emptyMesh +
                       " names a vertex out of range");
    throw SceneError(name + ": the scene holds no triangles");
  }
  impl.stats.readSeconds += std::chrono::duration<double>(t1 - t0).count();
  impl.stats.convertSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  return true;
}

}  // namespace quorvane::scene
