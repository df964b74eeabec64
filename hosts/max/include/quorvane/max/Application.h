// The application host: loads the 3ds Max plug-in library, keeps the render-element list,
// and renders the elements either through mental ray (translation to shader instances of the
// renderer host) or through the scanline path that calls each element's PostIllum.
#pragma once

#include <quorvane/Error.h>
#include <quorvane/max/RenderSettings.h>
#include <quorvane/mentalray/Renderer.h>
#include <quorvane/scene/Scene.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class ClassDesc;
class IRenderElement;

namespace quorvane::max {

/// Every failure of the application host; the message names the file, class, element or key.
class HostError : public quorvane::Error {
 public:
  using quorvane::Error::Error;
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

/// One setting to give an element, as a user would in its settings rollout.
struct SettingAssignment {
  std::string key;  ///< the setting's name: "maxDepth", "coordinateSpace", ...
  /// A number (integer and float settings, or a list entry by position), true or false
  /// (check boxes), a list entry by name ("camera", "-y", "CameraVector"), or three numbers
  /// (`center`).
  std::variant<double, bool, std::string, std::array<double, 3>> value;
  std::string source;  ///< where it was given, for messages ("setup.json", "--set"); may be empty
};

/// One setting as an element's settings rollout shows it.
struct SettingReading {
  std::string key;
  std::vector<double> values;  ///< one per component; a list's entry by position
};

/// One control of an open rollout as it shows.
struct ControlView {
  std::string className;  ///< "BUTTON", "STATIC", "COMBOBOX", "CustEdit", "SpinnerControl", ...
  std::string text;       ///< its text; a list's selected entry; an edit's value
  int id = 0;
  std::uint32_t style = 0;
  int x = 0, y = 0, width = 0, height = 0;  ///< pixels in the rollout
  bool checked = false;
  bool enabled = true;
};

/// One rollout of an element as the panel shows it.
struct RolloutView {
  std::string title;
  int dialogTemplate = 0;
  int width = 0, height = 0;          ///< pixels
  std::vector<std::uint32_t> pixels;  ///< what the rollout painted: R, G, B, A bytes, rows from the top
  std::vector<ControlView> controls;  ///< in creation order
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

/// How a render's files are written.
struct OutputOptions {
  mentalray::ExrCompression compression = mentalray::ExrCompression::Zips;
  /// The Normal and Curvature layers as 16-bit halves; positions and velocities stay 32-bit.
  bool halfNormalAndCurvature = false;
  /// One file per enabled element, in list order, instead of one file of layers; empty: one file.
  /// Each holds its element as plain R, G, B, A.
  std::vector<std::filesystem::path> elementFiles;
  /// How the layers of one file of layers are named for the compositor.
  mentalray::ExrLayerNaming layerNaming = mentalray::ExrLayerNaming::Element;
  /// Further file-wide attributes (comments, the scene's name, ...).
  std::vector<mentalray::ExrAttribute> attributes;
};

/// Options of a mental ray render.
struct MentalRayOptions {
  /// The shader library; empty: QuorvaneMR found beside the host libraries (see findShaderLibrary).
  std::filesystem::path shaderLibrary;
  /// The declaration file; empty: QuorvaneShader.mi beside the shader library.
  std::filesystem::path declarationFile;
  mentalray::RenderOptions render;
  OutputOptions output;
};

/// Options of a scanline render.
struct ScanlineOptions {
  int width = 640;
  int height = 0;           ///< 0: width / the camera's aspect
  int samplesPerPixel = 1;  ///< stratified on a grid, averaged
  int threads = 0;          ///< 0: all cores
  std::optional<double> frame;
  scene::CameraOverride camera;
  /// Only this part of the image goes into the output.
  std::optional<mentalray::PixelRegion> region;
  /// The shader declaration whose translation tells the header what the settings are; empty:
  /// QuorvaneShader.mi beside the shader library, and no settings in the header when there is none.
  std::filesystem::path declarationFile;
  OutputOptions output;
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
  /// The element's own output file (its bitmap), empty when it has none.
  std::string elementBitmap(int index) const;
  void setElementBitmap(int index, std::string_view file);
  bool elementFilter(int index) const;
  void setElementFilter(int index, bool filter);

  // The element's rollouts, opened through its CreateParamDialog as the render-elements
  // panel opens them, worked as a user works them, and closed again.
  /// Gives element `index` the settings: every assignment is checked first (a known key of
  /// the element's kind, a value of its type, a list entry that exists), then the rollouts
  /// open, each control is set with the notification that a user's click or typed value
  /// sends, the controls are read back and the rollouts close. Throws HostError naming the
  /// element and the key for a bad assignment or a value the control would not take.
  void applySettings(int index, const std::vector<SettingAssignment>& settings);
  /// Every setting of element `index` as its settings rollout shows it, in the kind's order.
  std::vector<SettingReading> readSettings(int index);
  /// Element `index`'s rollouts as they show when opened, in panel order.
  std::vector<RolloutView> viewRollouts(int index);
  /// The element itself, for callers that speak the SDK. Owned by the application.
  IRenderElement* element(int index) const;

  // Scene files (.qscene), SceneFiles.cpp.
  /// Writes the render-element list, with the elements kept from the last loaded file, to a
  /// scene file: through a temporary file that replaces `file` only once it is complete and
  /// flushed. Throws HostError naming the file and the reason; the old file is then untouched.
  void saveScene(const std::filesystem::path& file) const;
  /// Replaces the render-element list by the one of a scene file: each element is created
  /// through its class descriptor, gets its parameter block back and then loads its own
  /// chunks. Throws HostError naming the file and the element; the list is then unchanged.
  void loadScene(const std::filesystem::path& file);
  /// Elements of the loaded file whose class the plug-in does not offer: kept as they were
  /// read and written back by saveScene before the element now at `position`.
  struct KeptElement {
    std::uint32_t superClassId = 0, classIdA = 0, classIdB = 0;
    int position = 0;
  };
  std::vector<KeptElement> keptElements() const;
  /// The render settings the scene keeps (size, samples, renderer): saved by saveScene, and
  /// replaced by loadScene with the file's (all absent when it holds none).
  const SceneRenderSettings& renderSettings() const;
  void setRenderSettings(const SceneRenderSettings& settings);
  /// The element's own chunks, as its Save writes them. Throws HostError when Save fails.
  std::vector<std::uint8_t> elementChunks(int index) const;
  /// Hands chunks to the element's Load, as a scene file would; false when Load fails.
  bool loadElementChunks(int index, const std::vector<std::uint8_t>& chunks);
  /// The element's typed settings as it writes them: its integer, float and boolean groups.
  struct SettingGroups {
    std::vector<std::int32_t> ints;
    std::vector<float> floats;
    std::vector<std::uint8_t> bools;
  };
  SettingGroups elementSettingGroups(int index) const;

  /// Translates every enabled element into a shader instance of the declaration file:
  /// RenderBegin at the frame's time, GetMRShader, TranslateParameters, then the instance's
  /// block converted into the renderer's form. Throws HostError when the declaration file is
  /// missing or damaged, or an element gives no shader instance.
  std::vector<mentalray::ShaderInstance> translate(const std::filesystem::path& declarationFile,
                                                   double frame = 0, double framesPerSecond = 30);

  /// Renders the enabled elements with mental ray; writes `exr` (one layer per element) unless
  /// it is empty. Every layer's header describes what it holds (LayerDescription.h). Repeated
  /// renders (the frames of an animation) reuse the loaded shader library and declarations.
  /// Throws HostError (or passes on the renderer's message as HostError).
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
