// Small scenes built in code for the application host's tests.
#pragma once

#include <quorvane/scene/Scene.h>

namespace maxhost_test {

/// A square of side 2 at z = -5 facing the camera at the origin, u running with x.
inline quorvane::scene::Scene squareScene(bool moving) {
  using namespace quorvane::scene;
  Scene scene;
  Object square;
  square.name = "square";
  square.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  square.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  square.triangles = {{0, 1, 2}, {0, 2, 3}};
  square.uvSets = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}};
  square.objectToWorld = Mat4::translation(0, 0, -5);
  square.objectToWorldNext = moving ? Mat4::translation(0.5, 0, -5) : square.objectToWorld;
  square.animated = moving;
  scene.addObject(square);
  scene.setCamera(Camera::lookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 0.8, 1.0));
  scene.commit();
  return scene;
}

}  // namespace maxhost_test
