// The application host: loads the 3ds Max plug-in library, keeps the render-element list,
// and renders the elements either through mental ray (translation to shader instances of the
// renderer host) or through the scanline path that calls each element's PostIllum.
#pragma once

#include <quorvane/mentalray/Renderer.h>
#include <quorvane/scene/Scene.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class ClassDesc;
class IRenderElement;

namespace quorvane::max {

/// Every failure of the application host; the message names the file, class, element or key.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// One class that the plug-in offers.
struct ClassInfo {
  int index = 0;               ///< LibClassDesc index
  std::uint32_t classIdA = 0;  ///< Class_ID part A
  std::uint32_t classIdB = 0;  ///< Class_ID part B
  std::uint32_t superClassId = 0;
  std::string className;     ///< display name, "Quorvane Curvature"
  std::string internalName;  ///< "QuorvaneCurvature"; empty for a plain ClassDesc
  std::string category;
  bool isPublic = false;
};

/// Where each part of a render spent its time, in seconds.
struct Timings {
  double pluginLoad = 0;   ///< dlopen, exports, LibInitialize, listing the classes
  double translation = 0;  ///< RenderBegin, GetMRShader, TranslateParameters, block conversion
  double shaderLoad = 0;   ///< loading the shader library (mental ray only)
  double render = 0;       ///< the render itself
  double exrWrite = 0;     ///< writing the output file
  /// Time spent outside the renderer's own render.
  double outsideRender() const { return pluginLoad + translation + shaderLoad + exrWrite; }
};

/// The outcome of one render: one image per enabled element, in list order, named after it.
struct RenderResult {
  std::vector<mentalray::Image> images;
  std::vector<std::string> elementNames;
  scene::Camera camera;          ///< the camera that was rendered
  mentalray::RenderStats stats;  ///< the renderer's statistics (mental ray); rays and seconds (scanline)
  Timings timings;
  std::filesystem::path output;  ///< the EXR written; empty when none was asked for
  double framesPerSecond = 0;    ///< the scene's frame rate, written into the EXR
};

/// Options of a mental ray render.
struct MentalRayOptions {
  /// The shader library; empty: QuorvaneMR found beside the host libraries (see findShaderLibrary).
  std::filesystem::path shaderLibrary;
  /// The declaration file; empty: QuorvaneShader.mi beside the shader library.
  std::filesystem::path declarationFile;
  mentalray::RenderOptions render;
};

/// Options of a scanline render.
struct ScanlineOptions {
  int width = 640;
  int height = 0;           ///< 0: width / the camera's aspect
  int samplesPerPixel = 1;  ///< stratified on a grid, averaged
  int threads = 0;          ///< 0: all cores
  std::optional<double> frame;
  scene::CameraOverride camera;
};

/// The running application: one loaded plug-in library and its render-element list.
/// Used from one thread (the application's main thread); renders use all cores inside.
class Application {
 public:
  /// Loads the plug-in (.dln) by path, resolves LibDescription, LibNumberClasses, LibClassDesc,
  /// LibVersion, LibInitialize and LibShutdown, checks the version (3ds Max 2012), initialises
  /// the library and lists its classes. Throws HostError naming the file on any failure.
  explicit Application(const std::filesystem::path& plugin);
  /// Deletes every element (DeleteThis), then LibShutdown and unloads the library.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const std::filesystem::path& pluginPath() const;
  const std::string& pluginDescription() const;
  std::uint32_t pluginVersion() const;
  const std::vector<ClassInfo>& classes() const;
  /// The class whose display name or internal name equals `name` (case ignored); null if none.
  const ClassInfo* findClass(std::string_view name) const;
  double pluginLoadSeconds() const;

  // The render-element list.
  /// Creates an element of a class (by display or internal name, case ignored, or by index)
  /// through its class descriptor and appends it; returns its index in the list. Throws
  /// HostError naming the class (and listing the known ones) when there is no such class,
  /// or when the class does not make render elements.
  int addElement(std::string_view className);
  int addElement(int classIndex);
  /// Appends a clone of element `index`, made through the host's remap directory.
  int cloneElement(int index);
  /// Deletes element `index` (DeleteThis) and removes it from the list.
  void removeElement(int index);
  int elementCount() const;
  const ClassInfo& elementClass(int index) const;
  std::string elementName(int index) const;
  void setElementName(int index, std::string_view name);
  bool elementEnabled(int index) const;
  void setElementEnabled(int index, bool enabled);
  /// The element itself, for callers that speak the SDK. Owned by the application.
  IRenderElement* element(int index) const;

  /// Translates every enabled element into a shader instance of the declaration file:
  /// RenderBegin at the frame's time, GetMRShader, TranslateParameters, then the instance's
  /// block converted into the renderer's form. Throws HostError when the declaration file is
  /// missing or damaged, or an element gives no shader instance.
  std::vector<mentalray::ShaderInstance> translate(const std::filesystem::path& declarationFile,
                                                   double frame = 0, double framesPerSecond = 30);

  /// Renders the enabled elements with mental ray; writes `exr` (one layer per element) unless
  /// it is empty. Throws HostError (or passes on the renderer's message as HostError).
  RenderResult renderMentalRay(scene::Scene& scene, const MentalRayOptions& options,
                               const std::filesystem::path& exr = {});

  /// Renders the enabled elements with the scanline path (PostIllum on every sample).
  RenderResult renderScanline(scene::Scene& scene, const ScanlineOptions& options,
                              const std::filesystem::path& exr = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The default places of the libraries: the folder of the host libraries (where the build puts
/// every shared library), then the folder of the running program and its ../lib. Empty when
/// nothing is found.
std::filesystem::path findPlugin();         ///< QuorvaneMax.dln
std::filesystem::path findShaderLibrary();  ///< libQuorvaneMR.so / QuorvaneMR.so

/// Time value (ticks, 4800 per second) of a frame at a frame rate (3ds Max's default is 30).
int frameToTicks(double frame, double framesPerSecond = 30);

}  // namespace quorvane::max
