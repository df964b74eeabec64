// A small glTF 2.0 writer: triangle meshes with normals and any number of
// texture-coordinate sets, nodes with a translation and rotation, one
// perspective camera and linear translation animations. Everything goes into
// one .gltf file with its buffer embedded as base64.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::examples {

// Builds a glTF scene in memory and saves it as a single JSON file. A caller fills a MeshData,
// passes it to the add methods of a GltfWriter and calls write at the end; a node must be added
// before its animation, which needs the returned index. Numeric data passes through an accessor
// helper to addView, which appends it to one shared byte buffer, while the JSON refers to each
// piece by array index or byte offset. Those references are handed out once, so both stores may
// only grow.
struct MeshData {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> normals;
  std::vector<std::vector<std::array<float, 2>>> uvSets;  ///< TEXCOORD_0, TEXCOORD_1, ...
  std::vector<std::uint32_t> indices;                     ///< three per triangle, counter-clockwise
};

class GltfWriter {
 public:
  GltfWriter() {
    doc_["asset"] = {{"version", "2.0"}, {"generator", "quorvane make_example_scene"}};
    doc_["scene"] = 0;
    // The explicit array calls keep the JSON lists as arrays; addNode relies on this one scene
    // being there at index 0.
    doc_["scenes"] = nlohmann::json::array({nlohmann::json{{"nodes", nlohmann::json::array()}}});
  }

  /// Adds a mesh node; returns the node index.
  int addMeshNode(const std::string& name, const MeshData& mesh, const std::array<float, 3>& translation) {
    // One index picks an entry from every attribute, so normals and each UV set need as many
    // entries as there are positions.
    nlohmann::json attributes;
    attributes["POSITION"] = addAccessor(mesh.positions, true);
    if (!mesh.normals.empty()) attributes["NORMAL"] = addAccessor(mesh.normals, false);
    for (std::size_t k = 0; k < mesh.uvSets.size(); ++k)
      attributes["TEXCOORD_" + std::to_string(k)] = addAccessor(mesh.uvSets[k], false);
    const int indices = addIndexAccessor(mesh.indices);
    // Mode 4 is a triangle list in glTF, which is why the indices come in threes.
    nlohmann::json primitive = {{"attributes", attributes}, {"indices", indices}, {"mode", 4}};
    // The first push_back turns the absent "meshes" value from null into an array; the new entry's
    // index is then the size minus one.
    doc_["meshes"].push_back({{"name", name}, {"primitives", nlohmann::json::array({primitive})}});
    const int meshIndex = static_cast<int>(doc_["meshes"].size()) - 1;
    return addNode({{"name", name}, {"mesh", meshIndex}, {"translation", translation}});
  }

  /// Adds a perspective camera node looking from eye towards target with +y up.
  int addCameraNode(const std::string& name, const std::array<float, 3>& eye,
                    const std::array<float, 3>& target, float yfov, float aspect) {
    // glTF takes yfov in radians and the aspect ratio as width over height.
    doc_["cameras"].push_back(
        {{"name", name},
         {"type", "perspective"},
         {"perspective", {{"yfov", yfov}, {"aspectRatio", aspect}, {"znear", 0.05}, {"zfar", 1000.0}}}});
    const int cameraIndex = static_cast<int>(doc_["cameras"].size()) - 1;
    return addNode({{"name", name},
                    {"camera", cameraIndex},
                    {"translation", eye},
                    {"rotation", lookAtRotation(eye, target)}});
  }

  /// Animates a node's translation linearly through the keys (time in seconds, translation).
  void addTranslationAnimation(const std::string& name, int node, const std::vector<float>& times,
                               const std::vector<std::array<float, 3>>& translations) {
    // The times must not be empty and should ascend, with exactly one translation per time, since
    // linear interpolation pairs them by position.
    const int input = addScalarAccessor(times);
    const int output = addAccessor(translations, false);
    nlohmann::json sampler = {{"input", input}, {"output", output}, {"interpolation", "LINEAR"}};
    // Sampler 0 counts within this animation's own samplers array, so it stays 0 however many
    // animations are added.
    nlohmann::json channel = {{"sampler", 0}, {"target", {{"node", node}, {"path", "translation"}}}};
    doc_["animations"].push_back({{"name", name},
                                  {"samplers", nlohmann::json::array({sampler})},
                                  {"channels", nlohmann::json::array({channel})}});
  }

  void write(const std::filesystem::path& file) {
    // The buffer entry is assigned afresh from all bytes gathered so far, so a repeated call
    // replaces it instead of adding a second one.
    doc_["buffers"] = nlohmann::json::array(
        {{{"byteLength", bytes_.size()}, {"uri", "data:application/octet-stream;base64," + base64(bytes_)}}});
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    out << doc_.dump(1) << '\n';
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }

 private:
  // Lists each node as a root of the scene as well as in "nodes"; without the second entry it
  // would exist but not be displayed with the scene.
  int addNode(nlohmann::json node) {
    doc_["nodes"].push_back(std::move(node));
    const int index = static_cast<int>(doc_["nodes"].size()) - 1;
    doc_["scenes"][0]["nodes"].push_back(index);
    return index;
  }

  int addView(const void* data, std::size_t size, int target) {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    // The offset is taken after the padding, so each view starts on a multiple of 4, as its 4-byte
    // floats and integers require.
    const std::size_t offset = bytes_.size();
    bytes_.resize(offset + size);
    // Bytes are copied in the host's order, and glTF reads them as little-endian.
    std::memcpy(bytes_.data() + offset, data, size);
    nlohmann::json view = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", size}};
    // A target of 0 means the data is neither vertices nor indices, and the key is then left out
    // because glTF has no such value.
    if (target != 0) view["target"] = target;
    doc_["bufferViews"].push_back(view);
    return static_cast<int>(doc_["bufferViews"].size()) - 1;
  }

  template <std::size_t N>
  int addAccessor(const std::vector<std::array<float, N>>& values, bool bounds) {
    // The arrays lie back to back without gaps, so four positions give 4 * 4 * 3 = 48 bytes and
    // the view needs no stride.
    const int view = addView(values.data(), values.size() * sizeof(float) * N, 34962);
    nlohmann::json accessor = {{"bufferView", view},
                               {"componentType", 5126},
                               {"count", values.size()},
                               {"type", N == 2 ? "VEC2" : "VEC3"}};
    // glTF demands min and max for POSITION, so only that caller asks for them; the test for empty
    // guards values[0].
    if (bounds && !values.empty()) {
      std::array<float, N> lo = values[0], hi = values[0];
      for (const auto& v : values)
        for (std::size_t i = 0; i < N; ++i) {
          lo[i] = std::min(lo[i], v[i]);
          hi[i] = std::max(hi[i], v[i]);
        }
      accessor["min"] = lo;
      accessor["max"] = hi;
    }
    doc_["accessors"].push_back(accessor);
    return static_cast<int>(doc_["accessors"].size()) - 1;
  }

  // Used for animation times, whose accessor must carry min and max. The list must not be empty,
  // as front is read without a test. Times 0, 1/30 and 2/30 give min 0 and max about 0.067.
  int addScalarAccessor(const std::vector<float>& values) {
    const int view = addView(values.data(), values.size() * sizeof(float), 0);
    float lo = values.front(), hi = values.front();
    for (float v : values) lo = std::min(lo, v), hi = std::max(hi, v);
    doc_["accessors"].push_back({{"bufferView", view},
                                 {"componentType", 5126},
                                 {"count", values.size()},
                                 {"type", "SCALAR"},
                                 {"min", {lo}},
                                 {"max", {hi}}});
    return static_cast<int>(doc_["accessors"].size()) - 1;
  }

  int addIndexAccessor(const std::vector<std::uint32_t>& indices) {
    // Component type 5125 is an unsigned 32-bit integer, matching the element size here; six
    // indices take 24 bytes.
    const int view = addView(indices.data(), indices.size() * sizeof(std::uint32_t), 34963);
    doc_["accessors"].push_back(
        {{"bufferView", view}, {"componentType", 5125}, {"count", indices.size()}, {"type", "SCALAR"}});
    return static_cast<int>(doc_["accessors"].size()) - 1;
  }

  // The rotation (x, y, z, w) that turns the camera's -z towards the target with +y kept up.
  static std::array<float, 4> lookAtRotation(const std::array<float, 3>& eye,
                                             const std::array<float, 3>& target);

  static std::string base64(const std::vector<std::uint8_t>& data) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Integer division rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < data.size(); i += 3) {
      const std::uint32_t b0 = data[i];
      const std::uint32_t b1 = i + 1 < data.size() ? data[i + 1] : 0;
      const std::uint32_t b2 = i + 2 < data.size() ? data[i + 2] : 0;
      // Three bytes form 24 bits, read out as four 6-bit table positions. Missing bytes count as
      // zero and their characters become '='. The single byte 0x4D gives positions 19 and 16,
      // hence "TQ==".
      const std::uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
      out += table[(triple >> 18) & 63];
      out += table[(triple >> 12) & 63];
      out += i + 1 < data.size() ? table[(triple >> 6) & 63] : '=';
      out += i + 2 < data.size() ? table[triple & 63] : '=';
    }
    return out;
  }

  // Entries refer to each other by array position, so removing or reordering any would break the
  // references.
  nlohmann::json doc_;
  // Contents of the one buffer; the views hold offsets into it, and it is encoded only in write.
  std::vector<std::uint8_t> bytes_;
};

// Builds the camera's three axes, then converts that rotation matrix to a unit quaternion. The eye
// must differ from the target and must not be straight above or below it, since either case leaves
// a zero-length vector to normalize.
inline std::array<float, 4> GltfWriter::lookAtRotation(const std::array<float, 3>& eye,
                                                       const std::array<float, 3>& target) {
  auto normalize = [](std::array<double, 3> v) {
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return std::array<double, 3>{v[0] / len, v[1] / len, v[2] / len};
  };
  auto cross = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                 a[0] * b[1] - a[1] * b[0]};
  };
  // Camera axes in world space: x right, y up, z backwards (the camera looks down -z).
  const auto back = normalize({eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]});
  // For an eye at (0, 3.2, 7.5) and a target at (0, 0.6, 0), back is about (0, 0.328, 0.945) and
  // right becomes (1, 0, 0).
  const auto right = normalize(cross({0, 1, 0}, back));
  // Already of unit length, because back and right are perpendicular unit vectors.
  const auto up = cross(back, right);
  // Rotation matrix with the axes as columns, to a quaternion.
  const double m00 = right[0], m01 = up[0], m02 = back[0];
  const double m10 = right[1], m11 = up[1], m12 = back[1];
  const double m20 = right[2], m21 = up[2], m22 = back[2];
  double x, y, z, w;
  const double trace = m00 + m11 + m22;
  // The trace plus 1 equals 4w², so a positive trace keeps the divisor well away from zero. The
  // same example has trace 2.89, giving w about 0.986 and x about -0.166, a downward pitch.
  if (trace > 0) {
    const double s = 0.5 / std::sqrt(trace + 1.0);
    w = 0.25 / s, x = (m21 - m12) * s, y = (m02 - m20) * s, z = (m10 - m01) * s;
  } else if (m00 > m11 && m00 > m22) {
    // Here and in the next two branches the largest diagonal element decides which component is
    // found first, and s is four times that component, so the divisions stay stable.
    const double s = 2.0 * std::sqrt(1.0 + m00 - m11 - m22);
    w = (m21 - m12) / s, x = 0.25 * s, y = (m01 + m10) / s, z = (m02 + m20) / s;
  } else if (m11 > m22) {
    // A camera facing +z has diagonal (-1, 1, -1): s is 4, y is 1 and the rest are 0, a half turn
    // about y.
    const double s = 2.0 * std::sqrt(1.0 + m11 - m00 - m22);
    w = (m02 - m20) / s, x = (m01 + m10) / s, y = 0.25 * s, z = (m12 + m21) / s;
  } else {
    const double s = 2.0 * std::sqrt(1.0 + m22 - m00 - m11);
    w = (m10 - m01) / s, x = (m02 + m20) / s, y = (m12 + m21) / s, z = 0.25 * s;
  }
  // The order x, y, z, w is the one glTF expects; narrowing to float happens only here.
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w)};
}

}  // namespace quorvane::examples
