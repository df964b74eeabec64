// A render element's Load on arbitrary chunks, as a damaged scene file hands them over; what
// it loaded must save again. The first byte picks the kind, the rest are the element's chunks.
#include <quorvane/max/Chunks.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "PluginLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& p = quorvane::fuzz::plugin();
  ClassDesc* cd = p.classDesc(data[0] % p.numberClasses());
  auto* object = static_cast<Animatable*>(cd->Create(TRUE));
  auto* element =
      static_cast<IRenderElement*>(object->GetInterface(static_cast<ULONG>(IREND_ELEM_INTERFACE)));
  if (element == nullptr) std::abort();

  quorvane::max::ChunkReader reader({data + 1, size - 1});
  const IOResult loaded = element->Load(&reader);
  if (loaded != IO_OK && loaded != IO_ERROR) std::abort();

  std::vector<std::uint8_t> saved;
  quorvane::max::ChunkWriter writer(saved);
  if (element->Save(&writer) != IO_OK || writer.openChunks() != 0) std::abort();
  element->DeleteThis();
  return 0;
}
