// FBX documents for tests as a tree of nodes, written in the ASCII form (FBX 7.4 text) or the
// binary one (version 7400 with 32-bit record offsets, 7500 with 64-bit ones; arrays raw or zlib
// compressed), and a mesh document built on it: one geometry with its polygons, a normal layer of
// any mapping and reference, optionally a material per polygon, and the model that places it.
// Enough of the format for Assimp's FBX reader. Users link zlib.
#pragma once

#include <quorvane/testsupport/FbxLayers.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace quorvane::testsupport {

/// A property: 'I', 'L', 'D', 'S' scalars and 'd', 'i' arrays in the binary form.
using FbxProperty = std::variant<std::int32_t, std::int64_t, double, std::string, std::vector<double>,
                                 std::vector<std::int32_t>>;

// Children are held by value, so a node owns its whole subtree. It is an aggregate filled by brace
// lists throughout, so the order name, properties, children matters.
struct FbxNode {
  std::string name;
  std::vector<FbxProperty> properties;
  std::vector<FbxNode> children;
};

// A new form needs a case in fbxFormName and a place in the tests of fbxWrite. Otherwise it is
// named "Binary7500Zlib" and written as uncompressed 7400.
enum class FbxForm { Ascii, Binary7400, Binary7400Zlib, Binary7500, Binary7500Zlib };

inline const char* fbxFormName(FbxForm f) {
  switch (f) {
    case FbxForm::Ascii:
      return "Ascii";
    case FbxForm::Binary7400:
      return "Binary7400";
    case FbxForm::Binary7400Zlib:
      return "Binary7400Zlib";
    case FbxForm::Binary7500:
      return "Binary7500";
    default:
      return "Binary7500Zlib";
  }
}

namespace detail {

// Writes one node and, by recursion, its subtree, each level one tab deeper. Numbers take the
// precision the caller has set on the stream. Strings go between quotes without escaping, so they
// must hold no double quote.
inline void fbxAsciiNode(std::ostringstream& o, const FbxNode& n, int depth) {
  const std::string indent(static_cast<std::size_t>(depth), '\t');
  o << indent << n.name << ": ";
  for (std::size_t i = 0; i < n.properties.size(); ++i) {
    const FbxProperty& p = n.properties[i];
    if (i > 0) o << ", ";
    if (const auto* s = std::get_if<std::string>(&p)) {
      o << '"' << *s << '"';
    } else if (const auto* d = std::get_if<std::vector<double>>(&p)) {
      // An array is its count and a braced "a:" list: {1, 2.5} gives "*2 {", then "a: 1,2.5".
      // Since that opens a block of its own, an array property belongs on a node without children.
      o << '*' << d->size() << " {\n" << indent << "\ta: ";
      for (std::size_t k = 0; k < d->size(); ++k) o << (k ? "," : "") << (*d)[k];
      o << '\n' << indent << '}';
    } else if (const auto* v = std::get_if<std::vector<std::int32_t>>(&p)) {
      o << '*' << v->size() << " {\n" << indent << "\ta: ";
      for (std::size_t k = 0; k < v->size(); ++k) o << (k ? "," : "") << (*v)[k];
      o << '\n' << indent << '}';
    } else {
      // The scalars are what is left here. The visitor is still instantiated for the vectors,
      // which have no stream operator, so without the constexpr test this would not compile.
      std::visit(
          [&](const auto& x) {
            if constexpr (std::is_arithmetic_v<std::decay_t<decltype(x)>>) o << x;
          },
          p);
    }
  }
  if (!n.children.empty()) {
    o << " {\n";
    for (const FbxNode& c : n.children) fbxAsciiNode(o, c, depth + 1);
    o << indent << '}';
  } else if (n.properties.empty()) {
    // A node with neither properties nor children still gets an empty pair of braces; one with
    // properties alone ends with its line.
    o << " {\n" << indent << '}';
  }
  o << '\n';
}

// Builds the binary form in one growing string. Call node() for each top-level node in document
// order, then finish() once, since finish() appends the ending to the same buffer. The version
// fixes the width of the record words for the whole document.
class FbxBinaryWriter {
 public:
  FbxBinaryWriter(std::uint32_t version, bool compress) : wide_(version >= 7500), compress_(compress) {
    // The length is given because the text holds zero bytes, where a plain C string would stop.
    // These 23 bytes and the version make a 27-byte header, so the first record starts at offset
    // 27.
    out_.assign("Kaydara FBX Binary  \0\x1a\0", 23);
    u32(version);
  }
  // A record opens with its end offset, property count and property byte length, then the name
  // with a one-byte length, so a name may have at most 255 bytes. The first and third words are
  // not known yet: they are written as zero and patched later. Positions are kept as indices, not
  // pointers, because the string may reallocate as it grows.
  void node(const FbxNode& n) {
    const std::size_t at = out_.size();
    word(0);
    word(n.properties.size());
    word(0);
    out_.push_back(static_cast<char>(n.name.size()));
    out_ += n.name;
    const std::size_t propertiesAt = out_.size();
    for (const FbxProperty& p : n.properties) property(p);
    // The length is the third word: two words in, 8 bytes with 32-bit words and 16 with 64-bit
    // ones. It covers the properties but not the name or the children.
    patch(at + (wide_ ? 16 : 8), out_.size() - propertiesAt);
    if (!n.children.empty()) {
      for (const FbxNode& c : n.children) node(c);
      // The null record closes a list of children, so a leaf has none.
      nullRecord();
    }
    // Patched last so that the end covers the children and their null record. It counts from the
    // start of the document: a first node "C" with no properties in version 7400 ends at 27 + 12 +
    // 1 + 1 = 41.
    patch(at, out_.size());
  }
  std::string finish() {
    nullRecord();
    out_.append(16, '\0');  // footer: an id, padding, the version again; the readers skip it
    return out_;
  }

 private:
  // Always four bytes, low byte first, whatever the version; bits above 32 are dropped. word() is
  // the one that widens.
  void u32(std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void word(std::uint64_t v) {
    for (int i = 0; i < (wide_ ? 8 : 4); ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  // Must write the same width as word(), or it would overrun or only partly fill the placeholder.
  void patch(std::size_t at, std::uint64_t v) {
    for (int i = 0; i < (wide_ ? 8 : 4); ++i) out_[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  // An all-zero record header: three words and the name length, so 3 * 4 + 1 = 13 bytes or 3 * 8 +
  // 1 = 25.
  void nullRecord() { out_.append(wide_ ? 25 : 13, '\0'); }
  // Copies the value in the host's byte order, while u32() and word() fix theirs as little-endian.
  template <class T>
  void raw(const T& v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out_.append(b, sizeof(T));
  }
  template <class T>
  void array(char type, const std::vector<T>& v) {
    // After the type code come element count, encoding (0 raw, 1 zlib) and byte length, then the
    // data. Three doubles uncompressed give 3, 0, 24. With zlib the count stays 3 and the length
    // is that of the compressed bytes.
    out_.push_back(type);
    std::string bytes(v.size() * sizeof(T), '\0');
    if (!v.empty()) std::memcpy(bytes.data(), v.data(), bytes.size());
    if (compress_) {
      // compressBound gives the worst case for the buffer. compress() then sets size to the bytes
      // really used, and the string is cut to that so the length written below matches.
      uLongf size = compressBound(static_cast<uLong>(bytes.size()));
      std::string z(size, '\0');
      compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
               static_cast<uLong>(bytes.size()));
      z.resize(size);
      bytes = std::move(z);
    }
    u32(v.size());
    u32(compress_ ? 1 : 0);
    u32(bytes.size());
    out_ += bytes;
  }
  void property(const FbxProperty& p) {
    if (const auto* i = std::get_if<std::int32_t>(&p)) {
      out_.push_back('I');
      raw(*i);
    } else if (const auto* l = std::get_if<std::int64_t>(&p)) {
      out_.push_back('L');
      raw(*l);
    } else if (const auto* d = std::get_if<double>(&p)) {
      out_.push_back('D');
      raw(*d);
    } else if (const auto* s = std::get_if<std::string>(&p)) {
      // An object's "Class::name" is "name\0\1Class" in the binary form.
      std::string text = *s;
      // "Geometry::mesh" becomes "mesh", the two separator bytes and "Geometry", again 14 bytes.
      // The split is at the first "::", and it applies to any string property that holds one, not
      // just object names.
      if (const std::size_t sep = text.find("::"); sep != std::string::npos)
        text = text.substr(sep + 2) + std::string("\0\1", 2) + text.substr(0, sep);
      out_.push_back('S');
      u32(text.size());
      out_ += text;
    } else if (const auto* a = std::get_if<std::vector<double>>(&p)) {
      array('d', *a);
    } else {
      array('i', std::get<std::vector<std::int32_t>>(p));
    }
  }

  std::string out_;
  bool wide_;
  bool compress_;
};

}  // namespace detail

/// A document in the given form.
inline std::string fbxWrite(const std::vector<FbxNode>& document, FbxForm form) {
  if (form == FbxForm::Ascii) {
    std::ostringstream o;
    // Seventeen significant digits let a double come back from text unchanged.
    o.precision(17);
    o << "; FBX 7.4.0 project file\n";
    for (const FbxNode& n : document) detail::fbxAsciiNode(o, n, 0);
    return o.str();
  }
  const bool wide = form == FbxForm::Binary7500 || form == FbxForm::Binary7500Zlib;
  detail::FbxBinaryWriter w(wide ? 7500 : 7400,
                            form == FbxForm::Binary7400Zlib || form == FbxForm::Binary7500Zlib);
  for (const FbxNode& n : document) w.node(n);
  return w.finish();
}

/// One mesh: its control points, its polygons the FBX way (last corner -(i + 1)), an optional
/// normal layer, and optionally a material for each polygon (then as many materials as the largest
/// index needs).
struct FbxMesh {
  std::string name = "mesh";
  std::vector<double> vertices;
  // A quad on points 0, 1, 2, 3 is stored as 0, 1, 2, -4. The added one lets point 0 end a polygon
  // too, as -1.
  std::vector<int> polygonVertices;
  std::vector<FbxLayer> normals;  ///< none or one
  // The name of the index node, used when the normal layer's reference is "IndexToDirect".
  std::string normalIndexName = "NormalsIndex";
  std::vector<int> materials;  ///< by polygon; empty: no material layer
};

/// The document of one mesh node at the origin, y up, centimetres.
inline std::vector<FbxNode> fbxMeshDocument(const FbxMesh& m, int version = 7400) {
  // The version goes into the FBXVersion node alone. The header and word width of a binary
  // document follow the form given to fbxWrite, so for a 7500 form pass 7500 here too.
  auto p = [](const char* name, const char* type, const char* label, std::int32_t v) {
    return FbxNode{"P", {std::string(name), std::string(type), std::string(label), std::string(), v}, {}};
  };
  std::vector<FbxNode> doc;
  doc.push_back(
      {"FBXHeaderExtension",
       {},
       {{"FBXHeaderVersion", {std::int32_t{1003}}, {}}, {"FBXVersion", {std::int32_t{version}}, {}}}});
  doc.push_back({"GlobalSettings",
                 {},
                 {{"Version", {std::int32_t{1000}}, {}},
                  {"Properties70",
                   {},
                   {p("UpAxis", "int", "Integer", 1), p("UpAxisSign", "int", "Integer", 1),
                    p("FrontAxis", "int", "Integer", 2), p("FrontAxisSign", "int", "Integer", 1),
                    p("CoordAxis", "int", "Integer", 0), p("CoordAxisSign", "int", "Integer", 1)}}}});

  // The C++ type picks the type code in the binary form, so object ids are made 64-bit explicitly,
  // here and in the connections. The geometry is 100, the model 200, the materials 300 upwards.
  FbxNode geometry{"Geometry", {std::int64_t{100}, "Geometry::" + m.name, std::string("Mesh")}, {}};
  geometry.children.push_back({"Vertices", {m.vertices}, {}});
  geometry.children.push_back(
      {"PolygonVertexIndex",
       {std::vector<std::int32_t>(m.polygonVertices.begin(), m.polygonVertices.end())},
       {}});
  geometry.children.push_back({"GeometryVersion", {std::int32_t{124}}, {}});
  // Filled alongside the layer elements below and added to the geometry after them. Each entry
  // points to its element by type and index.
  FbxNode layer{"Layer", {std::int32_t{0}}, {{"Version", {std::int32_t{100}}, {}}}};
  auto element = [](const char* type) {
    return FbxNode{
        "LayerElement", {}, {{"Type", {std::string(type)}, {}}, {"TypedIndex", {std::int32_t{0}}, {}}}};
  };
  // Each element is written with index 0, matching the TypedIndex of 0 above, which is why there
  // may be at most one.
  for (const FbxLayer& l : m.normals) {
    FbxNode e{"LayerElementNormal",
              {std::int32_t{0}},
              {{"Version", {std::int32_t{101}}, {}},
               {"Name", {std::string()}, {}},
               {"MappingInformationType", {l.mapping}, {}},
               {"ReferenceInformationType", {l.reference}, {}},
               {"Normals", {l.values}, {}}}};
    if (l.reference == "IndexToDirect")
      e.children.push_back(
          {m.normalIndexName, {std::vector<std::int32_t>(l.index.begin(), l.index.end())}, {}});
    geometry.children.push_back(std::move(e));
    layer.children.push_back(element("LayerElementNormal"));
  }
  int materialCount = 0;
  if (!m.materials.empty()) {
    // Polygons with materials 0 and 2 give a count of 3, so material 1 is created as well though
    // no polygon uses it.
    for (const int k : m.materials) materialCount = std::max(materialCount, k + 1);
    geometry.children.push_back(
        {"LayerElementMaterial",
         {std::int32_t{0}},
         {{"Version", {std::int32_t{101}}, {}},
          {"Name", {std::string()}, {}},
          {"MappingInformationType", {std::string("ByPolygon")}, {}},
          {"ReferenceInformationType", {std::string("IndexToDirect")}, {}},
          {"Materials", {std::vector<std::int32_t>(m.materials.begin(), m.materials.end())}, {}}}});
    layer.children.push_back(element("LayerElementMaterial"));
  }
  geometry.children.push_back(std::move(layer));

  FbxNode objects{"Objects", {}, {}};
  objects.children.push_back(std::move(geometry));
  objects.children.push_back({"Model",
                              {std::int64_t{200}, "Model::" + m.name, std::string("Mesh")},
                              {{"Version", {std::int32_t{232}}, {}}}});
  FbxNode connections{"Connections", {}, {}};
  // A link from child to parent: the model hangs on the root, id 0, and the geometry on the model.
  auto oo = [](std::int64_t a, std::int64_t b) { return FbxNode{"C", {std::string("OO"), a, b}, {}}; };
  connections.children.push_back(oo(200, 0));
  connections.children.push_back(oo(100, 200));
  for (int k = 0; k < materialCount; ++k) {
    objects.children.push_back({"Material",
                                {std::int64_t{300 + k}, "Material::m" + std::to_string(k), std::string()},
                                {{"Version", {std::int32_t{102}}, {}}}});
    // Materials are connected to the model in index order, the order the polygon indices count in.
    connections.children.push_back(oo(300 + k, 200));
  }
  doc.push_back(std::move(objects));
  doc.push_back(std::move(connections));
  return doc;
}

}  // namespace quorvane::testsupport
