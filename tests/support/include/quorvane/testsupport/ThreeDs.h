// A small binary 3D Studio (.3ds) writer for tests: named triangle meshes and target cameras in
// the editor chunk, and a keyframer with position and rotation tracks for them. Coordinates are
// the file's own (z up); times are 3D Studio frames.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quorvane::testsupport {

using ThreeDsPoint = std::array<float, 3>;

struct ThreeDsPositionKey {
  std::uint32_t frame;
  ThreeDsPoint value;
};
/// 3D Studio rotation keys are turns relative to the key before: an angle in radians about an axis.
struct ThreeDsRotationKey {
  std::uint32_t frame;
  float angle;
  ThreeDsPoint axis;
};

struct ThreeDsMesh {
  std::string name;
  std::vector<ThreeDsPoint> vertices;
  std::vector<std::array<std::uint16_t, 3>> faces;
  /// Keyframer tracks. A scene whose meshes and cameras have none is written without a keyframer.
  std::vector<ThreeDsPositionKey> positionKeys;
  std::vector<ThreeDsRotationKey> rotationKeys;
};

struct ThreeDsCamera {
  std::string name = "Camera01";
  ThreeDsPoint position{0, -10, 0};
  ThreeDsPoint target{0, 0, 0};
  float bank = 0;   ///< degrees
  float lens = 50;  ///< millimetres
  /// Keyframer tracks of the camera and of its target; an empty one holds the place above.
  std::vector<ThreeDsPositionKey> positionKeys, targetKeys;
};

struct ThreeDsScene {
  std::vector<ThreeDsMesh> meshes;
  std::vector<ThreeDsCamera> cameras;
  std::uint32_t lastFrame = 100;  ///< the keyframer's segment end
};

namespace threeds_detail {

inline std::string chunk(std::uint16_t id, const std::string& data) {
  std::string c(6, '\0');
  const auto length = static_cast<std::uint32_t>(6 + data.size());
  for (int i = 0; i < 2; ++i) c[i] = static_cast<char>((id >> (8 * i)) & 0xFF);
  for (int i = 0; i < 4; ++i) c[2 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return c + data;
}
inline std::string u16(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
inline std::string u32(std::uint32_t v) {
  return u16(v & 0xFFFF) + u16(v >> 16);
}
inline std::string f32(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return u32(bits);
}
inline std::string point(const ThreeDsPoint& p) {
  return f32(p[0]) + f32(p[1]) + f32(p[2]);
}
inline std::string cstring(const std::string& s) {
  return s + std::string(1, '\0');
}
/// A track's header: flags, eight unused bytes, the number of keys; each key starts with its
/// frame and TCB flags of 0 (no tension, continuity, bias or easing values follow).
inline std::string trackHeader(std::size_t keys) {
  return u16(0) + std::string(8, '\0') + u32(static_cast<std::uint32_t>(keys));
}
inline std::string positionTrack(const std::vector<ThreeDsPositionKey>& keys) {
  std::string d = trackHeader(keys.size());
  for (const auto& k : keys) d += u32(k.frame) + u16(0) + point(k.value);
  return chunk(0xB020, d);
}
inline std::string rotationTrack(const std::vector<ThreeDsRotationKey>& keys) {
  std::string d = trackHeader(keys.size());
  for (const auto& k : keys) d += u32(k.frame) + u16(0) + f32(k.angle) + point(k.axis);
  return chunk(0xB021, d);
}
/// A keyframer node: its id, its name and flags with no parent.
inline std::string nodeHeader(std::uint16_t id, const std::string& name) {
  return chunk(0xB030, u16(id)) + chunk(0xB010, cstring(name) + u16(0) + u16(0) + u16(0xFFFF));
}

}  // namespace threeds_detail

inline std::string threeDsBinary(const ThreeDsScene& s) {
  using namespace threeds_detail;
  std::string editor = chunk(0x3D3E, u32(3)) + chunk(0x0100, f32(1));
  for (const ThreeDsMesh& m : s.meshes) {
    std::string vertices = u16(static_cast<std::uint32_t>(m.vertices.size()));
    for (const auto& v : m.vertices) vertices += point(v);
    std::string faces = u16(static_cast<std::uint32_t>(m.faces.size()));
    for (const auto& f : m.faces) faces += u16(f[0]) + u16(f[1]) + u16(f[2]) + u16(0);
    editor += chunk(0x4000, cstring(m.name) + chunk(0x4100, chunk(0x4110, vertices) + chunk(0x4120, faces)));
  }
  for (const ThreeDsCamera& c : s.cameras)
    editor += chunk(0x4000, cstring(c.name) + chunk(0x4700, point(c.position) + point(c.target) +
                                                                f32(c.bank) + f32(c.lens)));

  // With a keyframer, every object needs a node there: readers leave out the objects it does not list.
  bool keyframer = false;
  for (const ThreeDsMesh& m : s.meshes)
    keyframer = keyframer || !m.positionKeys.empty() || !m.rotationKeys.empty();
  for (const ThreeDsCamera& c : s.cameras)
    keyframer = keyframer || !c.positionKeys.empty() || !c.targetKeys.empty();
  std::string nodes;
  std::uint16_t id = 0;
  for (const ThreeDsMesh& m : s.meshes) {
    if (!keyframer) break;
    std::string node = nodeHeader(id++, m.name) + chunk(0xB013, point({0, 0, 0}));
    if (!m.positionKeys.empty()) node += positionTrack(m.positionKeys);
    if (!m.rotationKeys.empty()) node += rotationTrack(m.rotationKeys);
    nodes += chunk(0xB002, node);
  }
  for (const ThreeDsCamera& c : s.cameras) {
    if (!keyframer) break;
    nodes += chunk(0xB003,
                   nodeHeader(id++, c.name) +
                       positionTrack(c.positionKeys.empty() ? std::vector<ThreeDsPositionKey>{{0, c.position}}
                                                            : c.positionKeys));
    nodes +=
        chunk(0xB004, nodeHeader(id++, c.name) +
                          positionTrack(c.targetKeys.empty() ? std::vector<ThreeDsPositionKey>{{0, c.target}}
                                                             : c.targetKeys));
  }
  std::string file = chunk(0x0002, u32(3)) + chunk(0x3D3D, editor);
  if (!nodes.empty())
    file += chunk(0xB000, chunk(0xB00A, u16(5) + cstring("") + u32(s.lastFrame)) +
                              chunk(0xB008, u32(0) + u32(s.lastFrame)) + nodes);
  return chunk(0x4D4D, file);
}

}  // namespace quorvane::testsupport
