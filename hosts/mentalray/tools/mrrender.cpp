// mrrender: renders a scene with the render-element shader for manual runs.
//   mrrender scene.glb --shader libQuorvaneMR.so --decl QuorvaneShader.mi --kind 1 --kind 5 -o out.exr
#include <quorvane/mentalray/Renderer.h>

#include "PassInstance.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

using namespace quorvane;

namespace {

// Indexed by pass kind, so the order is fixed: kind 5 gives "curvature". The range test in main
// must grow with this table.
const char* const kKindNames[] = {"none",     "worldPosition", "normal",   "uvw",
                                  "velocity", "curvature",     "thickness"};

}  // namespace

// Parses the options, loads the scene, renders one shader instance per requested kind and writes
// all the images to one EXR file. Exit codes: 0 success, 1 a failure while loading, rendering or
// writing, 3 leaked cells; parse errors return CLI11's own code.
int main(int argc, char** argv) {
  CLI::App app{"Renders a scene with the render-element shader"};
  std::string scenePath, shaderPath, declPath, output = "out.exr";
  std::vector<int> kinds;
  mentalray::RenderOptions options;
  double frame = 0;
  std::vector<float> eye, target;
  double fov = 0;
  app.add_option("scene", scenePath, "scene file")->required();
  app.add_option("--shader", shaderPath, "shader library")->required();
  app.add_option("--decl", declPath, "shader declaration (.mi)")->required();
  app.add_option("--kind", kinds, "pass kind 1..6 (repeatable)")->required();
  app.add_option("-o,--output", output, "output EXR");
  app.add_option("--width", options.width, "image width");
  app.add_option("--height", options.height, "image height (0: from the camera)");
  app.add_option("--samples", options.samplesPerPixel, "samples per pixel");
  app.add_option("--threads", options.threads, "render threads (0: all)");
  app.add_option("--frame", frame, "frame");
  app.add_option("--eye", eye, "camera position x y z")->expected(3);
  app.add_option("--target", target, "camera target x y z")->expected(3);
  app.add_option("--fov", fov, "vertical field of view, degrees");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Asking for help also arrives here as a ParseError; exit() prints the text and returns 0 for
    // it.
    return app.exit(e);
  }
  try {
    // Frame and rate are always set, so without --frame the scene is taken at frame 0, not at the
    // animation's start, and 30 frames per second replaces the file's own rate.
    scene::Scene scene = scene::Scene::load(scenePath, {frame, 30, {}, {}});
    const auto decl = mentalray::ShaderDeclaration::parseFile(declPath, "QuorvaneShader");
    mentalray::Renderer renderer(shaderPath, decl);
    // An empty vector means the option was not given, and the scene camera's value stays.
    if (eye.size() == 3) options.camera.position = scene::Vec3{eye[0], eye[1], eye[2]};
    if (target.size() == 3) options.camera.target = scene::Vec3{target[0], target[1], target[2]};
    if (fov > 0) options.camera.yfovDegrees = fov;
    std::vector<mentalray::ShaderInstance> instances;
    // Kinds outside the table still get a name: 9 becomes "kind9".
    for (int k : kinds)
      instances.push_back(
          mentalray::passInstance(k >= 0 && k <= 6 ? kKindNames[k] : "kind" + std::to_string(k), decl, k));
    const auto images = renderer.render(scene, instances, options);
    // lastStats() describes the latest render, so it is read only after render() returns.
    mentalray::writeExr(output, images, renderer.lastStats().camera);
    const auto& st = renderer.lastStats();
    std::printf("%s: %dx%d, %zu layers, %.3f s, %llu primary rays, %llu probes, %d threads\n", output.c_str(),
                images.front().width, images.front().height, images.size(), st.seconds,
                static_cast<unsigned long long>(st.primaryRays),
                static_cast<unsigned long long>(st.probeRays), st.threads);
    // The image is already written when this returns 3.
    return st.leakedCells.empty() ? 0 : 3;
  } catch (const std::exception& e) {
    std::cerr << "mrrender: " << e.what() << "\n";
    return 1;
  }
}
