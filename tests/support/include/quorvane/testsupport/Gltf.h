// A small glTF 2.0 writer for tests and example scenes: triangle meshes with
// several UV sets, skin weights and morph targets; a node hierarchy placed by
// translation/rotation/scale or by a matrix; skins; animations of any node path
// with any interpolation; perspective and orthographic cameras. Written as .gltf
// (buffer embedded as base64) or .glb. Also simple mesh generators and an OBJ writer.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace quorvane::testsupport {

using Float2 = std::array<float, 2>;
using Float3 = std::array<float, 3>;
using Float4 = std::array<float, 4>;
using Matrix4 = std::array<float, 16>;  ///< column-major, as glTF stores matrices

/// glTF accessor component types.
inline constexpr int kUnsignedByte = 5121;
inline constexpr int kUnsignedShort = 5123;
inline constexpr int kFloat = 5126;

/// Per-vertex displacements of one morph target.
struct MorphTarget {
  std::vector<Float3> positions;  ///< empty: the target moves no position
  std::vector<Float3> normals;    ///< empty: the target has no NORMAL
};

struct Mesh {
  std::string name;
  std::vector<Float3> positions;
  std::vector<Float3> normals;              ///< empty: the file has none
  std::vector<std::vector<Float2>> uvSets;  ///< TEXCOORD_0, TEXCOORD_1, ...
  std::vector<std::uint32_t> indices;       ///< three per triangle, counter-clockwise is the front

  /// Skin influences: JOINTS_0/WEIGHTS_0 and JOINTS_1/WEIGHTS_1, each written when not empty.
  /// Joints index the node's skin's joint list.
  std::vector<std::array<std::uint16_t, 4>> joints0, joints1;
  std::vector<Float4> weights0, weights1;
  /// How the file stores them: joints as kUnsignedShort or kUnsignedByte; weights as kFloat, or
  /// normalized kUnsignedByte or kUnsignedShort (rounded so that each vertex's sum stays exact).
  int jointComponentType = kUnsignedShort;
  int weightComponentType = kFloat;

  std::vector<MorphTarget> targets;
  std::vector<float> weights;  ///< the mesh's default morph weights; empty: not written
};

struct Node {
  Node() = default;
  Node(std::string nodeName, int meshIndex = -1) : name(std::move(nodeName)), mesh(meshIndex) {}

  std::string name;
  int mesh = -1;
  int camera = -1;
  int skin = -1;
  Float3 translation{0, 0, 0};
  std::array<float, 4> rotation{0, 0, 0, 1};  ///< quaternion x, y, z, w
  Float3 scale{1, 1, 1};
  /// When set, written as "matrix" in place of translation, rotation and scale.
  std::optional<Matrix4> matrix;
  std::vector<float> weights;  ///< morph weights of the node's mesh; empty: not written
  std::vector<int> children;
  /// EXT_mesh_gpu_instancing: the mesh placed at each of these (relative to the node); each list
  /// empty or one entry per instance. All empty: no extension.
  std::vector<Float3> instanceTranslations;
  std::vector<std::array<float, 4>> instanceRotations;
  std::vector<Float3> instanceScales;
};

struct Skin {
  std::string name;
  std::vector<int> joints;  ///< node indices
  /// One per joint, column-major; empty: no accessor (every one is the identity).
  std::vector<Matrix4> inverseBindMatrices;
  int skeleton = -1;  ///< the common root node; -1: not written
};

struct PerspectiveCamera {
  float yfov = 0.8f;  ///< radians
  float aspectRatio = 1.5f;
  float znear = 0.01f;
  float zfar = 1000.0f;
};

struct OrthographicCamera {
  float xmag = 1.0f;  ///< half the width of the view
  float ymag = 1.0f;  ///< half the height of the view
  float znear = 0.01f;
  float zfar = 1000.0f;
};

class GltfWriter {
 public:
  int addMesh(Mesh mesh) {
    meshes_.push_back(std::move(mesh));
    return static_cast<int>(meshes_.size()) - 1;
  }
  /// Cameras of both kinds share one list: the index is the camera's place in it.
  int addCamera(const PerspectiveCamera& camera) {
    cameras_.emplace_back(camera);
    return static_cast<int>(cameras_.size()) - 1;
  }
  int addOrthographicCamera(const OrthographicCamera& camera) {
    cameras_.emplace_back(camera);
    return static_cast<int>(cameras_.size()) - 1;
  }
  int addSkin(Skin skin) {
    skins_.push_back(std::move(skin));
    return static_cast<int>(skins_.size()) - 1;
  }
  /// Adds a node under `parent`, or as a root of the scene when parent is -1.
  int addNode(Node node, int parent = -1) {
    nodes_.push_back(std::move(node));
    const int index = static_cast<int>(nodes_.size()) - 1;
    if (parent < 0)
      roots_.push_back(index);
    else
      nodes_.at(parent).children.push_back(index);
    return index;
  }

  /// Starts an animation; returns its index for animate().
  int addAnimation(std::string name) {
    animations_.push_back({std::move(name), {}});
    return static_cast<int>(animations_.size()) - 1;
  }
  /// A channel of animation `animation` on one path of a node: "translation", "rotation", "scale"
  /// or "weights". Times in seconds, strictly increasing. Values flat: 3 floats a key for
  /// translation and scale, 4 (x, y, z, w) for rotation, one per morph target for weights; with
  /// "CUBICSPLINE" each key holds in-tangent, value, out-tangent in that order. Animation 0 is
  /// created, named "motion", when there is none yet.
  void animate(int node, std::string path, std::vector<float> times, std::vector<float> values,
               std::string interpolation = "LINEAR", int animation = 0) {
    const int width = path == "translation" || path == "scale" ? 3
                      : path == "rotation"                     ? 4
                      : path == "weights"                      ? 0
                                                               : -1;
    if (width < 0) throw std::invalid_argument("unknown animation path \"" + path + "\"");
    if (interpolation != "LINEAR" && interpolation != "STEP" && interpolation != "CUBICSPLINE")
      throw std::invalid_argument("unknown interpolation \"" + interpolation + "\"");
    if (times.empty()) throw std::invalid_argument("an animation channel needs at least one key");
    for (std::size_t k = 1; k < times.size(); ++k)
      if (!(times[k] > times[k - 1])) throw std::invalid_argument("animation times must increase");
    const std::size_t perKey = interpolation == "CUBICSPLINE" ? 3 : 1;
    const std::size_t slots = times.size() * perKey;
    if (values.empty() || values.size() % slots != 0 || (width > 0 && values.size() != slots * width))
      throw std::invalid_argument("animation channel of \"" + path + "\": " + std::to_string(values.size()) +
                                  " values do not fit " + std::to_string(times.size()) + " keys");
    channelsOf(animation).push_back({node, std::move(path), std::move(interpolation), std::move(times),
                                     std::move(values), width > 0 ? width : 1});
  }
  /// A linear translation track of a node in animation 0 (created as "motion" when there is none
  /// yet): times in seconds.
  void animateTranslation(int node, std::vector<float> times, std::vector<Float3> values) {
    std::vector<float> flat;
    flat.reserve(values.size() * 3);
    for (const Float3& v : values) flat.insert(flat.end(), v.begin(), v.end());
    channelsOf(0).push_back({node, "translation", "LINEAR", std::move(times), std::move(flat), 3});
  }

  nlohmann::json document(std::vector<std::uint8_t>& bin) const {
    using nlohmann::json;
    bin.clear();
    json doc;
    doc["asset"] = {{"version", "2.0"}, {"generator", "quorvane tests"}};
    json accessors = json::array(), views = json::array();
    auto addView = [&](const void* data, std::size_t bytes, int target) {
      while (bin.size() % 4 != 0) bin.push_back(0);
      const std::size_t offset = bin.size();
      bin.resize(offset + bytes);
      if (bytes > 0) std::memcpy(bin.data() + offset, data, bytes);
      json v = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", bytes}};
      if (target != 0) v["target"] = target;
      views.push_back(v);
      return static_cast<int>(views.size()) - 1;
    };
    auto addAccessor = [&](json a) {
      accessors.push_back(std::move(a));
      return static_cast<int>(accessors.size()) - 1;
    };
    auto addFloats = [&](const float* data, std::size_t count, int comps, const char* type, bool minmax,
                         int target) {
      const int view = addView(data, count * comps * sizeof(float), target);
      json a = {{"bufferView", view}, {"componentType", kFloat}, {"count", count}, {"type", type}};
      if (minmax && count > 0) {
        json lo = json::array(), hi = json::array();
        for (int c = 0; c < comps; ++c) {
          float l = data[c], h = data[c];
          for (std::size_t i = 0; i < count; ++i)
            l = std::fmin(l, data[i * comps + c]), h = std::fmax(h, data[i * comps + c]);
          lo.push_back(l), hi.push_back(h);
        }
        a["min"] = lo, a["max"] = hi;
      }
      return addAccessor(std::move(a));
    };
    auto addVec3 = [&](const std::vector<Float3>& v, bool minmax) {
      return addFloats(v.data()->data(), v.size(), 3, "VEC3", minmax, 34962);
    };
    auto addJoints = [&](const Mesh& m, const std::vector<std::array<std::uint16_t, 4>>& joints) {
      int view = 0;
      if (m.jointComponentType == kUnsignedShort) {
        view = addView(joints.data(), joints.size() * 8, 34962);
      } else if (m.jointComponentType == kUnsignedByte) {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(joints.size() * 4);
        for (const auto& j : joints)
          for (const std::uint16_t v : j) {
            if (v > 255) throw std::invalid_argument("mesh \"" + m.name + "\": joint index beyond a byte");
            bytes.push_back(static_cast<std::uint8_t>(v));
          }
        view = addView(bytes.data(), bytes.size(), 34962);
      } else {
        throw std::invalid_argument("mesh \"" + m.name + "\": joints are unsigned bytes or shorts");
      }
      return addAccessor({{"bufferView", view},
                          {"componentType", m.jointComponentType},
                          {"count", joints.size()},
                          {"type", "VEC4"}});
    };
    auto addWeights = [&](const Mesh& m, const std::vector<Float4>& weights) {
      if (m.weightComponentType == kFloat)
        return addFloats(weights.data()->data(), weights.size(), 4, "VEC4", false, 34962);
      if (m.weightComponentType != kUnsignedByte && m.weightComponentType != kUnsignedShort)
        throw std::invalid_argument("mesh \"" + m.name +
                                    "\": weights are floats, or normalized bytes or shorts");
      const bool bytes = m.weightComponentType == kUnsignedByte;
      const long full = bytes ? 255 : 65535;
      std::vector<std::uint16_t> q;  // quantised weights, later narrowed for bytes
      q.reserve(weights.size() * 4);
      for (const Float4& w : weights) {
        // Each weight rounded, and the rounding error of the sum given to the largest one, so
        // that weights summing to 1 still sum to exactly `full`.
        std::array<long, 4> k{};
        long sum = 0;
        float total = 0;
        for (int c = 0; c < 4; ++c) {
          k[c] = std::lround(std::clamp(w[c], 0.0f, 1.0f) * full);
          sum += k[c];
          total += std::clamp(w[c], 0.0f, 1.0f);
        }
        const int big = static_cast<int>(std::max_element(k.begin(), k.end()) - k.begin());
        k[big] = std::clamp(k[big] + std::lround(total * full) - sum, 0L, full);
        for (int c = 0; c < 4; ++c) q.push_back(static_cast<std::uint16_t>(k[c]));
      }
      int view = 0;
      if (bytes) {
        const std::vector<std::uint8_t> narrow(q.begin(), q.end());
        view = addView(narrow.data(), narrow.size(), 34962);
      } else {
        view = addView(q.data(), q.size() * 2, 34962);
      }
      return addAccessor({{"bufferView", view},
                          {"componentType", m.weightComponentType},
                          {"normalized", true},
                          {"count", weights.size()},
                          {"type", "VEC4"}});
    };

    json meshes = json::array();
    for (const Mesh& m : meshes_) {
      json attributes;
      attributes["POSITION"] = addVec3(m.positions, true);
      if (!m.normals.empty()) attributes["NORMAL"] = addVec3(m.normals, false);
      for (std::size_t s = 0; s < m.uvSets.size(); ++s)
        attributes["TEXCOORD_" + std::to_string(s)] =
            addFloats(m.uvSets[s].data()->data(), m.uvSets[s].size(), 2, "VEC2", false, 34962);
      if (!m.joints0.empty()) attributes["JOINTS_0"] = addJoints(m, m.joints0);
      if (!m.weights0.empty()) attributes["WEIGHTS_0"] = addWeights(m, m.weights0);
      if (!m.joints1.empty()) attributes["JOINTS_1"] = addJoints(m, m.joints1);
      if (!m.weights1.empty()) attributes["WEIGHTS_1"] = addWeights(m, m.weights1);
      const int iv = addView(m.indices.data(), m.indices.size() * 4, 34963);
      const int ia = addAccessor(
          {{"bufferView", iv}, {"componentType", 5125}, {"count", m.indices.size()}, {"type", "SCALAR"}});
      json primitive = {{"attributes", attributes}, {"indices", ia}, {"mode", 4}};
      if (!m.targets.empty()) {
        json targets = json::array();
        for (const MorphTarget& t : m.targets) {
          json target = json::object();
          if (!t.positions.empty()) target["POSITION"] = addVec3(t.positions, true);
          if (!t.normals.empty()) target["NORMAL"] = addVec3(t.normals, false);
          targets.push_back(target);
        }
        primitive["targets"] = targets;
      }
      json mesh = {{"primitives", json::array({primitive})}};
      if (!m.name.empty()) mesh["name"] = m.name;
      if (!m.weights.empty()) mesh["weights"] = m.weights;
      meshes.push_back(mesh);
    }

    json skins = json::array();
    for (const Skin& s : skins_) {
      json j = {{"joints", s.joints}};
      if (!s.name.empty()) j["name"] = s.name;
      if (s.skeleton >= 0) j["skeleton"] = s.skeleton;
      if (!s.inverseBindMatrices.empty())
        j["inverseBindMatrices"] = addFloats(s.inverseBindMatrices.data()->data(),
                                             s.inverseBindMatrices.size(), 16, "MAT4", false, 0);
      skins.push_back(j);
    }

    json nodes = json::array();
    bool gpuInstancing = false;
    for (const Node& n : nodes_) {
      json j;
      if (n.matrix)
        j["matrix"] = *n.matrix;
      else
        j = {{"translation", n.translation}, {"rotation", n.rotation}, {"scale", n.scale}};
      if (!n.name.empty()) j["name"] = n.name;
      if (n.mesh >= 0) j["mesh"] = n.mesh;
      if (n.camera >= 0) j["camera"] = n.camera;
      if (n.skin >= 0) j["skin"] = n.skin;
      if (!n.weights.empty()) j["weights"] = n.weights;
      if (!n.children.empty()) j["children"] = n.children;
      json instances = json::object();
      if (!n.instanceTranslations.empty())
        instances["TRANSLATION"] = addFloats(n.instanceTranslations.data()->data(),
                                             n.instanceTranslations.size(), 3, "VEC3", false, 0);
      if (!n.instanceRotations.empty())
        instances["ROTATION"] =
            addFloats(n.instanceRotations.data()->data(), n.instanceRotations.size(), 4, "VEC4", false, 0);
      if (!n.instanceScales.empty())
        instances["SCALE"] =
            addFloats(n.instanceScales.data()->data(), n.instanceScales.size(), 3, "VEC3", false, 0);
      if (!instances.empty()) {
        j["extensions"] = {{"EXT_mesh_gpu_instancing", {{"attributes", instances}}}};
        gpuInstancing = true;
      }
      nodes.push_back(j);
    }

    json cameras = json::array();
    for (const auto& camera : cameras_) {
      if (const auto* c = std::get_if<PerspectiveCamera>(&camera))
        cameras.push_back(
            {{"type", "perspective"},
             {"perspective",
              {{"yfov", c->yfov}, {"aspectRatio", c->aspectRatio}, {"znear", c->znear}, {"zfar", c->zfar}}}});
      else if (const auto* o = std::get_if<OrthographicCamera>(&camera))
        cameras.push_back({{"type", "orthographic"},
                           {"orthographic",
                            {{"xmag", o->xmag}, {"ymag", o->ymag}, {"znear", o->znear}, {"zfar", o->zfar}}}});
    }

    json animations = json::array();
    for (const Animation& a : animations_) {
      if (a.channels.empty()) throw std::logic_error("animation \"" + a.name + "\" has no channels");
      json samplers = json::array(), channels = json::array();
      for (const Channel& c : a.channels) {
        if (c.path != "weights" && c.node >= 0 && c.node < static_cast<int>(nodes_.size()) &&
            nodes_[c.node].matrix)
          throw std::logic_error("node " + std::to_string(c.node) + " is placed by a matrix: its " + c.path +
                                 " cannot be animated");
        const int in = addFloats(c.times.data(), c.times.size(), 1, "SCALAR", true, 0);
        const char* type = c.width == 4 ? "VEC4" : c.width == 3 ? "VEC3" : "SCALAR";
        const int out = addFloats(c.values.data(), c.values.size() / c.width, c.width, type, false, 0);
        samplers.push_back({{"input", in}, {"output", out}, {"interpolation", c.interpolation}});
        channels.push_back(
            {{"sampler", samplers.size() - 1}, {"target", {{"node", c.node}, {"path", c.path}}}});
      }
      json j = {{"samplers", samplers}, {"channels", channels}};
      if (!a.name.empty()) j["name"] = a.name;
      animations.push_back(j);
    }

    doc["scene"] = 0;
    doc["scenes"] = json::array({{{"nodes", roots_}}});
    doc["nodes"] = nodes;
    if (gpuInstancing) doc["extensionsUsed"] = json::array({"EXT_mesh_gpu_instancing"});
    if (!meshes.empty()) doc["meshes"] = meshes;
    if (!skins.empty()) doc["skins"] = skins;
    if (!cameras.empty()) doc["cameras"] = cameras;
    if (!animations.empty()) doc["animations"] = animations;
    doc["accessors"] = accessors;
    doc["bufferViews"] = views;
    while (bin.size() % 4 != 0) bin.push_back(0);
    doc["buffers"] = json::array({{{"byteLength", bin.size()}}});
    return doc;
  }
  /// .gltf with the buffer embedded as a data URI.
  void writeGltf(const std::filesystem::path& file) const {
    std::vector<std::uint8_t> bin;
    nlohmann::json doc = document(bin);
    doc["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64(bin);
    std::ofstream out(file, std::ios::binary);
    out << doc.dump(1);
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }

  /// .glb: header, JSON chunk, BIN chunk.
  void writeGlb(const std::filesystem::path& file) const {
    std::vector<std::uint8_t> bin;
    std::string json = document(bin).dump();
    while (json.size() % 4 != 0) json.push_back(' ');
    const std::uint32_t total = static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size());
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](std::uint32_t v) {
      const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                         static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
      out.write(b, 4);
    };
    out.write("glTF", 4);
    u32(2);
    u32(total);
    u32(static_cast<std::uint32_t>(json.size()));
    u32(0x4E4F534Au);  // JSON
    out.write(json.data(), static_cast<std::streamsize>(json.size()));
    u32(static_cast<std::uint32_t>(bin.size()));
    u32(0x004E4942u);  // BIN
    out.write(reinterpret_cast<const char*>(bin.data()), static_cast<std::streamsize>(bin.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }

  static std::string base64(const std::vector<std::uint8_t>& data) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
      const std::uint32_t v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
      s += t[v >> 18 & 63], s += t[v >> 12 & 63], s += t[v >> 6 & 63], s += t[v & 63];
    }
    if (i + 1 == data.size()) {
      const std::uint32_t v = data[i] << 16;
      s += t[v >> 18 & 63], s += t[v >> 12 & 63], s += "==";
    } else if (i + 2 == data.size()) {
      const std::uint32_t v = data[i] << 16 | data[i + 1] << 8;
      s += t[v >> 18 & 63], s += t[v >> 12 & 63], s += t[v >> 6 & 63], s += '=';
    }
    return s;
  }

 private:
  struct Channel {
    int node;
    std::string path, interpolation;
    std::vector<float> times, values;
    int width;  ///< floats an output element holds: 3, 4, or 1 for weights
  };
  struct Animation {
    std::string name;
    std::vector<Channel> channels;
  };
  std::vector<Channel>& channelsOf(int animation) {
    if (animation == 0 && animations_.empty()) addAnimation("motion");
    if (animation < 0 || animation >= static_cast<int>(animations_.size()))
      throw std::out_of_range("no animation " + std::to_string(animation));
    return animations_[animation].channels;
  }

  std::vector<Mesh> meshes_;
  std::vector<Node> nodes_;
  std::vector<int> roots_;
  std::vector<Skin> skins_;
  std::vector<std::variant<PerspectiveCamera, OrthographicCamera>> cameras_;
  std::vector<Animation> animations_;
};

// Mesh generators.

/// A plane in the xy plane, z = 0, facing +z, from (-w/2, -h/2) to (w/2, h/2) in n x n quads.
/// UV set 0 runs 0..1 across it (u with x, v with y); set 1 is set 0 scaled by 2 and swapped (v, u).
inline Mesh plane(float w, float h, int n = 1, int uvSets = 1) {
  Mesh m;
  m.name = "plane";
  m.uvSets.resize(uvSets);
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const float u = static_cast<float>(i) / n, v = static_cast<float>(j) / n;
      m.positions.push_back({-w / 2 + u * w, -h / 2 + v * h, 0});
      m.normals.push_back({0, 0, 1});
      for (int s = 0; s < uvSets; ++s)
        m.uvSets[s].push_back(s == 0 ? Float2{u, v} : Float2{2 * v * s, 2 * u * s});
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const std::uint32_t a = j * (n + 1) + i, b = a + 1, c = a + (n + 1), d = c + 1;
      m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
    }
  return m;
}

/// A UV sphere around the origin; `inward` turns its faces and normals to the inside.
inline Mesh sphere(float radius, int segments, int rings, bool inward = false) {
  Mesh m;
  m.name = inward ? "hollow" : "sphere";
  m.uvSets.resize(1);
  const float pi = 3.14159265358979f;
  for (int r = 0; r <= rings; ++r)
    for (int s = 0; s <= segments; ++s) {
      const float th = pi * r / rings, ph = 2 * pi * s / segments;
      const Float3 n{std::sin(th) * std::cos(ph), std::cos(th), -std::sin(th) * std::sin(ph)};
      m.positions.push_back({radius * n[0], radius * n[1], radius * n[2]});
      m.normals.push_back(inward ? Float3{-n[0], -n[1], -n[2]} : n);
      m.uvSets[0].push_back({static_cast<float>(s) / segments, 1.0f - static_cast<float>(r) / rings});
    }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const std::uint32_t a = r * (segments + 1) + s, b = a + 1, c = a + (segments + 1), d = c + 1;
      if (inward)
        m.indices.insert(m.indices.end(), {a, b, c, b, d, c});
      else
        m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
  return m;
}

/// An axis-aligned box centred on the origin, outward faces, flat normals.
inline Mesh box(float sx, float sy, float sz) {
  Mesh m;
  m.name = "box";
  m.uvSets.resize(1);
  const Float3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const float half[3] = {sx / 2, sy / 2, sz / 2};
  for (int a = 0; a < 3; ++a)
    for (int sign = -1; sign <= 1; sign += 2) {
      const int u = (a + 1) % 3, v = (a + 2) % 3;
      const std::uint32_t base = static_cast<std::uint32_t>(m.positions.size());
      for (int k = 0; k < 4; ++k) {
        const float cu = (k == 1 || k == 2) ? 1.0f : -1.0f, cv = (k >= 2) ? 1.0f : -1.0f;
        Float3 p{};
        p[a] = sign * half[a];
        p[u] = cu * half[u];
        p[v] = cv * half[v];
        m.positions.push_back(p);
        m.normals.push_back({axes[a][0] * sign, axes[a][1] * sign, axes[a][2] * sign});
        m.uvSets[0].push_back({(cu + 1) / 2, (cv + 1) / 2});
      }
      // (u, v, a) is right-handed: counter-clockwise in (u, v) faces +a.
      if (sign > 0)
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
      else
        m.indices.insert(m.indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
    }
  return m;
}

/// Writes a mesh as Wavefront OBJ text (positions, the first UV set, normals).
inline void writeObj(const std::filesystem::path& file, const Mesh& m) {
  std::ofstream out(file);
  for (const auto& p : m.positions) out << "v " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
  const bool uv = !m.uvSets.empty();
  if (uv)
    for (const auto& t : m.uvSets[0]) out << "vt " << t[0] << ' ' << t[1] << '\n';
  const bool nrm = !m.normals.empty();
  if (nrm)
    for (const auto& n : m.normals) out << "vn " << n[0] << ' ' << n[1] << ' ' << n[2] << '\n';
  out << "o " << (m.name.empty() ? "mesh" : m.name) << '\n';
  for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    out << 'f';
    for (int k = 0; k < 3; ++k) {
      const auto v = m.indices[i + k] + 1;
      out << ' ' << v;
      if (uv || nrm) {
        out << '/';
        if (uv) out << v;
        if (nrm) out << '/' << v;
      }
    }
    out << '\n';
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace quorvane::testsupport
