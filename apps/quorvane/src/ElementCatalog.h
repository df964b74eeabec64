// The element classes that the plug-in offers, as it reports them, and the
// matching of the names a user types (short names such as "wpp", display names
// such as "Quorvane World Position", internal names such as "QuorvaneWPP")
// against them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::cli {

/// One class of render element, as the plug-in's class descriptor reports it.
struct ElementClass {
  int index = 0;  ///< the descriptor's index in the plug-in
  std::uint32_t classIdA = 0, classIdB = 0;
  std::string displayName;   ///< ClassName: also the element's default name
  std::string internalName;  ///< InternalName
  std::string shortName;  ///< the command line's own short name, empty when the class id is not one we know
};

/// The command line's short name of a class identifier, its kind's key in the settings tables:
/// "wpp", "normal", "uvw", "velocity", "curvature" or "thickness"; empty for any other identifier.
std::string shortNameOf(std::uint32_t classIdA, std::uint32_t classIdB);

/// "(0x2DB879DA, 0x7BD55F74)".
std::string formatClassId(std::uint32_t classIdA, std::uint32_t classIdB);

/// The short names in the order the plug-in lists its classes: the default set of a render.
class ElementCatalog {
 public:
  explicit ElementCatalog(std::vector<ElementClass> classes);

  const std::vector<ElementClass>& classes() const { return classes_; }

  /// The class a name stands for: compared without regard to case against the short name, the
  /// display name, the internal name and the class identifier in the form formatClassId gives
  /// (or "0x2DB879DA,0x7BD55F74"). Throws UsageError listing the names it knows when none matches.
  const ElementClass& find(std::string_view name) const;

  /// The classes of a comma-separated list, in its order; an empty item or a class named twice is
  /// an error. `what` names the source of the list in messages (e.g. "--elements").
  std::vector<const ElementClass*> findList(std::string_view list, std::string_view what) const;

  /// "wpp, normal, uvw, ..." (short names where there are, display names otherwise).
  std::string knownNames() const;

 private:
  std::vector<ElementClass> classes_;
};

std::string toLower(std::string_view text);
std::string trim(std::string_view text);

}  // namespace quorvane::cli
