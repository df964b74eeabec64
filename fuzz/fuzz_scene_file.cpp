// The application host's scene-file reader on arbitrary bytes, with the real plug-in's
// classes; a file that loads must save again.
#include <quorvane/max/Chunks.h>
#include <quorvane/max/SceneFile.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "PluginLoader.h"

// Parses the input straight from memory and, when that succeeds, writes the elements back and
// deletes them. The lookup given to readScene compares super class and class id together and
// returns null for a class the plug-in lacks. SceneFileError is an accepted outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& p = quorvane::fuzz::plugin();
  const quorvane::max::ClassLookup lookup = [&p](SClass_ID super, Class_ID id) -> ClassDesc* {
    for (int i = 0; i < p.numberClasses(); ++i) {
      ClassDesc* cd = p.classDesc(i);
      if (cd != nullptr && cd->SuperClassID() == super && cd->ClassID() == id) return cd;
    }
    return nullptr;
  };
  std::vector<quorvane::max::SceneElement> elements;
  try {
    elements = quorvane::max::readScene({data, size}, lookup, "input");
  } catch (const quorvane::max::SceneFileError&) {
    return 0;
  }
  std::vector<std::uint8_t> saved;
  quorvane::max::ChunkWriter writer(saved);
  std::string what;
  // A count above zero means that a chunk was begun and not ended, even if writeScene reported
  // success.
  if (!quorvane::max::writeScene(writer, elements, what) || writer.openChunks() != 0) std::abort();
  for (auto& e : elements)
    if (e.element != nullptr) e.element->DeleteThis();
  return 0;
}
