/*
 * Resolves typed element names to the plug-in's classes. The constructor completes missing short
 * names from the settings tables; find then lowers and trims the input and compares it with each
 * class, and findList applies find to every item of a comma-separated list. Results refer to
 * entries inside the catalog, so it must outlive them.
 */
#include "ElementCatalog.h"

#include "Errors.h"
#include "ModuleSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace quorvane::cli {

namespace {

// Lower case on purpose: find compares this with input that has already been lowered.
std::string compactId(std::uint32_t a, std::uint32_t b) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08x,0x%08x", static_cast<unsigned>(a), static_cast<unsigned>(b));
  return text;
}

std::string withoutSpaces(std::string_view text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

}  // namespace

std::string toLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string trim(std::string_view text) {
  // Text of nothing but white space ends with begin equal to end and gives an empty string, which
  // findList refuses.
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string shortNameOf(std::uint32_t classIdA, std::uint32_t classIdB) {
  // The kinds' own tables, which the plug-in's classes are made from, with the class identifiers
  // that scene files store.
  for (const modulesettings::KindSettings* kind : modulesettings::kKinds)
    if (kind->classIdA == classIdA && kind->classIdB == classIdB) return std::string(kind->key);
  return {};
}

std::string formatClassId(std::uint32_t classIdA, std::uint32_t classIdB) {
  char text[40];
  std::snprintf(text, sizeof text, "(0x%08X, 0x%08X)", static_cast<unsigned>(classIdA),
                static_cast<unsigned>(classIdB));
  return text;
}

// A short name already present is kept; an unknown identifier leaves it empty.
ElementCatalog::ElementCatalog(std::vector<ElementClass> classes) : classes_(std::move(classes)) {
  for (auto& c : classes_)
    if (c.shortName.empty()) c.shortName = shortNameOf(c.classIdA, c.classIdB);
}

const ElementClass& ElementCatalog::find(std::string_view name) const {
  const std::string wanted = toLower(trim(name));
  // Typing "(0x2DB879DA, 0x7BD55F74)" becomes "(0x2db879da,0x7bd55f74)", so case and spacing
  // inside an identifier do not matter.
  const std::string wantedId = withoutSpaces(wanted);
  for (const auto& c : classes_) {
    // The emptiness test stops an empty input from matching a class that has no short name. Short
    // names are compared as stored, so the tables' keys must be lower case. The first matching
    // class wins.
    if ((!c.shortName.empty() && wanted == c.shortName) || wanted == toLower(c.displayName) ||
        wanted == toLower(c.internalName) || wantedId == compactId(c.classIdA, c.classIdB) ||
        wantedId == toLower(withoutSpaces(formatClassId(c.classIdA, c.classIdB))))
      return c;
  }
  throw UsageError("unknown element '" + std::string(name) + "' (known: " + knownNames() + ")");
}

std::vector<const ElementClass*> ElementCatalog::findList(std::string_view list,
                                                          std::string_view what) const {
  std::vector<const ElementClass*> found;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    // The last item has no comma after it and takes the rest of the text. A trailing comma, as in
    // "wpp,", leaves an empty item, which is an error.
    const std::string item =
        trim(list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
    if (item.empty())
      throw UsageError(std::string(what) + ": empty element name in '" + std::string(list) + "'");
    const ElementClass* c = nullptr;
    try {
      c = &find(item);
    } catch (const UsageError& e) {
      throw UsageError(std::string(what) + ": " + e.what());
    }
    // Comparing addresses catches one class under two spellings, such as "wpp,WPP".
    if (std::find(found.begin(), found.end(), c) != found.end())
      throw UsageError(std::string(what) + ": element '" + item + "' is named twice");
    found.push_back(c);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return found;
}

std::string ElementCatalog::knownNames() const {
  std::string out;
  for (const auto& c : classes_) {
    if (!out.empty()) out += ", ";
    out += c.shortName.empty() ? c.displayName : c.shortName;
  }
  return out;
}

}  // namespace quorvane::cli
