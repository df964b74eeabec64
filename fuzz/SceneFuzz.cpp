// The whole scene load of one file format on arbitrary bytes: a scene that loads takes one ray
// through its camera and moves to the next frame; any other file throws SceneError.
#include <quorvane/scene/Scene.h>

#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#ifndef QUORVANE_FUZZ_EXTENSION
#error "QUORVANE_FUZZ_EXTENSION names the file format"
#endif

namespace {

std::string tempFile() {
  return (std::filesystem::temp_directory_path() /
          ("quorvane-fuzz-scene-" + std::to_string(getpid()) + QUORVANE_FUZZ_EXTENSION))
      .string();
}

}  // namespace

// The importer runs in a child process whose output goes nowhere: where QUORVANE_FUZZ_CHILD_LOGS
// names a folder, the children's sanitizer reports go there instead, for the fuzz script to sort
// into faults of our code and faults of the importer.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("QUORVANE_FUZZ_CHILD_LOGS")) {
    const std::string base = std::string(dir) + "/child";
    const char* asan = std::getenv("ASAN_OPTIONS");
    const char* ubsan = std::getenv("UBSAN_OPTIONS");
    setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : std::string()) + "log_path=" + base).c_str(),
           1);
    setenv("UBSAN_OPTIONS", ((ubsan ? std::string(ubsan) + ":" : std::string()) + "log_path=" + base).c_str(),
           1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sc = quorvane::scene;
  static const std::string file = tempFile();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    sc::Scene scene = sc::Scene::load(file);
    const sc::Camera& camera = scene.camera();
    sc::Ray ray;
    ray.org = camera.position();
    ray.dir = camera.cameraToWorld.vector({0, 0, -1});
    sc::Hit hit;
    if (scene.intersect(ray, hit)) (void)scene.surface(hit, camera);
    scene.setFrame(scene.frame() + 1);
  } catch (const sc::SceneError&) {
  }
  return 0;
}
