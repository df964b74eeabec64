// mrrender: renders a scene with the render-element shader for manual runs.
//   mrrender scene.glb --shader libQuorvaneMR.so --decl QuorvaneShader.mi --kind 1 --kind 5 -o out.exr
#include <quorvane/mentalray/Renderer.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

using namespace quorvane;

namespace {

const char* const kKindNames[] = {"none",     "worldPosition", "normal",   "uvw",
                                  "velocity", "curvature",     "thickness"};

/// An instance of the render-element shader with the defaults of one pass kind.
mentalray::ShaderInstance makeInstance(const mentalray::ShaderDeclaration& decl, int kind) {
  mentalray::ShaderInstance inst(kind >= 0 && kind <= 6 ? kKindNames[kind] : "kind" + std::to_string(kind),
                                 decl);
  inst.setInteger("module", static_cast<std::int32_t>((static_cast<std::uint32_t>(kind) & 0xFFu) << 24 |
                                                      1u << 20 | 11000u));
  for (const char* a : {"i_data", "f_data", "b_data", "s_data", "c_data"})
    if (decl.findParam(a) >= 0) inst.setArrayCount(a, 50);
  auto axes = [&](int r, int g, int b) {
    inst.setInteger("i_data", 1, r);
    inst.setInteger("i_data", 2, g);
    inst.setInteger("i_data", 3, b);
  };
  switch (kind) {
    case 1:
      axes(0, 2, 4), inst.setScalar("f_data", 8, 50.0f);
      break;
    case 2:
      axes(0, 2, 4);
      break;
    case 3:
      axes(0, 2, 4), inst.setInteger("i_data", 4, 1);
      break;
    case 4:
      axes(0, 2, 4), inst.setScalar("f_data", 5, 50.0f);
      break;
    case 5:
      axes(0, 1, 3), inst.setScalar("f_data", 4, 1.0f);
      break;
    case 6:
      inst.setInteger("i_data", 1, 16), inst.setScalar("f_data", 2, 10.0f),
          inst.setBoolean("b_data", 3, true);
      break;
    default:
      break;
  }
  return inst;
}

}  // namespace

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
    return app.exit(e);
  }
  try {
    scene::Scene scene = scene::Scene::load(scenePath, {frame, 30});
    const auto decl = mentalray::ShaderDeclaration::parseFile(declPath, "QuorvaneShader");
    mentalray::Renderer renderer(shaderPath, decl);
    if (eye.size() == 3) options.camera.position = scene::Vec3{eye[0], eye[1], eye[2]};
    if (target.size() == 3) options.camera.target = scene::Vec3{target[0], target[1], target[2]};
    if (fov > 0) options.camera.yfovDegrees = fov;
    std::vector<mentalray::ShaderInstance> instances;
    for (int k : kinds) instances.push_back(makeInstance(decl, k));
    const auto images = renderer.render(scene, instances, options);
    mentalray::writeExr(output, images, renderer.lastStats().camera);
    const auto& st = renderer.lastStats();
    std::printf("%s: %dx%d, %zu layers, %.3f s, %llu primary rays, %llu probes, %d threads\n", output.c_str(),
                images.front().width, images.front().height, images.size(), st.seconds,
                static_cast<unsigned long long>(st.primaryRays),
                static_cast<unsigned long long>(st.probeRays), st.threads);
    return st.leakedCells.empty() ? 0 : 3;
  } catch (const std::exception& e) {
    std::cerr << "mrrender: " << e.what() << "\n";
    return 1;
  }
}
