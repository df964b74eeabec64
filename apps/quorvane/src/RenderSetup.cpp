/*
 * Turns the written choices of a render into checked values: a JSON setup, and the strings of the
 * --set, camera and renderer options. parseSetup parses the text, then hands each top-level key to
 * a table of readers; the entries of "elements" go through a second table, and camera and renderer
 * reuse the option parsers. Those parsers throw UsageError, which the setup path turns into
 * CommandError naming the source and the key. applySetOptions adds to elements that already exist,
 * so it has to run after the element list is built.
 */
#include "RenderSetup.h"

#include "Errors.h"
#include "OutputFile.h"

#include <nlohmann/json.hpp>

#include <quorvane/mentalray/RenderPlan.h>
#include <quorvane/mentalray/Renderer.h>
#include <quorvane/scene/Scene.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <sstream>

namespace quorvane::cli {

namespace {

using nlohmann::json;

// An empty key drops the quoted part: source "a.json" and key "width" give "a.json: 'width': ...",
// an empty key gives "a.json: ...".
[[noreturn]] void fail(const std::string& source, const std::string& key, const std::string& message) {
  throw CommandError(source + ": " + (key.empty() ? "" : "'" + key + "': ") + message);
}

const char* typeName(const json& value) {
  return value.type_name();
}

// A number written as a float passes if its value is whole: 640.0 and 6.4e2 both read as 640,
// while 640.5 is refused.
int readInt(const json& value, const std::string& source, const std::string& key, int lo, int hi) {
  if (!value.is_number_integer() &&
      !(value.is_number_float() && std::floor(value.get<double>()) == value.get<double>()))
    fail(source, key, std::string("expected an integer, found ") + typeName(value));
  // The range is tested on the double, before the cast: a value such as 1e12 does not fit an int,
  // and casting it first would be undefined.
  const double v = value.get<double>();
  if (v < lo || v > hi)
    fail(source, key,
         "expected a value from " + std::to_string(lo) + " to " + std::to_string(hi) + ", found " +
             value.dump());
  return static_cast<int>(v);
}

double readNumber(const json& value, const std::string& source, const std::string& key) {
  if (!value.is_number()) fail(source, key, std::string("expected a number, found ") + typeName(value));
  const double v = value.get<double>();
  if (!std::isfinite(v)) fail(source, key, "expected a finite number");
  return v;
}

std::string readString(const json& value, const std::string& source, const std::string& key) {
  if (!value.is_string()) fail(source, key, std::string("expected a string, found ") + typeName(value));
  return value.get<std::string>();
}

/// Coordinates the ray caster can trace.
bool traceable(const std::array<double, 3>& p) {
  // Written as a negated "<=" so that a NaN, which fails every comparison, is refused too.
  for (double v : p)
    if (!(std::fabs(v) <= quorvane::scene::kMaxCoordinate)) return false;
  return true;
}

// The whole text has to be one finite number: "2.5m" leaves characters over and fails at ptr ==
// end. from_chars also reads "inf" and "nan", which isfinite refuses; `out` may already have been
// written then, so callers must not use it after a false result.
bool parseDouble(const std::string& text, double& out) {
  const std::string t = trim(text);
  if (t.empty()) return false;
  const char* begin = t.data();
  const char* end = t.data() + t.size();
  // from_chars accepts a leading minus but no plus, and does not skip white space, which is why
  // the text was trimmed first.
  if (*begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, out);
  return ec == std::errc() && ptr == end && std::isfinite(out);
}

// Exactly three comma-separated numbers, with blanks allowed around each: "1, 2, 3" passes, while
// "1,2" has too few and "1,,3" has an empty item that parseDouble refuses.
std::optional<std::array<double, 3>> parseTriple(const std::string& text) {
  std::array<double, 3> v{};
  std::stringstream in(text);
  std::string item;
  int n = 0;
  while (std::getline(in, item, ',')) {
    // The count is tested first, so a fourth item ends the parse before v[3] would be touched.
    if (n == 3 || !parseDouble(item, v[n])) return std::nullopt;
    ++n;
  }
  // getline yields no empty item after a final comma, so "1,2,3," also counts three; the look at
  // the last character refuses it.
  if (n != 3 || (!text.empty() && text.back() == ',')) return std::nullopt;
  return v;
}

// The JSON type alone decides what the setting holds. A quoted "2.5" stays a string here, whereas
// parseSetOption, which has only text to go by, makes a number of it.
SettingRequest readSetting(const json& value, const std::string& source, const std::string& where,
                           const std::string& key) {
  SettingRequest request;
  request.key = key;
  // Kept with the setting so that a later message can say where it came from, for example "a.json:
  // 'elements[0].settings.maxDepth'".
  request.source = source + ": '" + where + "." + key + "'";
  if (value.is_boolean()) {
    request.value = value.get<bool>();
  } else if (value.is_number()) {
    request.value = readNumber(value, source, where + "." + key);
  } else if (value.is_string()) {
    request.value = value.get<std::string>();
  } else if (value.is_array() && value.size() == 3 && value[0].is_number() && value[1].is_number() &&
             value[2].is_number()) {
    std::array<double, 3> v{};
    for (std::size_t i = 0; i < 3; ++i) v[i] = readNumber(value[i], source, where + "." + key);
    request.value = v;
  } else {
    fail(
        source, where + "." + key,
        std::string("expected a number, true or false, a list entry's name or three numbers, found ") +
            (value.is_array() ? "an array of " + std::to_string(value.size()) + " values" : typeName(value)));
  }
  return request;
}

}  // namespace

// The class is read when no name was given, so a request without a name must have its `cls` set by
// now.
std::string elementNameOf(const ElementRequest& request) {
  return request.name ? *request.name : request.cls->displayName;
}

// The value is tried in turn as true or false, as a number, as three numbers, and last as plain
// text. For "thickness.maxDepth=2.5" this gives element "thickness", key "maxDepth" and the number
// 2.5. Whether the element or the key exists is not looked at here.
SetOption parseSetOption(const std::string& text) {
  SetOption option;
  option.text = text;
  const std::string what = "--set " + text;
  // The first '=' splits the text, so a value may itself contain one.
  const auto equals = text.find('=');
  if (equals == std::string::npos) throw UsageError(what + ": expected ELEMENT.KEY=VALUE");
  const std::string target = trim(text.substr(0, equals));
  const std::string value = trim(text.substr(equals + 1));
  // The last dot splits element from key, so an element's name may hold dots: "a.b.scale=2" means
  // key "scale" of element "a.b". A dot at either end would leave one half empty.
  const auto dot = target.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == target.size())
    throw UsageError(what + ": expected ELEMENT.KEY=VALUE (for example thickness.maxDepth=2.5)");
  option.element = target.substr(0, dot);
  option.setting.key = target.substr(dot + 1);
  option.setting.source = "--set " + text;
  if (value.empty()) throw UsageError(what + ": no value after '='");
  double number = 0;
  if (value == "true" || value == "false") {
    option.setting.value = value == "true";
  } else if (parseDouble(value, number)) {
    // A value with a comma that is not a number must be a triple; it never falls through to text,
    // so a mistyped "1,2" is reported rather than taken as a name.
    option.setting.value = number;
  } else if (value.find(',') != std::string::npos) {
    const auto triple = parseTriple(value);
    if (!triple) throw UsageError(what + ": expected three numbers x,y,z");
    option.setting.value = *triple;
  } else {
    option.setting.value = value;
  }
  return option;
}

// An option goes to every element it matches, so a short name reaches all elements of that class.
// Settings are appended after those already there and not merged: a key that the setup also gave
// is then in the list twice, the one from --set later.
void applySetOptions(std::vector<ElementRequest>& elements, const std::vector<SetOption>& options) {
  for (const SetOption& option : options) {
    const std::string wanted = toLower(option.element);
    bool found = false;
    for (ElementRequest& e : elements) {
      const std::string name = elementNameOf(e);
      // Only the short name ignores case. The element's name and the layer name made from it have
      // to match exactly.
      if (toLower(e.cls->shortName) == wanted || name == option.element ||
          mentalray::exrLayerName(name) == option.element) {
        e.settings.push_back(option.setting);
        found = true;
      }
    }
    if (!found) {
      // An option that matches nothing is an error, not ignored. The message offers what would
      // have matched: short name "normal" and name "N" are listed as "normal or 'N'".
      std::string known;
      for (const ElementRequest& e : elements) {
        if (!known.empty()) known += ", ";
        if (!e.cls->shortName.empty()) known += e.cls->shortName + " or ";
        known += '\'';
        known += elementNameOf(e);
        known += '\'';
      }
      throw UsageError("--set " + option.text + ": no element '" + option.element + "' in the render (" +
                       known + ")");
    }
  }
}

// The result holds either a scene camera's name or a position and a target, never both. The parts
// come in the order position, target, field of view, up: "0,0,5:0,0,0:45" looks from z = 5 at the
// origin with 45 degrees. Field of view and up stay unset when they are left out. `what` opens
// each message, so the option and the setup key can share this parser.
CameraRequest parseCamera(const std::string& text, const std::string& what) {
  CameraRequest request;
  request.text = text;
  const std::string t = trim(text);
  if (t.empty()) throw UsageError(what + ": empty camera");
  // Anything with a digit-and-comma shape, or of the form "a,b,c:d,e,f[:g]", is meant as
  // coordinates (so that "nan,0,0:0,0,0" is a bad number, not a camera's name); anything else is a
  // camera name.
  const auto commas = [](const std::string& part) { return std::count(part.begin(), part.end(), ','); };
  const std::size_t colon = t.find(':');
  // Only the first two parts are counted. Without a second colon the length passed to substr wraps
  // to a huge value, and substr then stops at the end of the text.
  const bool coordinateShape = colon != std::string::npos && commas(t.substr(0, colon)) == 2 &&
                               commas(t.substr(colon + 1, t.find(':', colon + 1) - colon - 1)) == 2;
  // "1,2:3" has the wrong shape but only number characters and a comma, so it is reported as bad
  // coordinates. "Camera01" has no comma and "left:far" no pairs of commas, so both are names.
  const bool looksNumeric =
      coordinateShape ||
      (t.find(',') != std::string::npos && t.find_first_not_of("0123456789+-.,:eE \t") == std::string::npos);
  if (!looksNumeric) {
    request.sceneCameraName = t;
    return request;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Empty parts are kept, so positions in the list stay fixed: "1,2,3:4,5,6:" has three parts, and
  // its empty third is later refused as a field of view.
  while (true) {
    const std::size_t colon = t.find(':', start);
    parts.push_back(t.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  const std::string form = " (expected px,py,pz:tx,ty,tz[:fovDegrees[:ux,uy,uz]])";
  if (parts.size() < 2 || parts.size() > 4) throw UsageError(what + ": bad camera '" + text + "'" + form);
  request.position = parseTriple(parts[0]);
  request.target = parseTriple(parts[1]);
  if (!request.position) throw UsageError(what + ": bad camera position '" + parts[0] + "'" + form);
  if (!request.target) throw UsageError(what + ": bad camera target '" + parts[1] + "'" + form);
  for (const auto* p : {&*request.position, &*request.target})
    if (!traceable(*p))
      throw UsageError(what + ": camera coordinates '" + (p == &*request.position ? parts[0] : parts[1]) +
                       "' are beyond what the renderer traces (magnitude up to 1e18)");
  // The camera is built in single precision: two points that differ only in double precision are
  // the same point to it.
  const auto single = [](const std::array<double, 3>& p) {
    return std::array<float, 3>{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
  };
  // For example x = 1 and x = 1.00000001 differ as doubles, but both round to 1 in single
  // precision and would leave no direction to look in.
  if (single(*request.position) == single(*request.target))
    throw UsageError(what + ": camera position and target are the same point");
  if (parts.size() == 4) {
    request.up = parseTriple(parts[3]);
    const auto& u = request.up;
    // The test for a failed parse comes first because the others read through the optional. A zero
    // vector is refused since it gives no direction.
    if (!u || !traceable(*u) || ((*u)[0] == 0 && (*u)[1] == 0 && (*u)[2] == 0))
      throw UsageError(what + ": bad camera up vector '" + parts[3] + "'" + form);
    // Up along the view leaves the camera's roll undecided.
    const std::array<double, 3> d{(*request.target)[0] - (*request.position)[0],
                                  (*request.target)[1] - (*request.position)[1],
                                  (*request.target)[2] - (*request.position)[2]};
    // The cross product of view and up, whose length is |d| * |u| * sin(angle). Looking from 0,0,5
    // to the origin, up 0,0,1 gives length 0 and up 0,1,0 gives 5.
    const std::array<double, 3> c{d[1] * (*u)[2] - d[2] * (*u)[1], d[2] * (*u)[0] - d[0] * (*u)[2],
                                  d[0] * (*u)[1] - d[1] * (*u)[0]};
    const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]),
                 ul = std::sqrt((*u)[0] * (*u)[0] + (*u)[1] * (*u)[1] + (*u)[2] * (*u)[2]),
                 cl = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    // Dividing out the lengths, this asks for a sine above 1e-9, so the verdict depends on the
    // angle and not on the distance to the target or the length of up.
    if (!(cl > 1e-9 * dl * ul))
      throw UsageError(what + ": camera up vector '" + parts[3] + "' runs along the view");
  }
  // The third part may be blank only when a fourth follows, which lets an up vector be given
  // without a field of view: "0,0,5:0,0,0::0,1,0".
  if (parts.size() >= 3 && !(parts.size() == 4 && trim(parts[2]).empty())) {
    double fov = 0;
    if (!parseDouble(parts[2], fov) || !(fov >= scene::kMinFieldOfViewDegrees) ||
        !(fov <= scene::kMaxFieldOfViewDegrees))
      throw UsageError(what + ": bad field of view '" + parts[2] +
                       "' (expected degrees from 0.001 to 179.9)");
    request.yfovDegrees = fov;
  }
  return request;
}

// Case and surrounding blanks do not matter, so " MR " selects mental ray. The message quotes the
// text as it was given.
RendererKind parseRenderer(const std::string& text, const std::string& what) {
  const std::string t = toLower(trim(text));
  if (t == "mentalray" || t == "mental-ray" || t == "mr") return RendererKind::MentalRay;
  if (t == "scanline") return RendererKind::Scanline;
  throw UsageError(what + ": unknown renderer '" + text + "' (expected mentalray or scanline)");
}

// One fixed spelling per kind, whatever alias was typed; parseRenderer reads both of them back to
// the same kind.
const char* rendererName(RendererKind kind) {
  return kind == RendererKind::MentalRay ? "mentalray" : "scanline";
}

// With 640x480 in the file and only a width of 800 on the command line, the result is 800 with no
// height, not 800x480.
ImageSize chooseImageSize(std::optional<int> width, std::optional<int> height, const SetupOptions& file) {
  // One side from the command line and the other from the file would make an image of neither's
  // shape: the command line's size replaces the file's whole.
  if (width || height) return {width, height};
  return {file.width, file.height};
}

// The list should hold enabled elements only, as parseSetup builds it; a disabled element may then
// share its name with an enabled one.
void checkLayerNames(const std::vector<std::string>& enabledNames, const std::string& source) {
  // In the order of the names: the first fault met is the one reported.
  const auto shared = mentalray::exrSharedLayer(enabledNames);
  for (std::size_t i = 0; i < enabledNames.size(); ++i) {
    if (trim(enabledNames[i]).empty()) throw CommandError(source + ": an element has an empty name");
    if (shared && shared->second == i)
      throw CommandError(source + ": two enabled elements write the layer '" +
                         mentalray::exrLayerName(enabledNames[i]) + "'; give them different names");
  }
}

namespace {

/// The text of a setup as JSON. The reader's callback sees every key as it comes: a key given
/// twice in one object is refused (JSON readers would silently keep one of the two), and a number
/// the reader cannot hold is reported under the key it belongs to.
json parseJson(const std::string& text, const std::string& source) {
  // One set of keys for each object still open, innermost last. The same key in two different
  // objects is fine, as with "class" in each element; only a repeat inside one object is refused.
  std::vector<std::set<std::string>> keysOfObject;
  std::string lastKey;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      keysOfObject.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!keysOfObject.empty()) keysOfObject.pop_back();
    } else if (event == json::parse_event_t::key && parsed.is_string()) {
      // Stays set while the value is read, so it names the key for the handlers below. For a
      // number inside an array it is the key that holds the array.
      lastKey = parsed.get<std::string>();
      // The CommandError thrown from inside the parse passes the handlers below, which catch only
      // the JSON library's exceptions.
      if (!keysOfObject.empty() && !keysOfObject.back().insert(lastKey).second)
        fail(source, lastKey, "the key is given twice");
    }
    // True keeps the value; false would make the parser drop it from the document.
    return true;
  };
  try {
    return json::parse(text, watch);
  } catch (const json::parse_error& e) {
    // nlohmann's message starts with "[json.exception.parse_error.101] parse error at line 3, ...".
    std::string what = e.what();
    const auto at = what.find("parse error");
    fail(source, "", "not valid JSON: " + (at == std::string::npos ? what : what.substr(at)));
  } catch (const json::out_of_range& e) {
    // "[json.exception.out_of_range.406] number overflow parsing '1e400'"
    std::string what = e.what();
    const auto at = what.find("parsing ");
    // For the message above this gives "number '1e400' is out of range", under the last key seen.
    fail(source, lastKey,
         "number " + (at == std::string::npos ? std::string() : what.substr(at + 8) + " ") +
             "is out of range");
  } catch (const json::exception& e) {
    // Takes the base class of the two exceptions above, so it has to stay last or it would catch
    // them first.
    fail(source, lastKey, std::string("not valid JSON: ") + e.what());
  }
}

/// One key an object of the setup may hold, and what reads its value into `Target`. A reader
/// names `source` and `key` in its messages.
template <class Target>
struct KeyReader {
  // Plain function pointers are enough because the readers capture nothing, and they let the
  // tables be constexpr. The view must point to text that outlives the table, as the literals do.
  std::string_view key;
  void (*read)(const json& value, const std::string& source, const std::string& key,
               const ElementCatalog& catalog, Target& target);
};

/// Reads `value` of `key` with the table's reader for it; a key the table does not hold is
/// refused with the list of those it does.
template <class Target, std::size_t N>
void readKey(const KeyReader<Target> (&readers)[N], const json& value, const std::string& source,
             const std::string& key, const std::string& name, const ElementCatalog& catalog, Target& target) {
  // `name` is what is looked up and `key` is the path shown in messages: "filter" and
  // "elements[0].filter" for an element, the same word twice for a top-level key. The comparison
  // is exact, case included.
  for (const KeyReader<Target>& reader : readers) {
    if (reader.key == name) {
      reader.read(value, source, key, catalog, target);
      return;
    }
  }
  // The list is built from the table, so a key added there appears in the message by itself.
  std::string expected = "unknown key (expected ";
  for (std::size_t i = 0; i < N; ++i) expected.append(i == 0 ? "" : ", ").append(readers[i].key);
  fail(source, key, expected.append(")"));
}

// Nothing is converted: 0, 1 and the string "true" are all refused.
bool readBool(const json& value, const std::string& source, const std::string& key) {
  if (!value.is_boolean()) fail(source, key, std::string("expected true or false, found ") + typeName(value));
  return value.get<bool>();
}

// The keys of an element's object, in the order the message for an unknown one lists them.
constexpr KeyReader<ElementRequest> kElementKeys[] = {
    {"class",
     [](const json& value, const std::string& source, const std::string& key, const ElementCatalog& catalog,
        ElementRequest& request) {
       try {
         // The request keeps a pointer to what the catalog returns by reference, not a copy, so
         // the catalog's entries must outlive the request.
         request.cls = &catalog.find(readString(value, source, key));
       } catch (const UsageError& e) {
         fail(source, key, e.what());
       }
     }},
    {"name",
     [](const json& value, const std::string& source, const std::string& key, const ElementCatalog&,
        ElementRequest& request) {
       // Stored as written: trimming is only for the test below, so blanks around a name remain
       // part of it.
       request.name = readString(value, source, key);
       if (trim(*request.name).empty()) fail(source, key, "the name is empty");
     }},
    {"enabled",
     [](const json& value, const std::string& source, const std::string& key, const ElementCatalog&,
        ElementRequest& request) { request.enabled = readBool(value, source, key); }},
    {"filter", [](const json& value, const std::string& source, const std::string& key, const ElementCatalog&,
                  ElementRequest& request) { request.filter = readBool(value, source, key); }},
    {"bitmap",
     [](const json& value, const std::string& source, const std::string& key, const ElementCatalog&,
        ElementRequest& request) {
       request.bitmap = readString(value, source, key);
       if (trim(*request.bitmap).empty()) fail(source, key, "the file name is empty");
     }},
    {"settings",
     [](const json& value, const std::string& source, const std::string& key, const ElementCatalog&,
        ElementRequest& request) {
       if (!value.is_object()) fail(source, key, std::string("expected an object, found ") + typeName(value));
       // Each setting is stored whatever its key is; whether the class knows that key is not
       // checked here.
       for (const auto& [settingKey, settingValue] : value.items())
         request.settings.push_back(readSetting(settingValue, source, key, settingKey));
     }},
};

/// One entry of "elements": a class name alone, or an object of the keys above.
ElementRequest readElement(const json& item, const std::string& source, const std::string& itemKey,
                           const ElementCatalog& catalog) {
  ElementRequest request;
  if (item.is_string()) {
    // An unknown name is reported under "elements" as a whole.
    request.cls = &catalog.find(item.get<std::string>());
  } else if (item.is_object()) {
    // Checked before the fields are read, because a request without a class would leave `cls`
    // unset and elementNameOf reads through it when there is no name.
    if (!item.contains("class")) fail(source, itemKey, "missing key 'class'");
    for (const auto& [field, fieldValue] : item.items())
      readKey(kElementKeys, fieldValue, source, itemKey + "." + field, field, catalog, request);
  } else {
    fail(source, itemKey, std::string("expected an object or a class name, found ") + typeName(item));
  }
  return request;
}

/// A renderer or a camera, read by the command line's reader of that option; its messages name the key.
template <class T>
T readLikeOption(T (*parse)(const std::string&, const std::string&), const json& value,
                 const std::string& source, const std::string& key) {
  try {
    return parse(readString(value, source, key), source + ": '" + key + "'");
  } catch (const UsageError& e) {
    // The text is passed on as it is: it already opens with the source and the key, which fail()
    // would add a second time.
    throw CommandError(e.what());
  }
}

// The setup's own keys, in the order the message for an unknown one lists them.
constexpr KeyReader<RenderSetup> kSetupKeys[] = {
    {"elements",
     [](const json& value, const std::string& source, const std::string& key, const ElementCatalog& catalog,
        RenderSetup& setup) {
       if (!value.is_array()) fail(source, key, std::string("expected an array, found ") + typeName(value));
       // Entries are numbered from 0 in messages, so the third is "elements[2]". An empty array is
       // accepted and gives a setup without elements.
       for (std::size_t i = 0; i < value.size(); ++i)
         setup.elements.push_back(
             readElement(value[i], source, "elements[" + std::to_string(i) + "]", catalog));
     }},
    {"renderer",
     [](const json& value, const std::string& source, const std::string& key, const ElementCatalog&,
        RenderSetup& setup) { setup.options.renderer = readLikeOption(parseRenderer, value, source, key); }},
    {"width",
     [](const json& value, const std::string& source, const std::string& key, const ElementCatalog&,
        RenderSetup& setup) {
       setup.options.width = readInt(value, source, key, 1, mentalray::kMaxImageSide);
     }},
    {"height",
     [](const json& value, const std::string& source, const std::string& key, const ElementCatalog&,
        RenderSetup& setup) {
       setup.options.height = readInt(value, source, key, 1, mentalray::kMaxImageSide);
     }},
    {"samples",
     [](const json& value, const std::string& source, const std::string& key, const ElementCatalog&,
        RenderSetup& setup) {
       setup.options.samples = readInt(value, source, key, 1, mentalray::kMaxSamplesPerPixel);
     }},
    {"frame", [](const json& value, const std::string& source, const std::string& key, const ElementCatalog&,
                 RenderSetup& setup) { setup.options.frame = readNumber(value, source, key); }},
    {"camera",
     [](const json& value, const std::string& source, const std::string& key, const ElementCatalog&,
        RenderSetup& setup) { setup.options.camera = readLikeOption(parseCamera, value, source, key); }},
};

}  // namespace

// `source` opens the error messages and is not opened as a file. The result is complete or an
// exception is thrown; no partly filled setup gets out.
RenderSetup parseSetup(const std::string& text, const std::string& source, const ElementCatalog& catalog) {
  const json doc = parseJson(text, source);
  if (!doc.is_object()) fail(source, "", std::string("expected a JSON object, found ") + typeName(doc));

  RenderSetup setup;
  // The library hands out the keys sorted, not in the order of the text. That is harmless because
  // no reader depends on what another has stored.
  for (const auto& [key, value] : doc.items()) {
    try {
      readKey(kSetupKeys, value, source, key, key, catalog, setup);
    } catch (const UsageError& e) {
      // Reached by an element given as a bare class name, whose lookup error readElement lets
      // through; the other readers convert theirs before this point.
      fail(source, key, e.what());
    }
  }
  // Tested after the loop, so a misspelt "element" is reported as an unknown key, with the list of
  // valid ones, and not as a missing key.
  if (!doc.contains("elements")) fail(source, "elements", "missing key");

  // Element names the user gave must not collide among the enabled ones; default names are the
  // display names, distinct per class, and a class may appear more than once only with own names.
  std::vector<std::string> names;
  // Only enabled elements are collected, so the positions checkLayerNames works with are those of
  // this list and not of setup.elements.
  for (const auto& e : setup.elements)
    if (e.enabled) names.push_back(e.name ? *e.name : e.cls->displayName);
  checkLayerNames(names, source);
  return setup;
}

RenderSetup readSetupFile(const std::filesystem::path& file, const ElementCatalog& catalog) {
  // A regular file only, and one of a bounded size: a device or a FIFO is never read.
  return parseSetup(readInputFile(file, "setup file", kMaxSetupFileBytes), file.string(), catalog);
}

}  // namespace quorvane::cli
