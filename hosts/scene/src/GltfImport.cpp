// Import of glTF 2.0 files (.gltf, .glb) through tinygltf: one object per node
// that holds a mesh, its texture-coordinate sets and vertex colours, and the
// node graph with the first animation's tracks. The file is parsed once, for its
// meshes and its cameras alike; the accessors are read on all cores straight
// into the objects' arrays, and the parsed file is released as soon as they
// are. A node's transform is built as the cameras' is (gltfNodeLocal), in double
// precision; texture coordinates and key times come out as the other importer
// gives them for the same file, so a scene looks the same whichever read it.
#define TINYGLTF_IMPLEMENTATION
#include "GltfModel.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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

/// The accessors of a part's vertex attributes, each checked to give every vertex its value.
struct PartAttributes {
  std::optional<AccessorReader> positions, normals, colors;
  std::vector<AccessorReader> uvs;
};

PartAttributes partAttributes(const tinygltf::Model& model, const Part& part) {
  const tinygltf::Primitive& prim = *part.primitive;
  PartAttributes a;
  a.positions.emplace(model, prim.attributes.at("POSITION"), part.where);
  if (part.normals) a.normals.emplace(model, prim.attributes.at("NORMAL"), part.where);
  if (part.colors) a.colors.emplace(model, prim.attributes.at("COLOR_0"), part.where);
  for (int s = 0; s < part.uvSets; ++s)
    a.uvs.emplace_back(model, prim.attributes.at("TEXCOORD_" + std::to_string(s)), part.where);
  const std::size_t n = part.vertexCount;
  const auto& normals = a.normals;
  if (a.positions->components() != 3 || (normals && (normals->components() != 3 || normals->count() < n)))
    throw SceneError(part.where + " has positions or normals that are not three numbers per vertex");
  for (const auto& uv : a.uvs)
    if (uv.count() < n) throw SceneError(part.where + " has fewer texture coordinates than vertices");
  if (a.colors && (a.colors->count() < n || a.colors->components() < 3))
    throw SceneError(part.where + " has fewer colours than vertices");
  return a;
}

/// Copies a part's vertices into its share of the object. A vertex without a normal of its own
/// gets (0, 0, 0), which flatNormals replaces with the normal of its faces.
void fillVertices(const Part& part, const PartAttributes& a, Object& o, PartFindings& found) {
  const std::size_t n = part.vertexCount, base = part.firstVertex;
  const AccessorReader& positions = *a.positions;
  const auto& normals = a.normals;
  const auto& colors = a.colors;
  const auto& uvs = a.uvs;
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
}

/// Copies a part's triangles (a list, strip or fan) into its share of the object. A corner out of
/// range makes its triangle repeat a corner: the passes after import drop it.
void fillTriangles(const tinygltf::Model& model, const Part& part, Object& o, PartFindings& found) {
  const tinygltf::Primitive& prim = *part.primitive;
  const std::size_t n = part.vertexCount, base = part.firstVertex;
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

/// Copies a primitive into its share of the object.
void fillPart(const tinygltf::Model& model, const Part& part, Object& o, PartFindings& found) {
  const PartAttributes attributes = partAttributes(model, part);
  fillVertices(part, attributes, o, found);
  fillTriangles(model, part, o, found);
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

/// Key times are read in milliseconds.
constexpr double kTicksPerSecond = 1000.0;

/// The keys of one channel's sampler, read and checked.
struct ChannelKeys {
  std::vector<float> times, values;
  Interpolation mode = Interpolation::Linear;
  std::size_t width = 0;  ///< numbers per value
  /// A cubic spline key holds in-tangent, value and out-tangent, `width` numbers each.
  bool cubic() const { return mode == Interpolation::CubicSpline; }
  std::size_t perKey() const { return cubic() ? 3 : 1; }
};

/// The keys of a sampler whose values are `width` numbers each: times that do not decrease, and
/// a value (or three, for a cubic spline) for each, every number finite. No times: no keys.
ChannelKeys channelKeys(const tinygltf::Model& model, const tinygltf::AnimationSampler& s, std::size_t width,
                        const std::string& where) {
  ChannelKeys k;
  k.times = floats(model, s.input, where);
  k.values = floats(model, s.output, where);
  if (k.times.empty()) return k;
  for (std::size_t i = 1; i < k.times.size(); ++i)
    if (!(k.times[i] >= k.times[i - 1])) throw SceneError(where + " has key times that do not increase");
  k.mode = interpolationOf(s.interpolation);
  k.width = width;
  if (k.values.size() < k.times.size() * k.perKey() * width)
    throw SceneError(where + " has fewer values than key times");
  for (const float v : k.values)
    if (!std::isfinite(v)) throw SceneError(where + " has a value that is not a number");
  return k;
}

/// Widens the animation's first and last key to take in these key times.
void noteKeyTimes(Animation& anim, const std::vector<float>& times, const std::string& where) {
  for (const float t : times) {
    const double ticks = t * 1000.0f;
    if (!std::isfinite(ticks)) throw SceneError(where + " has a key time that is not a number");
    if (!anim.firstKeyTicks || ticks < *anim.firstKeyTicks) anim.firstKeyTicks = ticks;
    if (!anim.lastKeyTicks || ticks > *anim.lastKeyTicks) anim.lastKeyTicks = ticks;
  }
}

/// Tangents are per second in the file, per tick here.
const float kPerTick = static_cast<float>(1.0 / kTicksPerSecond);

void addWeightKeys(NodeAnimation& na, const ChannelKeys& k) {
  const std::size_t width = k.width;
  na.weightTimes.assign(k.times.size(), 0.0);
  for (std::size_t i = 0; i < k.times.size(); ++i) na.weightTimes[i] = k.times[i] * 1000.0f;
  na.weightCount = static_cast<std::uint32_t>(width);
  na.weightMode = k.mode;
  na.weightValues.assign(k.values.begin(),
                         k.values.begin() + static_cast<std::ptrdiff_t>(k.times.size() * k.perKey() * width));
  if (k.cubic())
    for (std::size_t i = 0; i < k.times.size(); ++i)
      for (std::size_t j = 0; j < width; ++j) {
        na.weightValues[(i * 3) * width + j] *= kPerTick;
        na.weightValues[(i * 3 + 2) * width + j] *= kPerTick;
      }
}

/// The keys of a translation, rotation or scale channel (`path`) on the node's tracks.
void addTransformKeys(NodeAnimation& na, const ChannelKeys& k, const std::string& path) {
  const std::size_t per = k.perKey(), width = k.width;
  const bool cubic = k.cubic();
  auto at = [&](std::size_t i, std::size_t slot) { return &k.values[(i * per + slot) * width]; };
  const std::size_t valueSlot = cubic ? 1 : 0;
  for (std::size_t i = 0; i < k.times.size(); ++i) {
    const double t = k.times[i] * 1000.0f;
    const float* v = at(i, valueSlot);
    if (width == 4) {
      na.rotations.push_back({t, {v[0], v[1], v[2], v[3]}});
      if (cubic) {
        const float *in = at(i, 0), *out = at(i, 2);
        na.rotationTangents.push_back(
            {{in[0] * kPerTick, in[1] * kPerTick, in[2] * kPerTick, in[3] * kPerTick},
             {out[0] * kPerTick, out[1] * kPerTick, out[2] * kPerTick, out[3] * kPerTick}});
      }
    } else {
      auto& keys = path == "translation" ? na.positions : na.scalings;
      keys.push_back({t, {v[0], v[1], v[2]}});
      if (cubic) {
        const float *in = at(i, 0), *out = at(i, 2);
        auto& tangents = path == "translation" ? na.positionTangents : na.scaleTangents;
        tangents.push_back({{in[0] * kPerTick, in[1] * kPerTick, in[2] * kPerTick},
                            {out[0] * kPerTick, out[1] * kPerTick, out[2] * kPerTick}});
      }
    }
  }
  if (width == 4)
    na.rotationMode = k.mode;
  else if (path == "translation")
    na.positionMode = k.mode;
  else
    na.scaleMode = k.mode;
}

/// Gives the transform paths of a driven node that no channel drives one key with the node's rest
/// value, as the other importer does. A node given by a matrix has no rest parts to hold: the
/// matrix is decomposed.
void holdRestValues(NodeAnimation& na, const tinygltf::Node& node) {
  if (!na.movesTransform() || node.matrix.size() == 16) return;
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

/// Animation `ai` of the file as tracks on the scene's nodes (see readAnimations).
Animation readAnimation(const tinygltf::Model& model, const std::string& file, std::size_t ai,
                        std::size_t sceneNodes, const std::vector<int>& nodeOf,
                        const std::vector<std::uint32_t>& targets) {
  const tinygltf::Animation& a = model.animations[ai];
  Animation anim;
  anim.name = a.name.empty() ? "animation" + std::to_string(ai) : a.name;
  anim.ticksPerSecond = kTicksPerSecond;
  const std::string where = file + ": animation \"" + anim.name + "\"";
  std::vector<int> channelOf(sceneNodes, -1);
  std::vector<int> gltfNodeOf(sceneNodes, -1);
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
    const std::size_t width =
        weights ? targets[static_cast<std::size_t>(node)] : (ch.target_path == "rotation" ? 4 : 3);
    const ChannelKeys keys = channelKeys(model, a.samplers[ch.sampler], width, where);
    if (keys.times.empty()) continue;
    noteKeyTimes(anim, keys.times, where);
    if (channelOf[node] < 0) {
      channelOf[node] = static_cast<int>(anim.channels.size());
      gltfNodeOf[node] = ch.target_node;
      anim.channels.emplace_back();
      anim.channels.back().node = node;
    }
    NodeAnimation& na = anim.channels[static_cast<std::size_t>(channelOf[node])];
    if (weights)
      addWeightKeys(na, keys);
    else
      addTransformKeys(na, keys, ch.target_path);
  }
  for (NodeAnimation& na : anim.channels)
    holdRestValues(na, model.nodes[static_cast<std::size_t>(gltfNodeOf[na.node])]);
  return anim;
}

/// Every animation of the file, as tracks on the scene's nodes. Key times are in milliseconds;
/// a node's transform paths that an animation does not drive hold one key with the rest value,
/// as the other importer gives them. `targets` is the number of morph targets of each scene node's
/// mesh, for its weights channels.
void readAnimations(const tinygltf::Model& model, const std::string& file, Scene::Impl& impl,
                    const std::vector<int>& nodeOf, const std::vector<std::uint32_t>& targets) {
  for (std::size_t ai = 0; ai < model.animations.size(); ++ai)
    impl.animations.push_back(readAnimation(model, file, ai, impl.nodes.size(), nodeOf, targets));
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

/// The inverse bind matrix of each joint of a skin (the identity when the skin gives none).
std::vector<Mat4> bindInverses(const tinygltf::Model& model, const tinygltf::Skin& skin, std::size_t joints,
                               const std::string& where) {
  std::vector<Mat4> out(joints, Mat4{});
  if (skin.inverseBindMatrices < 0) return out;
  const AccessorReader m(model, skin.inverseBindMatrices, where);
  if (m.components() != 16 || m.count() < joints)
    throw SceneError(where + " has fewer inverse bind matrices than joints");
  for (std::size_t j = 0; j < joints; ++j)
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) {  // column-major in the file
        const float v = m.get(j, c * 4 + r);
        if (!std::isfinite(v)) throw SceneError(where + " has an inverse bind matrix that is not a number");
        out[j].m[r][c] = v;
      }
  return out;
}

/// The influences of each vertex of a mesh's object as its JOINTS_n / WEIGHTS_n sets give them,
/// not yet normalised; an influence of no weight (or not a number) is left out.
std::vector<std::vector<Influence>> meshInfluences(const tinygltf::Model& model, const tinygltf::Mesh& mesh,
                                                   std::size_t joints, std::size_t vertexCount,
                                                   const std::string& where) {
  std::vector<std::vector<Influence>> perVertex(vertexCount);
  std::size_t base = 0;
  for (const auto& [primitive, n] : primitiveVertices(model, mesh, where)) {
    const tinygltf::Primitive& prim = *primitive;
    for (int set = 0;; ++set) {
      const auto ji = prim.attributes.find("JOINTS_" + std::to_string(set));
      const auto wi = prim.attributes.find("WEIGHTS_" + std::to_string(set));
      if (ji == prim.attributes.end() || wi == prim.attributes.end()) break;
      const AccessorReader jointsOf(model, ji->second, where), weights(model, wi->second, where);
      if (jointsOf.count() < n || weights.count() < n || jointsOf.components() != 4 ||
          weights.components() != 4)
        throw SceneError(where + ": mesh has fewer joints or weights than vertices");
      for (std::size_t v = 0; v < n; ++v)
        for (int c = 0; c < 4; ++c) {
          const float w = weights.get(v, c);
          if (!(w > 0) || !std::isfinite(w)) continue;  // no weight, or not a number: no influence
          const float j = jointsOf.get(v, c);
          if (!(j >= 0) || j >= static_cast<float>(joints))
            throw SceneError(where + ": a vertex names joint " + std::to_string(static_cast<long long>(j)) +
                             " of a skin with " + std::to_string(joints) + " joints");
          perVertex[base + v].push_back({static_cast<std::uint32_t>(j), w});
        }
    }
    base += n;
  }
  return perVertex;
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
  out.bindInverse = bindInverses(model, skin, out.joints.size(), where);
  const tinygltf::Mesh& mesh = model.meshes[static_cast<std::size_t>(node.mesh)];
  const std::vector<std::vector<Influence>> perVertex =
      meshInfluences(model, mesh, out.joints.size(), vertexCount, where);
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
  std::size_t targets = 0;
  for (const tinygltf::Primitive& prim : mesh.primitives) targets = std::max(targets, prim.targets.size());
  Morph out;
  if (targets == 0) return out;
  const std::string where = file + ": mesh \"" +
                            (mesh.name.empty() ? "meshes[" + std::to_string(node.mesh) + "]" : mesh.name) +
                            "\"";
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

/// The scene's nodes and objects as a depth-first walk of the file's node graph makes them, with
/// what the passes after the walk need of each object. A mesh that many nodes place costs each of
/// them a scene node and an object that names it, and no more.
class SceneBuilder {
 public:
  SceneBuilder(const tinygltf::Model& model, const std::string& name, Scene::Impl& impl)
      : nodeOf(model.nodes.size(), -1),
        meshWhere(model.meshes.size()),
        model_(model),
        name_(name),
        impl_(impl),
        warned_(model.meshes.size(), 0),
        meshObject_(model.meshes.size(), -1) {}

  /// Every node of the scene, parents first (depth first, children in their order), on a stack of
  /// our own: a deep chain of nodes costs no call depth.
  void walk(const std::vector<int>& roots) {
    // Room for a node each and an object for each node with a mesh (instances of
    // EXT_mesh_gpu_instancing aside): thousands of nodes are not moved again and again.
    const auto meshNodes = static_cast<std::size_t>(std::count_if(
        model_.nodes.begin(), model_.nodes.end(), [](const tinygltf::Node& n) { return n.mesh >= 0; }));
    impl_.nodes.reserve(impl_.nodes.size() + model_.nodes.size());
    impl_.objects.reserve(impl_.objects.size() + meshNodes);
    impl_.objectNode.reserve(impl_.objectNode.size() + meshNodes);
    std::vector<std::pair<int, int>> pending;  // (node, parent index), the next on top
    for (auto r = roots.rbegin(); r != roots.rend(); ++r) pending.emplace_back(*r, -1);
    while (!pending.empty()) {
      const auto [g, parent] = pending.back();
      pending.pop_back();
      const int index = visit(g, parent);
      const auto& children = model_.nodes[g].children;
      for (auto c = children.rbegin(); c != children.rend(); ++c) pending.emplace_back(*c, index);
    }
  }

  /// "<file>: mesh \"name\"" of the object's mesh, for messages.
  const std::string& objectWhere(std::size_t object) const {
    return meshWhere[static_cast<std::size_t>(objectMesh[object])];
  }

  std::vector<int> nodeOf;             ///< the scene node of each glTF node, -1 outside the scene
  std::vector<int> objectGltfNode;     ///< the glTF node of each object
  std::vector<int> objectMesh;         ///< the glTF mesh of each object
  std::vector<int> sharesWith;         ///< per object: the object whose geometry it shares (-1: its own)
  std::vector<std::string> meshWhere;  ///< "<file>: mesh \"name\"" of each mesh a node places
  std::string emptyMesh;               ///< a mesh whose every triangle names a vertex out of range

 private:
  /// Adds glTF node g under scene node `parent`, and the objects of its mesh; returns its scene node.
  int visit(int g, int parent) {
    if (g < 0 || static_cast<std::size_t>(g) >= model_.nodes.size())
      throw SceneError(name_ + ": a node names a missing child");
    if (nodeOf[g] >= 0) throw SceneError(name_ + ": node hierarchy has a cycle or a node with two parents");
    const tinygltf::Node& node = model_.nodes[g];
    const int index = static_cast<int>(impl_.nodes.size());
    nodeOf[g] = index;
    SceneNode sn;
    sn.parent = parent;
    sn.local = gltfNodeLocal(node);
    impl_.nodes.push_back(sn);
    if (node.mesh >= 0 && static_cast<std::size_t>(node.mesh) < model_.meshes.size())
      addMeshObjects(g, index);
    else if (node.mesh >= 0)
      throw SceneError(name_ + ": a node names a missing mesh");
    return index;
  }

  /// The label of mesh m in messages: its name, else its place in the file.
  std::string meshLabel(std::size_t m) const {
    const std::string& name = model_.meshes[m].name;
    return "mesh \"" + (name.empty() ? "meshes[" + std::to_string(m) + "]" : name) + "\"";
  }

  /// The objects of node g's mesh under its scene node `index`: one, or one per instance of
  /// EXT_mesh_gpu_instancing, which stands at the instance's place under the node, not at the
  /// node's own, under a node of its own.
  void addMeshObjects(int g, int index) {
    const tinygltf::Node& node = model_.nodes[g];
    const auto m = static_cast<std::size_t>(node.mesh);
    if (meshWhere[m].empty()) meshWhere[m] = name_ + ": " + meshLabel(m);
    const std::string nodeName = node.name.empty() ? "nodes[" + std::to_string(g) + "]" : node.name;
    // Meshes that no deformer moves are converted once for all the nodes that place them.
    const bool shareable = node.skin < 0 && !hasTargets(model_.meshes[m]);
    std::vector<Mat4> places;
    if (shareable && !node.extensions.empty())
      places = gpuInstances(model_, node, name_ + ": node \"" + nodeName + "\"");
    const bool instanced = !places.empty();
    if (!instanced) places.assign(1, Mat4::identity());
    for (std::size_t k = 0; k < places.size(); ++k) {
      int objectNode = index;
      if (instanced) {
        objectNode = static_cast<int>(impl_.nodes.size());
        SceneNode placed;
        placed.parent = index;
        placed.local = places[k];
        impl_.nodes.push_back(placed);
      }
      std::string objectName = instanced ? nodeName + "[" + std::to_string(k) + "]" : nodeName;
      if (shareable && meshObject_[m] == -2) continue;
      if (shareable && meshObject_[m] >= 0) {
        // Another node's conversion of the same mesh: shared once the passes have run.
        Object o;
        o.name = std::move(objectName);
        addObject(std::move(o), objectNode, g, meshObject_[m]);
        continue;
      }
      addConvertedObject(g, objectNode, std::move(objectName), shareable);
    }
  }

  /// A conversion of node g's mesh as an object of its own, or the warning that leaves it out.
  void addConvertedObject(int g, int objectNode, std::string objectName, bool shareable) {
    const int meshIndex = model_.nodes[g].mesh;
    const auto m = static_cast<std::size_t>(meshIndex);
    PartFindings found;
    Object o = convertMesh(model_, name_, meshIndex, found);
    o.name = std::move(objectName);
    if (o.triangles.empty()) {
      if (shareable) meshObject_[m] = -2;  // no triangles: nothing for the other nodes either
      return;
    }
    const std::string& where = meshWhere[m];
    if (found.triangles == 0) {
      if (!warned_[m])
        impl_.warnings.push_back(where + " is left out: every triangle names a vertex out of range");
      warned_[m] = 1;
      if (emptyMesh.empty()) emptyMesh = meshLabel(m);
      if (shareable) meshObject_[m] = -2;
      return;
    }
    if (found.badNormals && !warned_[m])
      impl_.warnings.push_back(where +
                               " has normals of zero length or not numbers: those vertices take their "
                               "faces' own normals");
    warned_[m] = 1;
    if (shareable) meshObject_[m] = static_cast<int>(impl_.objects.size());
    addObject(std::move(o), objectNode, g, -1);
  }

  void addObject(Object o, int objectNode, int g, int shares) {
    o.instanceId = static_cast<std::uint32_t>(impl_.objects.size() + 1);
    sharesWith.push_back(shares);
    impl_.objects.push_back(std::move(o));
    impl_.objectNode.push_back(objectNode);
    objectGltfNode.push_back(g);
    objectMesh.push_back(model_.nodes[g].mesh);
  }

  const tinygltf::Model& model_;
  const std::string& name_;
  Scene::Impl& impl_;
  std::vector<char> warned_;  ///< one warning a mesh, however many nodes use it
  /// The object of each mesh's first node that converts it (-1: none yet; -2: the mesh is left out).
  std::vector<int> meshObject_;
};

/// The skins and morph targets of the walked objects, once every joint has its scene node; and the
/// number of morph targets of each scene node's mesh, for the weights channels of animations.
std::vector<std::uint32_t> readDeformers(const tinygltf::Model& model, const std::string& name,
                                         Scene::Impl& impl, const SceneBuilder& built) {
  std::vector<std::uint32_t> targets(impl.nodes.size(), 0);
  for (std::size_t i = 0; i < impl.objects.size(); ++i) {
    if (built.sharesWith[i] >= 0) continue;  // a shared mesh has neither skin nor morph targets
    const tinygltf::Node& node = model.nodes[static_cast<std::size_t>(built.objectGltfNode[i])];
    const std::size_t n = impl.objects[i].positions.size();
    Skin skin;
    if (node.skin >= 0) {
      if (static_cast<std::size_t>(node.skin) >= model.skins.size())
        throw SceneError(name + ": node \"" + impl.objects[i].name + "\" names a missing skin");
      skin = readSkin(model, name, node, built.nodeOf, n);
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
  return targets;
}

/// The passes after import for every object of its own geometry; then a mesh that several nodes
/// place is stored once, and one placed once stays the object's own.
void finishObjects(Scene::Impl& impl, const SceneBuilder& built) {
  for (std::size_t i = 0; i < impl.objects.size(); ++i) {
    if (built.sharesWith[i] >= 0) continue;
    finishObject(impl.objects[i], {});
    flatNormals(impl.objects[i], built.objectWhere(i), i < impl.skins.size() ? &impl.skins[i] : nullptr,
                i < impl.morphs.size() ? &impl.morphs[i] : nullptr);
  }
  std::vector<std::shared_ptr<const Geometry>> sharedOf(impl.objects.size());
  for (std::size_t i = 0; i < impl.objects.size(); ++i) {
    if (built.sharesWith[i] < 0) continue;
    const auto first = static_cast<std::size_t>(built.sharesWith[i]);
    if (!sharedOf[first]) {
      sharedOf[first] =
          std::make_shared<const Geometry>(std::move(static_cast<Geometry&>(impl.objects[first])));
      static_cast<Geometry&>(impl.objects[first]) = Geometry();
      impl.objects[first].shared = sharedOf[first];
    }
    impl.objects[i].shared = sharedOf[first];
  }
}

}  // namespace

tinygltf::Model readGltfModel(const std::filesystem::path& file) {
  const std::string name = file.string();
  checkGltfContainer(file);
  tinygltf::Model model;
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(skipImage, nullptr);
  std::string err, warn;
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  bool ok = ext == ".glb" ? loader.LoadBinaryFromFile(&model, &err, &warn, name)
                          : loader.LoadASCIIFromFile(&model, &err, &warn, name);
  // Compressed meshes, which tinygltf may refuse, are for the other importer: the cameras are read
  // from the rest of the file.
  if (!ok) {
    if (const std::optional<std::string> rest = gltfNodesAndCameras(file)) {
      model = tinygltf::Model();
      std::string restErr;
      ok = loader.LoadASCIIFromString(&model, &restErr, &warn, rest->data(),
                                      static_cast<unsigned>(rest->size()), "");
    }
  }
  if (!ok) {
    explainRefusedGltf(file);
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    throw SceneError(name +
                     ": cannot read scene: " + (err.empty() ? "the file holds no complete scene" : err));
  }
  checkGltfNodes(model, name);
  return model;
}

bool importGltf(const std::filesystem::path& file, Scene::Impl& impl, std::vector<GltfCamera>& cameras,
                std::vector<int>* nodeOfOut) {
  const std::string name = file.string();
  const auto t0 = std::chrono::steady_clock::now();
  tinygltf::Model model = readGltfModel(file);
  cameras = gltfCameras(model);
  const auto t1 = std::chrono::steady_clock::now();
  impl.stats.readSeconds += std::chrono::duration<double>(t1 - t0).count();
  // Compressed meshes are for the other importer, which decodes them.
  for (const std::string& e : model.extensionsUsed)
    if (e == "KHR_draco_mesh_compression" || e == "EXT_meshopt_compression") return false;

  SceneBuilder built(model, name, impl);
  built.walk(gltfSceneRoots(model));
  const std::vector<std::uint32_t> targets = readDeformers(model, name, impl, built);
  readAnimations(model, name, impl, built.nodeOf, targets);
  if (nodeOfOut != nullptr) *nodeOfOut = std::move(built.nodeOf);

  model = tinygltf::Model();  // everything is copied: the parsed file goes before the passes run
  finishObjects(impl, built);
  if (impl.objects.empty()) {
    if (!built.emptyMesh.empty())
      throw SceneError(name + ": the scene holds no triangles: every triangle of " + built.emptyMesh +
                       " names a vertex out of range");
    throw SceneError(name + ": the scene holds no triangles");
  }
  impl.stats.convertSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  return true;
}

}  // namespace quorvane::scene
