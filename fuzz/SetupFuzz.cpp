// The render-setup reader on arbitrary text: it gives a setup or throws CommandError.
#include "Errors.h"
#include "RenderSetup.h"

#include <cstdint>
#include <string>

namespace {

quorvane::cli::ElementCatalog catalog() {
  using quorvane::cli::ElementClass;
  std::vector<ElementClass> classes;
  const std::uint32_t ids[6][2] = {{0x2DB879DA, 0x7BD55F74}, {0x65A47C4F, 0x7FC513B4},
                                   {0x3B671BEF, 0x179D1BAE}, {0x59EB40BB, 0x153317FF},
                                   {0x3E4E2C75, 0x65C80FAA}, {0x7D0545D7, 0x26A03D79}};
  const char* names[6] = {"World Position", "Normal", "UVW Pass", "Velocity", "Curvature", "Thickness"};
  for (int i = 0; i < 6; ++i) {
    ElementClass c;
    c.index = i;
    c.classIdA = ids[i][0];
    c.classIdB = ids[i][1];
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
