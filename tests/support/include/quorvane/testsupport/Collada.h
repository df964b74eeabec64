// A small COLLADA 1.4.1 writer for tests: triangle meshes, skin controllers, perspective cameras,
// a node tree with translate and rotate transforms, and linear animation channels. Y is up and
// the unit is the metre; times are seconds.
#pragma once

#include <array>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::testsupport {

// Turns a scene description held in plain structs into the text of a COLLADA document. collada()
// writes the libraries in a fixed order, cameras, geometries, controllers and animations, then the
// node tree, using the dae_detail helpers for number lists, sources and nodes. The parts refer to
// each other by id alone: a node names a mesh, skin or camera, a skin names its mesh and joints,
// and a channel names a node's transform. Ids go into the text as they stand, so they must be
// unique, valid in XML and spelled alike on both sides.
struct DaeMesh {
  std::string id;
  std::vector<std::array<float, 3>> positions;
  // Zero-based indices into `positions`, three per triangle.
  std::vector<std::array<unsigned, 3>> triangles;
};

/// A skin of a mesh on joints named by their nodes' ids. Inverse bind matrices are row-major.
struct DaeSkin {
  // `id` is what a node's "controller:<id>" refers to; `mesh` is the id of the DaeMesh being
  // deformed.
  std::string id, mesh;
  std::vector<std::string> joints;
  // One matrix per joint, in the order of `joints`, as the two lists are matched by position.
  std::vector<std::array<float, 16>> inverseBinds;
  /// Per vertex: (joint index, weight) pairs, as the file gives them.
  std::vector<std::vector<std::pair<unsigned, float>>> weights;
};

// A perspective camera; its near and far planes are fixed at 0.1 and 1000 by the writer.
struct DaeCamera {
  std::string id;
  float xfovDegrees = 60, aspect = 1.5f;
};

// A node's translate is written before its rotate, so in COLLADA the node turns about its own
// origin and is then moved within its parent.
struct DaeNode {
  std::string id;
  std::array<float, 3> translate{0, 0, 0};  ///< sid "location"
  std::array<float, 4> rotate{0, 1, 0, 0};  ///< axis and degrees; sid "turn"
  bool joint = false;
  std::string
      instance;  ///< "geometry:<id>", "controller:<id>" (with this node's skeleton root), "camera:<id>"
  std::string skeleton;  ///< for a controller: the id of its skeleton's root node
  std::vector<DaeNode> children;
};

/// One animated value: target is "<node id>/location" (three values per key) or
/// "<node id>/turn.ANGLE" (one).
struct DaeChannel {
  std::string target;
  std::vector<float> times;
  // Flat list, key after key: two keys of a location take six values, two keys of an angle take
  // two.
  std::vector<float> values;
};

struct DaeScene {
  std::vector<DaeMesh> meshes;
  std::vector<DaeSkin> skins;
  std::vector<DaeCamera> cameras;
  std::vector<DaeNode> nodes;
  std::vector<DaeChannel> channels;
};

namespace dae_detail {

// Joins the values with single spaces and none at either end; an empty vector gives an empty
// string.
template <class T>
std::string list(const std::vector<T>& values) {
  std::ostringstream o;
  // Nine significant digits are enough to read a float back unchanged.
  o.precision(9);
  for (std::size_t i = 0; i < values.size(); ++i) o << (i ? " " : "") << values[i];
  return o.str();
}

// Writes a float array with its accessor. The array counts single floats and the accessor counts
// groups of `stride`: four positions give 12 and 4. The size should therefore be a multiple of
// `stride`, which must not be zero.
inline std::string floatSource(const std::string& id, const std::vector<float>& values, int stride,
                               const std::string& params) {
  std::ostringstream o;
  o << "<source id=\"" << id << "\"><float_array id=\"" << id << "-array\" count=\"" << values.size() << "\">"
    << list(values) << "</float_array><technique_common><accessor source=\"#" << id << "-array\" count=\""
    << values.size() / stride << "\" stride=\"" << stride << "\">" << params
    << "</accessor></technique_common></source>\n";
  return o.str();
}

inline std::string param(const char* name, const char* type = "float") {
  return std::string("<param name=\"") + name + "\" type=\"" + type + "\"/>";
}

// Writes a node and, by recursion, its subtree. The id is repeated as the sid because a skin's
// Name_array finds its joints by sid, while channel targets start from the id.
inline void node(std::ostringstream& o, const DaeNode& n) {
  o << "<node id=\"" << n.id << "\" name=\"" << n.id << "\" sid=\"" << n.id << "\" type=\""
    << (n.joint ? "JOINT" : "NODE") << "\"><translate sid=\"location\">" << n.translate[0] << " "
    << n.translate[1] << " " << n.translate[2] << "</translate><rotate sid=\"turn\">" << n.rotate[0] << " "
    << n.rotate[1] << " " << n.rotate[2] << " " << n.rotate[3] << "</rotate>";
  // Splits at the first colon: "geometry:quad" becomes an instance_geometry element with url
  // "#quad". Without a colon, as in the empty default, the node carries no instance.
  const auto colon = n.instance.find(':');
  if (colon != std::string::npos) {
    const std::string kind = n.instance.substr(0, colon), url = n.instance.substr(colon + 1);
    o << "<instance_" << kind << " url=\"#" << url << "\">";
    if (!n.skeleton.empty()) o << "<skeleton>#" << n.skeleton << "</skeleton>";
    o << "</instance_" << kind << ">";
  }
  // Children are written before the closing tag, so they inherit this node's transform.
  for (const DaeNode& c : n.children) node(o, c);
  o << "</node>\n";
}

}  // namespace dae_detail

inline std::string collada(const DaeScene& s) {
  using namespace dae_detail;
  std::ostringstream o;
  // Also governs the transforms, since node() writes to this same stream.
  o.precision(9);
  o << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
       "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
       "<asset><unit name=\"meter\" meter=\"1\"/><up_axis>Y_UP</up_axis></asset>\n";
  o << "<library_cameras>\n";
  for (const DaeCamera& c : s.cameras)
    o << "<camera id=\"" << c.id << "\" name=\"" << c.id << "\"><optics><technique_common><perspective><xfov>"
      << c.xfovDegrees << "</xfov><aspect_ratio>" << c.aspect
      << "</aspect_ratio><znear>0.1</znear><zfar>1000</zfar></perspective></technique_common></optics></"
         "camera>\n";
  o << "</library_cameras>\n<library_geometries>\n";
  for (const DaeMesh& m : s.meshes) {
    std::vector<float> positions;
    for (const auto& p : m.positions) positions.insert(positions.end(), p.begin(), p.end());
    std::vector<unsigned> indices;
    for (const auto& t : m.triangles) indices.insert(indices.end(), t.begin(), t.end());
    // The triangles refer to the vertices element, which in turn refers to the positions source;
    // the three ids derived from the mesh id must stay in step.
    o << "<geometry id=\"" << m.id << "\" name=\"" << m.id << "\"><mesh>\n"
      << floatSource(m.id + "-positions", positions, 3, param("X") + param("Y") + param("Z"))
      << "<vertices id=\"" << m.id << "-vertices\"><input semantic=\"POSITION\" source=\"#" << m.id
      << "-positions\"/></vertices>\n"
      << "<triangles count=\"" << m.triangles.size() << "\"><input semantic=\"VERTEX\" source=\"#" << m.id
      << "-vertices\" offset=\"0\"/><p>" << list(indices) << "</p></triangles>\n</mesh></geometry>\n";
  }
  o << "</library_geometries>\n<library_controllers>\n";
  for (const DaeSkin& k : s.skins) {
    std::vector<float> binds, weights;
    for (const auto& b : k.inverseBinds) binds.insert(binds.end(), b.begin(), b.end());
    // `counts` has the number of influences per vertex and `pairs` the joint and weight indices in
    // one run. Vertices {(0, 1)} and {(0, 0.25), (1, 0.75)} give counts 1 2, weights 1 0.25 0.75
    // and pairs 0 0 0 1 1 2.
    std::vector<unsigned> counts, pairs;
    for (const auto& vertex : k.weights) {
      counts.push_back(static_cast<unsigned>(vertex.size()));
      for (const auto& [joint, weight] : vertex) {
        pairs.push_back(joint);
        // Taken before the push below, so the size is the index the new weight is about to get.
        pairs.push_back(static_cast<unsigned>(weights.size()));
        weights.push_back(weight);
      }
    }
    // The bind shape matrix is the identity, so mesh positions enter the skin unchanged. Offsets 0
    // and 1 tell the reader that `v` alternates joint and weight index.
    o << "<controller id=\"" << k.id << "\"><skin source=\"#" << k.mesh << "\">\n"
      << "<bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</bind_shape_matrix>\n"
      << "<source id=\"" << k.id << "-joints\"><Name_array id=\"" << k.id << "-joints-array\" count=\""
      << k.joints.size() << "\">" << list(k.joints) << "</Name_array><technique_common><accessor source=\"#"
      << k.id << "-joints-array\" count=\"" << k.joints.size() << "\" stride=\"1\">" << param("JOINT", "name")
      << "</accessor></technique_common></source>\n"
      << floatSource(k.id + "-binds", binds, 16, param("TRANSFORM", "float4x4"))
      << floatSource(k.id + "-weights", weights, 1, param("WEIGHT"))
      << "<joints><input semantic=\"JOINT\" source=\"#" << k.id
      << "-joints\"/><input semantic=\"INV_BIND_MATRIX\" source=\"#" << k.id << "-binds\"/></joints>\n"
      << "<vertex_weights count=\"" << k.weights.size() << "\"><input semantic=\"JOINT\" source=\"#" << k.id
      << "-joints\" offset=\"0\"/><input semantic=\"WEIGHT\" source=\"#" << k.id
      << "-weights\" offset=\"1\"/>"
      << "<vcount>" << list(counts) << "</vcount><v>" << list(pairs)
      << "</v></vertex_weights>\n</skin></controller>\n";
  }
  o << "</library_controllers>\n<library_animations>\n";
  for (std::size_t i = 0; i < s.channels.size(); ++i) {
    const DaeChannel& c = s.channels[i];
    const std::string id = "channel" + std::to_string(i);
    // Values per key: six values over two times give 3, a location, and two over two give 1, an
    // angle. `times` must not be empty, as it is the divisor.
    const int stride = static_cast<int>(c.values.size() / c.times.size());
    // Data runs from the input and output sources through the sampler to the channel's target; the
    // id numbered by position keeps these names apart between channels.
    o << "<animation id=\"" << id << "\">\n"
      << floatSource(id + "-input", c.times, 1, param("TIME"))
      << floatSource(id + "-output", c.values, stride,
                     stride == 3 ? param("X") + param("Y") + param("Z") : param("ANGLE"))
      << "<sampler id=\"" << id << "-sampler\"><input semantic=\"INPUT\" source=\"#" << id
      << "-input\"/><input semantic=\"OUTPUT\" source=\"#" << id << "-output\"/></sampler>\n"
      << "<channel source=\"#" << id << "-sampler\" target=\"" << c.target << "\"/>\n</animation>\n";
  }
  o << "</library_animations>\n<library_visual_scenes><visual_scene id=\"scene\">\n";
  for (const DaeNode& n : s.nodes) node(o, n);
  o << "</visual_scene></library_visual_scenes>\n<scene><instance_visual_scene url=\"#scene\"/></scene>\n"
       "</COLLADA>\n";
  return o.str();
}

}  // namespace quorvane::testsupport
