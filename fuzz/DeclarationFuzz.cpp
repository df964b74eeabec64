// The shader declaration parser on arbitrary text: it gives declarations or throws RenderError.
#include <quorvane/mentalray/Renderer.h>

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto declarations = quorvane::mentalray::ShaderDeclaration::parseText(
        std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.mi");
    for (const auto& d : declarations)
      for (const auto& p : d.params) (void)d.findParam(p.name);
  } catch (const quorvane::mentalray::RenderError&) {
  }
  return 0;
}
