// The nodes of a glTF 2.0 file as the importer and the cameras read them: the checks of a file
// beyond what tinygltf makes (glTF 1.0, the binary container's header, a node hierarchy with a
// cycle), a node's transform, the scene's roots, and every node of the scene (depth first) that
// holds a perspective or an orthographic camera, with its world transform through the node
// hierarchy and its projection.
#include "GltfModel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quorvane::scene {

namespace {

using nlohmann::json;

constexpr const char* kVersionOne = ": glTF 1.0 is not supported; convert to glTF 2.0";

/// Whether a version string is glTF 1.0's: "1" or "1.<minor>".
bool versionOne(const std::string& v) {
  return v == "1" || v.rfind("1.", 0) == 0;
}

/// Whether a document is glTF 1.0: it says so, or it keeps its nodes, meshes, cameras or scenes
/// in objects by name where glTF 2.0 has lists.
bool versionOne(const json& doc) {
  if (const auto asset = doc.find("asset"); asset != doc.end() && asset->is_object()) {
    const auto version = asset->find("version");
    if (version != asset->end() && version->is_string()) {
      const std::string v = version->get<std::string>();
      if (versionOne(v)) return true;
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

/// The first 20 bytes of a file (fewer when it is shorter): a binary container's header and the
/// head of its first chunk.
struct FileHead {
  unsigned char bytes[20] = {};
  std::size_t size = 0;
  bool binary() const { return size >= 4 && std::memcmp(bytes, "glTF", 4) == 0; }
};

FileHead readHead(std::ifstream& in, const std::string& name) {
  if (!in) throw SceneError(name + ": cannot open scene file");
  FileHead head;
  in.read(reinterpret_cast<char*>(head.bytes), sizeof head.bytes);
  head.size = static_cast<std::size_t>(in.gcount());
  return head;
}

/// The length of the JSON chunk of a binary container, its header checked against the file.
std::uint32_t jsonChunkLength(const FileHead& head, const std::filesystem::path& file) {
  const std::string name = file.string();
  if (head.size < 20) throw SceneError(name + ": damaged glTF binary: file ends inside its header");
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) throw SceneError(name + ": cannot open scene file");
  const unsigned char* b = head.bytes;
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
  return chunkLength;
}

/// The JSON text of a .gltf file, or of the first chunk of a .glb: a binary file is read no
/// further than its JSON chunk, whatever its buffer holds.
std::string jsonText(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::ifstream in(file, std::ios::binary);
  const FileHead head = readHead(in, name);
  if (!head.binary()) {
    std::string bytes(reinterpret_cast<const char*>(head.bytes), head.size);
    in.clear();
    bytes.append((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes;
  }
  const std::uint32_t chunkLength = jsonChunkLength(head, file);
  std::string text(chunkLength, '\0');
  in.read(text.data(), chunkLength);
  if (static_cast<std::size_t>(in.gcount()) != chunkLength)
    throw SceneError(name + ": damaged glTF binary: JSON chunk runs past the end");
  return text;
}

/// The children of a node of the JSON document as node indices; throws SceneError for an index
/// that names no node.
std::vector<int> childrenOf(const json& nodes, std::size_t index, const std::string& name) {
  std::vector<int> out;
  const json& node = nodes[index];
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
/// `children(i)` gives the children of node i, each a node index below `count`.
template <class Children>
void checkHierarchy(std::size_t count, const Children& children, const std::string& name) {
  enum : char { kUnseen, kOnPath, kDone };
  std::vector<char> state(count, kUnseen);
  struct Step {
    std::size_t node;
    std::size_t next;
  };
  std::vector<Step> path;
  for (std::size_t root = 0; root < count; ++root) {
    if (state[root] != kUnseen) continue;
    state[root] = kOnPath;
    path.push_back({root, 0});
    while (!path.empty()) {
      Step& top = path.back();
      const std::vector<int>& below = children(top.node);
      if (top.next == below.size()) {
        state[top.node] = kDone;
        path.pop_back();
        continue;
      }
      const auto child = static_cast<std::size_t>(below[top.next++]);
      if (state[child] == kOnPath)
        throw SceneError(name + ": node hierarchy has a cycle: node " + std::to_string(child) +
                         " is its own ancestor");
      if (state[child] == kDone) continue;
      state[child] = kOnPath;
      path.push_back({child, 0});
    }
  }
}

/// What explainRefusedGltf finds in a document that parses as JSON.
void explainDocument(const json& doc, const std::string& name) {
  if (!doc.is_object()) throw SceneError(name + ": damaged glTF: the document is not an object");
  if (versionOne(doc)) throw SceneError(name + kVersionOne);
  const json& nodes = doc.value("nodes", json::array());
  const json& cameras = doc.value("cameras", json::array());
  if (!nodes.is_array() || !cameras.is_array())
    throw SceneError(name + ": damaged glTF: nodes and cameras must be lists");
  std::vector<std::vector<int>> children(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) children[i] = childrenOf(nodes, i, name);
  checkHierarchy(
      nodes.size(), [&](std::size_t i) -> const std::vector<int>& { return children[i]; }, name);
}

/// The projection of a camera from the file's description of it; false for a type that is
/// neither perspective nor orthographic. A perspective camera's aspect ratio and far plane that
/// the file leaves out (tinygltf gives them as 0) keep the camera's own defaults.
bool describeCamera(const tinygltf::Camera& cam, Camera& camera) {
  if (cam.type == "perspective") {
    const tinygltf::PerspectiveCamera& p = cam.perspective;
    camera.yfov = p.yfov;
    if (p.aspectRatio != 0) camera.aspect = p.aspectRatio;
    camera.znear = p.znear;
    if (p.zfar != 0) camera.zfar = p.zfar;
    return true;
  }
  if (cam.type == "orthographic") {
    // xmag and ymag are half the view's width and height.
    const tinygltf::OrthographicCamera& o = cam.orthographic;
    camera.orthographic = true;
    camera.ymag = std::fabs(o.ymag);
    const double xmag = std::fabs(o.xmag);
    camera.aspect = camera.ymag > 0 ? xmag / camera.ymag : 1.0;
    camera.znear = o.znear;
    camera.zfar = o.zfar;
    return true;
  }
  return false;
}

/// The camera that node `index` holds, placed by `world`.
void addCamera(const tinygltf::Model& model, std::size_t index, const Mat4& world,
               std::vector<GltfCamera>& found) {
  const tinygltf::Node& node = model.nodes[index];
  GltfCamera g;
  g.gltfNode = static_cast<int>(index);
  Camera& camera = g.camera;
  if (!describeCamera(model.cameras[static_cast<std::size_t>(node.camera)], camera)) return;
  camera.cameraToWorld = world;
  camera.worldToCamera = world.inverse();
  camera.holdStill();
  camera.source = !node.name.empty() ? node.name
                  : found.empty()    ? std::string("camera")
                                     : "camera" + std::to_string(found.size());
  found.push_back(std::move(g));
}

}  // namespace

void checkGltfContainer(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const FileHead head = readHead(in, file.string());
  if (head.binary()) (void)jsonChunkLength(head, file);
}

void explainRefusedGltf(const std::filesystem::path& file) {
  const std::string name = file.string();
  json doc;
  try {
    doc = json::parse(jsonText(file));
    explainDocument(doc, name);
  } catch (const json::exception& e) {
    throw SceneError(name + ": damaged glTF: " + e.what());
  }
}

std::optional<std::string> gltfNodesAndCameras(const std::filesystem::path& file) {
  json doc;
  try {
    doc = json::parse(jsonText(file));
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  const auto used = doc.find("extensionsUsed");
  if (used == doc.end() || !used->is_array() || std::none_of(used->begin(), used->end(), [](const json& e) {
        return e == "KHR_draco_mesh_compression" || e == "EXT_meshopt_compression";
      }))
    return std::nullopt;
  json kept = json::object();
  for (const char* key : {"asset", "extensionsUsed", "scene", "scenes", "nodes", "cameras"})
    if (const auto it = doc.find(key); it != doc.end()) kept[key] = *it;
  if (const auto nodes = kept.find("nodes"); nodes != kept.end() && nodes->is_array())
    for (json& node : *nodes)
      if (node.is_object())
        for (const char* key : {"mesh", "skin", "weights"}) node.erase(key);
  return kept.dump();
}

void checkGltfNodes(const tinygltf::Model& model, const std::string& name) {
  if (versionOne(model.asset.version)) throw SceneError(name + kVersionOne);
  const std::vector<tinygltf::Node>& nodes = model.nodes;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    for (const int c : nodes[i].children)
      if (c < 0 || static_cast<std::size_t>(c) >= nodes.size())
        throw SceneError(name + ": node " + std::to_string(i) + " names a child that is not a node");
  checkHierarchy(
      nodes.size(), [&](std::size_t i) -> const std::vector<int>& { return nodes[i].children; }, name);
}

Mat4 gltfNodeLocal(const tinygltf::Node& node) {
  if (node.matrix.size() == 16) {
    Mat4 r;  // column-major in the file
    for (int c = 0; c < 4; ++c)
      for (int rr = 0; rr < 4; ++rr) r.m[rr][c] = node.matrix[static_cast<std::size_t>(c * 4 + rr)];
    return r;
  }
  Vec3 t{0, 0, 0}, s{1, 1, 1};
  std::array<double, 4> q{0, 0, 0, 1};
  const std::vector<double>& nt = node.translation;
  const std::vector<double>& ns = node.scale;
  if (nt.size() == 3) t = {static_cast<float>(nt[0]), static_cast<float>(nt[1]), static_cast<float>(nt[2])};
  if (ns.size() == 3) s = {static_cast<float>(ns[0]), static_cast<float>(ns[1]), static_cast<float>(ns[2])};
  if (node.rotation.size() == 4) q = {node.rotation[0], node.rotation[1], node.rotation[2], node.rotation[3]};
  return Mat4::trs(t, q, s);
}

std::vector<int> gltfSceneRoots(const tinygltf::Model& model) {
  const int sceneIndex = model.defaultScene >= 0 ? model.defaultScene : 0;
  if (static_cast<std::size_t>(sceneIndex) < model.scenes.size()) return model.scenes[sceneIndex].nodes;
  std::vector<char> child(model.nodes.size(), 0);
  for (const auto& n : model.nodes)
    for (int c : n.children)
      if (c >= 0 && static_cast<std::size_t>(c) < child.size()) child[c] = 1;
  std::vector<int> roots;
  for (std::size_t i = 0; i < model.nodes.size(); ++i)
    if (!child[i]) roots.push_back(static_cast<int>(i));
  return roots;
}

std::vector<GltfCamera> gltfCameras(const tinygltf::Model& model) {
  std::vector<GltfCamera> found;
  const std::vector<tinygltf::Node>& nodes = model.nodes;
  if (model.cameras.empty() || nodes.empty()) return found;
  // Depth first from each root, without recursion, children in their order; the hierarchy has no
  // cycle (checkGltfNodes), and a subtree already walked is not walked again. Only a camera's own
  // path is multiplied out, parents first, as the scene composes its nodes' transforms.
  std::vector<char> done(nodes.size(), 0);
  struct Step {
    std::size_t node;
    std::size_t next;
  };
  std::vector<Step> path;
  auto visit = [&](std::size_t node) {
    path.push_back({node, 0});
    const int camera = nodes[node].camera;
    if (camera < 0 || static_cast<std::size_t>(camera) >= model.cameras.size()) return;
    Mat4 world = gltfNodeLocal(nodes[path.front().node]);
    for (std::size_t k = 1; k < path.size(); ++k) world = world * gltfNodeLocal(nodes[path[k].node]);
    addCamera(model, node, world, found);
  };
  for (const int r : gltfSceneRoots(model)) {
    if (r < 0 || static_cast<std::size_t>(r) >= nodes.size() || done[static_cast<std::size_t>(r)]) continue;
    visit(static_cast<std::size_t>(r));
    while (!path.empty()) {
      Step& top = path.back();
      const std::vector<int>& children = nodes[top.node].children;
      if (top.next == children.size()) {
        done[top.node] = 1;
        path.pop_back();
        continue;
      }
      const auto child = static_cast<std::size_t>(children[top.next++]);
      if (!done[child]) visit(child);
    }
  }
  return found;
}

std::vector<GltfCamera> readGltfCameras(const std::filesystem::path& file) {
  return gltfCameras(readGltfModel(file));
}

}  // namespace quorvane::scene
