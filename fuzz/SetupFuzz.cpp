// The render-setup reader on arbitrary text: it gives a setup or throws CommandError.
#include "Errors.h"
#include "ModuleSettings.h"
#include "RenderSetup.h"

#include <cstdint>
#include <string>

namespace {

// Hands the raw input to parseSetup as one string, with a catalogue of six classes that is built
// on the first call and reused. Only CommandError is caught, so any other exception ends the run
// as a finding.
quorvane::cli::ElementCatalog catalog() {
  using quorvane::cli::ElementClass;
  std::vector<ElementClass> classes;
  const char* names[6] = {"World Position", "Normal", "UVW Pass", "Velocity", "Curvature", "Thickness"};
  for (int i = 0; i < 6; ++i) {
    ElementClass c;
    c.index = i;
    // Entry i of names is paired with kKinds[i], so both must keep the same order, and the table
    // must hold at least six kinds.
    c.classIdA = modulesettings::kKinds[i]->classIdA;
    c.classIdB = modulesettings::kKinds[i]->classIdB;
    c.displayName = std::string("Quorvane ") + names[i];
    c.internalName = "Quorvane" + std::to_string(i);
    c.shortName = quorvane::cli::shortNameOf(c.classIdA, c.classIdB);
    classes.push_back(c);
  }
  return quorvane::cli::ElementCatalog(classes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quorvane::cli::ElementCatalog classes = catalog();
  try {
    quorvane::cli::parseSetup(std::string(reinterpret_cast<const char*>(data), size), "setup.json", classes);
  } catch (const quorvane::cli::CommandError&) {
  }
  return 0;
}
