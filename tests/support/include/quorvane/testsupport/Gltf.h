// A small glTF 2.0 writer for tests and example scenes: triangle meshes with
// several UV sets, a node hierarchy with translation/rotation/scale, node
// translation animation and perspective cameras; written as .gltf (buffer
// embedded as base64) or .glb. Also simple mesh generators and an OBJ writer.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::testsupport {

using Float2 = std::array<float, 2>;
using Float3 = std::array<float, 3>;

struct Mesh {
  std::string name;
  std::vector<Float3> positions;
  std::vector<Float3> normals;              ///< empty: the file has none
  std::vector<std::vector<Float2>> uvSets;  ///< TEXCOORD_0, TEXCOORD_1, ...
  std::vector<std::uint32_t> indices;       ///< three per triangle, counter-clockwise is the front
};

struct Node {
  Node() = default;
  Node(std::string nodeName, int meshIndex = -1) : name(std::move(nodeName)), mesh(meshIndex) {}

  std::string name;
  int mesh = -1;
  int camera = -1;
  Float3 translation{0, 0, 0};
  std::array<float, 4> rotation{0, 0, 0, 1};  ///< quaternion x, y, z, w
  Float3 scale{1, 1, 1};
  std::vector<int> children;
};

struct PerspectiveCamera {
  float yfov = 0.8f;  ///< radians
  float aspectRatio = 1.5f;
  float znear = 0.01f;
  float zfar = 1000.0f;
};

class GltfWriter {
 public:
  int addMesh(Mesh mesh) {
    meshes_.push_back(std::move(mesh));
    return static_cast<int>(meshes_.size()) - 1;
  }
  int addCamera(const PerspectiveCamera& camera) {
    cameras_.push_back(camera);
    return static_cast<int>(cameras_.size()) - 1;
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
  /// A linear translation track of a node: times in seconds.
  void animateTranslation(int node, std::vector<float> times, std::vector<Float3> values) {
    tracks_.push_back({node, std::move(times), std::move(values)});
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
    auto addFloats = [&](const float* data, std::size_t count, int comps, const char* type, bool minmax,
                         int target) {
      const int view = addView(data, count * comps * sizeof(float), target);
      json a = {{"bufferView", view}, {"componentType", 5126}, {"count", count}, {"type", type}};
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
      accessors.push_back(a);
      return static_cast<int>(accessors.size()) - 1;
    };

    json meshes = json::array();
    for (const Mesh& m : meshes_) {
      json attributes;
      attributes["POSITION"] =
          addFloats(m.positions.data()->data(), m.positions.size(), 3, "VEC3", true, 34962);
      if (!m.normals.empty())
        attributes["NORMAL"] = addFloats(m.normals.data()->data(), m.normals.size(), 3, "VEC3", false, 34962);
      for (std::size_t s = 0; s < m.uvSets.size(); ++s)
        attributes["TEXCOORD_" + std::to_string(s)] =
            addFloats(m.uvSets[s].data()->data(), m.uvSets[s].size(), 2, "VEC2", false, 34962);
      const int iv = addView(m.indices.data(), m.indices.size() * 4, 34963);
      accessors.push_back(
          {{"bufferView", iv}, {"componentType", 5125}, {"count", m.indices.size()}, {"type", "SCALAR"}});
      const int ia = static_cast<int>(accessors.size()) - 1;
      json mesh = {{"primitives", json::array({{{"attributes", attributes}, {"indices", ia}, {"mode", 4}}})}};
      if (!m.name.empty()) mesh["name"] = m.name;
      meshes.push_back(mesh);
    }

    json nodes = json::array();
    for (const Node& n : nodes_) {
      json j = {{"translation", n.translation}, {"rotation", n.rotation}, {"scale", n.scale}};
      if (!n.name.empty()) j["name"] = n.name;
      if (n.mesh >= 0) j["mesh"] = n.mesh;
      if (n.camera >= 0) j["camera"] = n.camera;
      if (!n.children.empty()) j["children"] = n.children;
      nodes.push_back(j);
    }

    json cameras = json::array();
    for (const PerspectiveCamera& c : cameras_)
      cameras.push_back(
          {{"type", "perspective"},
           {"perspective",
            {{"yfov", c.yfov}, {"aspectRatio", c.aspectRatio}, {"znear", c.znear}, {"zfar", c.zfar}}}});

    json animations = json::array();
    if (!tracks_.empty()) {
      json samplers = json::array(), channels = json::array();
      for (const Track& t : tracks_) {
        const int in = addFloats(t.times.data(), t.times.size(), 1, "SCALAR", true, 0);
        const int out = addFloats(t.values.data()->data(), t.values.size(), 3, "VEC3", false, 0);
        samplers.push_back({{"input", in}, {"output", out}, {"interpolation", "LINEAR"}});
        channels.push_back(
            {{"sampler", samplers.size() - 1}, {"target", {{"node", t.node}, {"path", "translation"}}}});
      }
      animations.push_back({{"name", "motion"}, {"samplers", samplers}, {"channels", channels}});
    }

    doc["scene"] = 0;
    doc["scenes"] = json::array({{{"nodes", roots_}}});
    doc["nodes"] = nodes;
    if (!meshes.empty()) doc["meshes"] = meshes;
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
  struct Track {
    int node;
    std::vector<float> times;
    std::vector<Float3> values;
  };
  std::vector<Mesh> meshes_;
  std::vector<Node> nodes_;
  std::vector<int> roots_;
  std::vector<PerspectiveCamera> cameras_;
  std::vector<Track> tracks_;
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
