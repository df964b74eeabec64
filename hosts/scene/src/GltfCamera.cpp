// The cameras of a glTF 2.0 file, read from the file's JSON: every node of the
// scene (depth first) that holds a perspective or an orthographic camera, with
// its world transform through the node hierarchy and its projection.
#include "SceneImpl.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quorvane::scene {

namespace {

using nlohmann::json;

constexpr const char* kVersionOne = ": glTF 1.0 is not supported; convert to glTF 2.0";

/// Whether a document is glTF 1.0: it says so, or it keeps its nodes, meshes, cameras or scenes
/// in objects by name where glTF 2.0 has lists.
bool versionOne(const json& doc) {
  if (const auto asset = doc.find("asset"); asset != doc.end() && asset->is_object()) {
    const auto version = asset->find("version");
    if (version != asset->end() && version->is_string()) {
      const std::string v = version->get<std::string>();
      if (v == "1" || v.rfind("1.", 0) == 0) return true;
      if (v.rfind("2.", 0) == 0) return false;
    }
  }
  for (const char* key : {"nodes", "meshes", "cameras", "scenes", "accessors", "buffers"})
    if (const auto it = doc.find(key); it != doc.end() && it->is_object()) return true;
  return false;
}

std::uint32_t readU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

/// The JSON text of a .gltf file, or of the first chunk of a .glb: a binary file is read no
/// further than its JSON chunk, whatever its buffer holds.
std::string jsonText(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::ifstream in(file, std::ios::binary);
  if (!in) throw SceneError(name + ": cannot open scene file");
  unsigned char b[20] = {};
  in.read(reinterpret_cast<char*>(b), sizeof b);
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got < 4 || std::memcmp(b, "glTF", 4) != 0) {
    std::string bytes(reinterpret_cast<const char*>(b), got);
    in.clear();
    bytes.append((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes;
  }

  // Binary container: 12-byte header, then chunks of (length, type, data).
  if (got < 20) throw SceneError(name + ": damaged glTF binary: file ends inside its header");
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) throw SceneError(name + ": cannot open scene file");
  const std::uint32_t version = readU32(b + 4), length = readU32(b + 8);
  if (version == 1) throw SceneError(name + kVersionOne);
  if (version != 2) throw SceneError(name + ": glTF binary version " + std::to_string(version) + " is not 2");
  if (length > size)
    throw SceneError(name + ": damaged glTF binary: the header gives " + std::to_string(length) +
                     " bytes, the file has " + std::to_string(size) + " (truncated)");
  const std::uint32_t chunkLength = readU32(b + 12), chunkType = readU32(b + 16);
  if (chunkType != 0x4E4F534Au) throw SceneError(name + ": damaged glTF binary: first chunk is not JSON");
  if (20ull + chunkLength > length)
    throw SceneError(name + ": damaged glTF binary: JSON chunk runs past the end");
  std::string text(chunkLength, '\0');
  in.read(text.data(), chunkLength);
  if (static_cast<std::size_t>(in.gcount()) != chunkLength)
    throw SceneError(name + ": damaged glTF binary: JSON chunk runs past the end");
  return text;
}

double number(const json& j, const char* key, double fallback) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : fallback;
}

Mat4 nodeLocal(const json& node) {
  if (const auto m = node.find("matrix"); m != node.end() && m->is_array() && m->size() == 16) {
    Mat4 r;  // column-major in the file
    for (int c = 0; c < 4; ++c)
      for (int rr = 0; rr < 4; ++rr) r.m[rr][c] = (*m)[c * 4 + rr].get<double>();
    return r;
  }
  Vec3 t{0, 0, 0}, s{1, 1, 1};
  std::array<double, 4> q{0, 0, 0, 1};
  if (const auto it = node.find("translation"); it != node.end() && it->size() == 3)
    t = {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>()};
  if (const auto it = node.find("scale"); it != node.end() && it->size() == 3)
    s = {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>()};
  if (const auto it = node.find("rotation"); it != node.end() && it->size() == 4)
    q = {(*it)[0].get<double>(), (*it)[1].get<double>(), (*it)[2].get<double>(), (*it)[3].get<double>()};
  return Mat4::trs(t, q, s);
}

/// The children of a node as node indices; throws SceneError for an index that names no node.
std::vector<int> childrenOf(const json& nodes, int index, const std::string& name) {
  std::vector<int> out;
  const json& node = nodes[static_cast<std::size_t>(index)];
  if (!node.is_object()) return out;
  const auto ch = node.find("children");
  if (ch == node.end()) return out;
  if (!ch->is_array())
    throw SceneError(name + ": node " + std::to_string(index) + ": children is not a list");
  out.reserve(ch->size());
  for (const auto& k : *ch) {
    if (!k.is_number_integer() || k.get<long long>() < 0 || k.get<unsigned long long>() >= nodes.size())
      throw SceneError(name + ": node " + std::to_string(index) + " names a child that is not a node");
    out.push_back(k.get<int>());
  }
  return out;
}

/// Walks the whole node graph depth first without recursion and throws SceneError when a node is
/// its own ancestor. A node met again on another path (shared, not a cycle) is walked once.
void checkHierarchy(const json& nodes, const std::string& name) {
  enum : char { kUnseen, kOnPath, kDone };
  std::vector<char> state(nodes.size(), kUnseen);
  struct Step {
    int node;
    std::vector<int> children;
    std::size_t next;
  };
  std::vector<Step> path;
  for (std::size_t root = 0; root < nodes.size(); ++root) {
    if (state[root] != kUnseen) continue;
    state[root] = kOnPath;
    path.push_back({static_cast<int>(root), childrenOf(nodes, static_cast<int>(root), name), 0});
    while (!path.empty()) {
      Step& top = path.back();
      if (top.next == top.children.size()) {
        state[static_cast<std::size_t>(top.node)] = kDone;
        path.pop_back();
        continue;
      }
      const int child = top.children[top.next++];
      if (state[static_cast<std::size_t>(child)] == kOnPath)
        throw SceneError(name + ": node hierarchy has a cycle: node " + std::to_string(child) +
                         " is its own ancestor");
      if (state[static_cast<std::size_t>(child)] == kDone) continue;
      state[static_cast<std::size_t>(child)] = kOnPath;
      path.push_back({child, childrenOf(nodes, child, name), 0});
    }
  }
}

}  // namespace

std::vector<GltfCamera> readGltfCameras(const std::filesystem::path& file) {
  const std::string name = file.string();
  json doc;
  try {
    doc = json::parse(jsonText(file));
  } catch (const json::exception& e) {
    throw SceneError(name + ": damaged glTF: " + e.what());
  }
  std::vector<GltfCamera> found;
  try {
    if (!doc.is_object()) throw SceneError(name + ": damaged glTF: the document is not an object");
    if (versionOne(doc)) throw SceneError(name + kVersionOne);
    const json& nodes = doc.value("nodes", json::array());
    const json& cameras = doc.value("cameras", json::array());
    if (!nodes.is_array() || !cameras.is_array())
      throw SceneError(name + ": damaged glTF: nodes and cameras must be lists");
    // The importer walks the hierarchy too: a cycle must never reach it.
    checkHierarchy(nodes, name);
    if (cameras.empty() || nodes.empty()) return found;

    std::vector<int> roots;
    const json& scenes = doc.value("scenes", json::array());
    const std::size_t sceneIndex = doc.value("scene", 0);
    if (scenes.is_array() && sceneIndex < scenes.size() && scenes[sceneIndex].contains("nodes")) {
      for (const auto& n : scenes[sceneIndex]["nodes"]) roots.push_back(n.get<int>());
    } else {
      for (std::size_t i = 0; i < nodes.size(); ++i) roots.push_back(static_cast<int>(i));
    }

    // Depth first from each root, without recursion; the hierarchy has no cycle, and a subtree
    // already walked is not walked again.
    std::vector<char> done(nodes.size(), 0);
    struct Step {
      int node;
      Mat4 world;
      std::vector<int> children;
      std::size_t next;
    };
    std::vector<Step> path;
    for (int r : roots) {
      if (r < 0 || static_cast<std::size_t>(r) >= nodes.size() || done[static_cast<std::size_t>(r)]) continue;
      path.push_back({r, nodeLocal(nodes[static_cast<std::size_t>(r)]), childrenOf(nodes, r, name), 0});
      while (!path.empty()) {
        Step& top = path.back();
        if (top.next == 0) {
          const json& node = nodes[static_cast<std::size_t>(top.node)];
          if (const auto c = node.find("camera"); c != node.end() && c->is_number_integer()) {
            const auto ci = c->get<std::size_t>();
            const json* cam = ci < cameras.size() && cameras[ci].is_object() ? &cameras[ci] : nullptr;
            const std::string type = cam != nullptr ? cam->value("type", "") : "";
            GltfCamera g;
            g.gltfNode = top.node;
            Camera& camera = g.camera;
            camera.cameraToWorld = top.world;
            camera.worldToCamera = top.world.inverse();
            camera.holdStill();
            camera.source =
                node.value("name", found.empty() ? "camera" : "camera" + std::to_string(found.size()));
            if (type == "perspective" && cam->contains("perspective") && (*cam)["perspective"].is_object()) {
              const json& p = (*cam)["perspective"];
              camera.yfov = number(p, "yfov", 0.8);
              camera.aspect = number(p, "aspectRatio", 1.5);
              camera.znear = number(p, "znear", 0.01);
              camera.zfar = number(p, "zfar", 1.0e5);
              found.push_back(std::move(g));
            } else if (type == "orthographic" && cam->contains("orthographic") &&
                       (*cam)["orthographic"].is_object()) {
              // xmag and ymag are half the view's width and height.
              const json& o = (*cam)["orthographic"];
              camera.orthographic = true;
              camera.ymag = std::fabs(number(o, "ymag", 1.0));
              const double xmag = std::fabs(number(o, "xmag", camera.ymag));
              camera.aspect = camera.ymag > 0 ? xmag / camera.ymag : 1.0;
              camera.znear = number(o, "znear", 0.0);
              camera.zfar = number(o, "zfar", 1.0e5);
              found.push_back(std::move(g));
            }
          }
        }
        if (top.next == top.children.size()) {
          done[static_cast<std::size_t>(top.node)] = 1;
          path.pop_back();
          continue;
        }
        const int child = top.children[top.next++];
        if (done[static_cast<std::size_t>(child)]) continue;
        const Mat4 world = top.world * nodeLocal(nodes[static_cast<std::size_t>(child)]);
        path.push_back({child, world, childrenOf(nodes, child, name), 0});
      }
    }
    return found;
  } catch (const json::exception& e) {
    throw SceneError(name + ": damaged glTF: " + e.what());
  }
}

}  // namespace quorvane::scene
