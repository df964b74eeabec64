// The glTF camera reader on arbitrary bytes, as .gltf text and as a .glb container: it either
// finds cameras, finds none, or throws SceneError.
#include "SceneImpl.h"

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string tempFile() {
  return (std::filesystem::temp_directory_path() /
          ("quorvane-fuzz-camera-" + std::to_string(getpid()) + ".gltf"))
      .string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = tempFile();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    (void)quorvane::scene::readGltfCameras(file);
  } catch (const quorvane::scene::SceneError&) {
  }
  return 0;
}
