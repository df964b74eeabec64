// The geometries of an FBX file, as far as their normals need: both forms of the format are read
// into one small tree that keeps only the nodes on the way to a geometry's polygons, control points,
// normal layer and material layer; every other subtree is stepped over (by its end offset in the
// binary form, by its braces in the ASCII one) without being looked into.
#include "FbxNormals.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvane::scene {

namespace {

static_assert(std::endian::native == std::endian::little, "binary FBX is read as little-endian");

/// What a node of the file is to the reader.
enum class Kind : std::uint8_t { Skip, Scope, Floats, Ints, Text };

struct Node {
  std::string_view name;
  Kind kind = Kind::Scope;
  std::vector<std::string> properties;  ///< the first few scalar properties, as text
  std::vector<float> floats;
  std::vector<std::int32_t> ints;
  std::vector<Node> children;
};

constexpr std::size_t kKeptProperties = 4;

/// The kind of a node named `name` inside `parent`, which sits `level` nodes below the file's top.
/// Only the way to a geometry's arrays is kept: Objects, then Geometry (FBX 7) or Model (FBX 6),
/// then its arrays and its normal and material layers, then theirs.
Kind classify(const Node& parent, int level, std::string_view name) {
  switch (level) {
    case 0:
      return name == "Objects" ? Kind::Scope : Kind::Skip;
    case 1:
      return name == "Geometry" || name == "Model" ? Kind::Scope : Kind::Skip;
    case 2:
      if (name == "Vertices") return Kind::Floats;
      if (name == "PolygonVertexIndex") return Kind::Ints;
      return name == "LayerElementNormal" || name == "LayerElementMaterial" ? Kind::Scope : Kind::Skip;
    case 3:
      if (name == "MappingInformationType" || name == "ReferenceInformationType") return Kind::Text;
      if (parent.name == "LayerElementNormal") {
        if (name == "Normals") return Kind::Floats;
        if (name == "NormalsIndex" || name == "NormalIndex") return Kind::Ints;
      } else if (name == "Materials") {
        return Kind::Ints;
      }
      return Kind::Skip;
    default:
      return Kind::Skip;
  }
}

bool isArray(Kind k) {
  return k == Kind::Floats || k == Kind::Ints;
}

/// An index of the file as a 32-bit integer; false when it is not a whole number in range.
bool toIndex(double v, std::int32_t& out) {
  if (!(v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) ||
      v != std::floor(v))
    return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

// ---- the ASCII form ----
//
// Tokens as the format has them: a key ends with ':', data are numbers, bare words or quoted
// strings, and ',' '{' '}' stand alone; ';' starts a comment that runs to the end of the line.
// A node is a key, its data, and optionally a scope in braces. FBX 7 writes an array as
// `Name: *N { a: v, v, ... }`, FBX 6 as `Name: v, v, ...`, possibly over many lines.

class AsciiReader {
 public:
  explicit AsciiReader(std::string_view text) : s_(text) {}

  bool read(Node& root) { return scope(root, 0, true); }

 private:
  enum class Token { Key, Data, Comma, Open, Close, End, Bad };

  Token lex(std::string_view& text) {
    const std::size_t n = s_.size();
    while (true) {
      while (at_ < n && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r' || s_[at_] == '\n')) ++at_;
      if (at_ < n && s_[at_] == ';') {
        const std::size_t eol = s_.find('\n', at_);
        at_ = eol == std::string_view::npos ? n : eol + 1;
        continue;
      }
      break;
    }
    if (at_ >= n) return Token::End;
    const char c = s_[at_];
    if (c == '{' || c == '}' || c == ',') {
      ++at_;
      return c == '{' ? Token::Open : c == '}' ? Token::Close : Token::Comma;
    }
    if (c == '"') {
      const std::size_t close = s_.find('"', at_ + 1);
      if (close == std::string_view::npos) return Token::Bad;
      text = s_.substr(at_ + 1, close - at_ - 1);
      at_ = close + 1;
      return Token::Data;
    }
    const std::size_t start = at_;
    while (at_ < n) {
      const char d = s_[at_];
      if (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == ',' || d == '{' || d == '}' || d == ';' ||
          d == '"' || d == ':')
        break;
      ++at_;
    }
    text = s_.substr(start, at_ - start);
    if (at_ < n && s_[at_] == ':') {
      ++at_;
      return Token::Key;
    }
    return Token::Data;
  }

  Token next(std::string_view& text) {
    if (peeked_) {
      peeked_ = false;
      text = peekText_;
      return peek_;
    }
    return lex(text);
  }

  Token peek() {
    if (!peeked_) {
      peek_ = lex(peekText_);
      peeked_ = true;
    }
    return peek_;
  }

  /// Steps over the rest of a scope whose '{' has been read.
  bool skipScope() {
    std::size_t depth = 1;
    std::string_view text;
    while (true) {
      switch (next(text)) {
        case Token::Open:
          ++depth;
          break;
        case Token::Close:
          if (--depth == 0) return true;
          break;
        case Token::End:
        case Token::Bad:
          return false;
        default:
          break;
      }
    }
  }

  static bool number(Node& into, std::string_view text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (into.kind == Kind::Floats) {
      double v = 0;
      const auto [end, ec] = std::from_chars(first, last, v);
      if (ec != std::errc() || end != last) return false;
      into.floats.push_back(static_cast<float>(v));
      return true;
    }
    std::int64_t i = 0;
    auto [end, ec] = std::from_chars(first, last, i);
    if (ec == std::errc() && end == last) {
      if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
        return false;
      into.ints.push_back(static_cast<std::int32_t>(i));
      return true;
    }
    double v = 0;  // an index written as "3.0"
    const auto [dend, dec] = std::from_chars(first, last, v);
    std::int32_t index = 0;
    if (dec != std::errc() || dend != last || !toIndex(v, index)) return false;
    into.ints.push_back(index);
    return true;
  }

  /// The nodes of one scope, up to its '}' (the end of the text at the top), kept in `parent`.
  bool scope(Node& parent, int level, bool top) {
    std::string_view text;
    while (true) {
      const Token t = next(text);
      if (t == Token::End) return top;
      if (t == Token::Close) return !top;
      if (t != Token::Key) return false;
      // The values of an FBX 7 array are the data of its one child "a".
      Node* node = nullptr;
      Node* values = nullptr;
      if (isArray(parent.kind)) {
        if (text == "a") values = &parent;
      } else if (const Kind kind = classify(parent, level, text); kind != Kind::Skip) {
        node = &parent.children.emplace_back();
        node->name = text;
        node->kind = kind;
        if (isArray(kind)) values = node;
      }
      Token u = peek();
      while (u == Token::Data || u == Token::Comma) {
        next(text);
        if (u == Token::Data) {
          if (values != nullptr) {
            // "*N", the count of an FBX 7 array, says nothing the values do not.
            if (!(values == node && !text.empty() && text[0] == '*') && !number(*values, text)) return false;
          } else if (node != nullptr && node->properties.size() < kKeptProperties) {
            node->properties.emplace_back(text);
          }
        }
        u = peek();
      }
      if (u == Token::Bad) return false;
      if (u == Token::Open) {
        next(text);
        const bool inside = node != nullptr && (node->kind == Kind::Scope || isArray(node->kind));
        if (!(inside ? scope(*node, level + 1, false) : skipScope())) return false;
      }
    }
  }

  std::string_view s_;
  std::size_t at_ = 0;
  bool peeked_ = false;
  Token peek_ = Token::End;
  std::string_view peekText_;
};

// ---- the binary form ----
//
// After a 27-byte header ("Kaydara FBX Binary  \0", 0x1A, 0x00, the version as 32 bits) come node
// records: the record's end as an offset from the start of the file, its number of properties and
// the length of its property list (32 bits each before version 7500, 64 from it), the length of
// its name (8 bits) and the name; then the properties, then the nested records, closed by a record
// of zeros. A property is a type code and its value: Y C I F D L (2, 1, 4, 4, 8, 8 bytes), S R
// (a 32-bit length and the bytes), and the arrays f d l i b (32-bit count, encoding and byte
// length, then the bytes: raw, or a zlib stream for encoding 1).

constexpr char kBinaryMagic[] = "Kaydara FBX Binary  ";  // and its '\0'
constexpr std::size_t kBinaryHeader = 27;
/// A zlib stream never inflates to more than about 1032 times its length.
constexpr std::uint64_t kMaxInflation = 1032;

class BinaryReader {
 public:
  BinaryReader(std::string_view bytes, bool wide) : b_(bytes), wide_(wide) {}

  bool read(Node& root) { return records(kBinaryHeader, b_.size(), root, 0); }

 private:
  bool u32(std::size_t at, std::size_t end, std::uint32_t& v) const {
    if (at > end || end - at < 4) return false;
    std::memcpy(&v, b_.data() + at, 4);
    return true;
  }
  bool word(std::size_t at, std::size_t end, std::uint64_t& v) const {
    if (!wide_) {
      std::uint32_t w = 0;
      if (!u32(at, end, w)) return false;
      v = w;
      return true;
    }
    if (at > end || end - at < 8) return false;
    std::memcpy(&v, b_.data() + at, 8);
    return true;
  }

  /// The records in [at, end), up to a record of zeros or the end.
  bool records(std::size_t at, std::size_t end, Node& parent, int level) {
    const std::size_t w = wide_ ? 8 : 4;
    const std::size_t header = 3 * w + 1;
    while (at < end) {
      std::uint64_t recordEnd = 0, count = 0, length = 0;
      if (end - at < header || !word(at, end, recordEnd) || !word(at + w, end, count) ||
          !word(at + 2 * w, end, length))
        return false;
      const auto nameLength = static_cast<unsigned char>(b_[at + 3 * w]);
      if (recordEnd == 0 && count == 0 && length == 0 && nameLength == 0) return true;
      const std::size_t propertiesAt = at + header + nameLength;
      if (recordEnd > end || recordEnd < propertiesAt || length > recordEnd - propertiesAt) return false;
      const std::string_view name = b_.substr(at + header, nameLength);
      const std::size_t childrenAt = propertiesAt + static_cast<std::size_t>(length);
      if (const Kind kind = classify(parent, level, name); kind != Kind::Skip) {
        Node& node = parent.children.emplace_back();
        node.name = name;
        node.kind = kind;
        if (!properties(propertiesAt, childrenAt, count, node)) return false;
        if (kind == Kind::Scope && !records(childrenAt, static_cast<std::size_t>(recordEnd), node, level + 1))
          return false;
      }
      at = static_cast<std::size_t>(recordEnd);
    }
    return true;
  }

  bool properties(std::size_t at, std::size_t end, std::uint64_t count, Node& node) {
    bool arrayRead = false;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (at >= end) return false;
      const char type = b_[at++];
      std::size_t size = 0;
      switch (type) {
        case 'C':
          size = 1;
          break;
        case 'Y':
          size = 2;
          break;
        case 'I':
        case 'F':
          size = 4;
          break;
        case 'D':
        case 'L':
          size = 8;
          break;
        case 'S':
        case 'R': {
          std::uint32_t n = 0;
          if (!u32(at, end, n) || n > end - at - 4) return false;
          if (type == 'S' && !isArray(node.kind) && node.properties.size() < kKeptProperties)
            node.properties.emplace_back(b_.substr(at + 4, n));
          at += 4 + n;
          continue;
        }
        case 'f':
        case 'd':
        case 'l':
        case 'i':
        case 'b': {
          std::uint32_t n = 0, encoding = 0, bytes = 0;
          if (!u32(at, end, n) || !u32(at + 4, end, encoding) || !u32(at + 8, end, bytes) ||
              bytes > end - at - 12)
            return false;
          if (isArray(node.kind) && !arrayRead) {
            if (!array(type, n, encoding, b_.substr(at + 12, bytes), node)) return false;
            arrayRead = true;
          }
          at += 12 + static_cast<std::size_t>(bytes);
          continue;
        }
        default:
          return false;
      }
      if (size > end - at) return false;
      if (!isArray(node.kind) && node.properties.size() < kKeptProperties)
        node.properties.push_back(scalar(type, at));
      at += size;
    }
    return at == end;
  }

  std::string scalar(char type, std::size_t at) const {
    const char* p = b_.data() + at;
    switch (type) {
      case 'C':
        return std::to_string(static_cast<int>(static_cast<unsigned char>(*p)));
      case 'Y': {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        return std::to_string(v);
      }
      case 'I': {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return std::to_string(v);
      }
      case 'L': {
        std::int64_t v;
        std::memcpy(&v, p, 8);
        return std::to_string(v);
      }
      case 'F': {
        float v;
        std::memcpy(&v, p, 4);
        return std::to_string(v);
      }
      default: {
        double v;
        std::memcpy(&v, p, 8);
        return std::to_string(v);
      }
    }
  }

  /// An array property's values into the node, converted to the node's kind.
  static bool array(char type, std::uint32_t n, std::uint32_t encoding, std::string_view data, Node& node) {
    const std::size_t element = type == 'b' ? 1 : type == 'f' || type == 'i' ? 4 : 8;
    const bool floating = type == 'f' || type == 'd';
    if ((node.kind == Kind::Floats) != floating || type == 'b') return false;
    const std::uint64_t raw = std::uint64_t(n) * element;
    std::vector<unsigned char> inflated;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    if (encoding == 0) {
      if (data.size() != raw) return false;
    } else if (encoding == 1) {
      if (raw > data.size() * kMaxInflation || !inflate(data, static_cast<std::size_t>(raw), inflated))
        return false;
      p = inflated.data();
    } else {
      return false;
    }
    if (floating) {
      node.floats.resize(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        if (type == 'f') {
          std::memcpy(&node.floats[i], p + 4 * std::size_t(i), 4);
        } else {
          double v;
          std::memcpy(&v, p + 8 * std::size_t(i), 8);
          node.floats[i] = static_cast<float>(v);
        }
      }
      return true;
    }
    node.ints.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (type == 'i') {
        std::memcpy(&node.ints[i], p + 4 * std::size_t(i), 4);
      } else {
        std::int64_t v;
        std::memcpy(&v, p + 8 * std::size_t(i), 8);
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
          return false;
        node.ints[i] = static_cast<std::int32_t>(v);
      }
    }
    return true;
  }

  /// Inflates a zlib stream that must give exactly `size` bytes. The buffer grows with what the
  /// stream gives, so a count that lies costs no more memory than the data there is.
  static bool inflate(std::string_view data, std::size_t size, std::vector<unsigned char>& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    out.resize(std::min<std::size_t>(size, std::max<std::size_t>(data.size() * 4, 1 << 16)));
    int rc = Z_OK;
    while (rc == Z_OK) {
      if (z.total_out == out.size()) {
        if (out.size() == size) break;
        out.resize(std::min(size, out.size() * 2));
      }
      z.next_out = out.data() + z.total_out;
      z.avail_out = static_cast<uInt>(out.size() - z.total_out);
      rc = ::inflate(&z, Z_NO_FLUSH);
    }
    if (rc == Z_OK) {  // every byte there: only the stream's end may follow
      unsigned char extra;
      z.next_out = &extra;
      z.avail_out = 1;
      rc = ::inflate(&z, Z_NO_FLUSH);
      if (z.avail_out == 0) rc = Z_DATA_ERROR;
    }
    const bool ok = rc == Z_STREAM_END && z.total_out == size;
    inflateEnd(&z);
    return ok;
  }

  std::string_view b_;
  bool wide_;
};

const Node* child(const Node& n, std::string_view name) {
  for (const Node& c : n.children)
    if (c.name == name) return &c;
  return nullptr;
}

std::string text(const Node& layer, std::string_view name) {
  const Node* n = child(layer, name);
  return n != nullptr && !n->properties.empty() ? n->properties.front() : std::string();
}

/// A geometry's name without its class: "Geometry::name" (ASCII) or "name\0\1Geometry" (binary).
std::string objectName(const std::string& full) {
  if (const std::size_t sep = full.find(std::string_view("\0\1", 2)); sep != std::string::npos)
    return full.substr(0, sep);
  if (const std::size_t sep = full.find("::"); sep != std::string::npos) return full.substr(sep + 2);
  return full;
}

}  // namespace

std::optional<std::vector<FbxGeometry>> readFbxGeometries(std::string_view bytes) {
  Node root;
  root.name = "";
  const bool binary = bytes.size() >= kBinaryHeader && std::memcmp(bytes.data(), kBinaryMagic, 21) == 0;
  if (binary) {
    std::uint32_t version = 0;
    std::memcpy(&version, bytes.data() + 23, 4);
    if (!BinaryReader(bytes, version >= 7500).read(root)) return std::nullopt;
  } else if (!AsciiReader(bytes).read(root)) {
    return std::nullopt;
  }

  std::vector<FbxGeometry> out;
  for (const Node& objects : root.children) {
    for (const Node& g : objects.children) {
      const Node* points = child(g, "Vertices");
      const Node* polygons = child(g, "PolygonVertexIndex");
      const bool fbx7 = g.name == "Geometry";
      // FBX 7 geometries of other classes ("Shape": blend shapes) and models are not meshes here.
      if (fbx7 ? g.properties.size() < 3 || g.properties[2] != "Mesh"
               : points == nullptr || polygons == nullptr)
        continue;
      FbxGeometry geometry;
      const std::size_t nameAt = fbx7 ? 1 : 0;
      if (g.properties.size() > nameAt) geometry.name = objectName(g.properties[nameAt]);
      if (points != nullptr) geometry.controlPoints = points->floats;
      if (polygons != nullptr) geometry.polygonVertices = polygons->ints;
      if (const Node* layer = child(g, "LayerElementNormal")) {
        FbxLayerElement& e = geometry.normals.emplace();
        e.mapping = text(*layer, "MappingInformationType");
        e.reference = text(*layer, "ReferenceInformationType");
        if (const Node* values = child(*layer, "Normals")) e.values = values->floats;
        const Node* index = child(*layer, "NormalsIndex");
        if (index == nullptr) index = child(*layer, "NormalIndex");
        if (index != nullptr) e.index = index->ints;
      }
      if (const Node* layer = child(g, "LayerElementMaterial")) {
        FbxLayerElement& e = geometry.materials.emplace();
        e.mapping = text(*layer, "MappingInformationType");
        e.reference = text(*layer, "ReferenceInformationType");
        if (const Node* index = child(*layer, "Materials")) e.index = index->ints;
      }
      out.push_back(std::move(geometry));
    }
  }
  return out;
}

std::optional<std::vector<Vec3>> fbxCornerNormals(const FbxGeometry& g) {
  if (!g.normals) return std::nullopt;
  const FbxLayerElement& l = *g.normals;
  enum { ByCorner, ByPolygon, ByPoint, Same } by;
  if (l.mapping == "ByPolygonVertex")
    by = ByCorner;
  else if (l.mapping == "ByPolygon")
    by = ByPolygon;
  else if (l.mapping == "ByVertice" || l.mapping == "ByVertex")
    by = ByPoint;
  else if (l.mapping == "AllSame")
    by = Same;
  else
    return std::nullopt;
  const bool indexed = l.reference == "IndexToDirect" || l.reference == "Index";
  if (!indexed && l.reference != "Direct" && !l.reference.empty()) return std::nullopt;
  if (l.values.size() % 3 != 0) return std::nullopt;
  const std::size_t values = l.values.size() / 3, points = g.controlPoints.size() / 3;
  const auto& corners = g.polygonVertices;
  // Corners after the last polygon's end make no face: any normal will do for them.
  std::size_t closed = corners.size();
  while (closed > 0 && corners[closed - 1] >= 0) --closed;

  std::vector<Vec3> out(corners.size());
  std::size_t polygon = 0;
  for (std::size_t c = 0; c < corners.size(); ++c) {
    const std::int64_t raw = corners[c];
    const std::int64_t point = raw < 0 ? -raw - 1 : raw;
    if (static_cast<std::uint64_t>(point) >= points) return std::nullopt;
    std::uint64_t item = by == ByCorner ? c : by == ByPolygon ? polygon : by == ByPoint ? point : 0;
    bool found = true;
    if (indexed) {
      found = item < l.index.size() && l.index[item] >= 0;
      if (found) item = static_cast<std::uint64_t>(l.index[item]);
    }
    found = found && item < values;
    if (!found) {
      if (c < closed) return std::nullopt;
    } else {
      out[c] = {l.values[3 * item], l.values[3 * item + 1], l.values[3 * item + 2]};
    }
    if (raw < 0) ++polygon;
  }
  return out;
}

std::optional<std::vector<std::int32_t>> fbxPolygonMaterials(const FbxGeometry& g) {
  const std::size_t polygons = static_cast<std::size_t>(std::count_if(
      g.polygonVertices.begin(), g.polygonVertices.end(), [](std::int32_t i) { return i < 0; }));
  if (!g.materials || g.materials->mapping == "AllSame" || g.materials->index.empty())
    return std::vector<std::int32_t>(
        polygons, g.materials && !g.materials->index.empty() ? g.materials->index.front() : 0);
  if (g.materials->mapping != "ByPolygon" || g.materials->index.size() != polygons) return std::nullopt;
  return g.materials->index;
}

}  // namespace quorvane::scene
