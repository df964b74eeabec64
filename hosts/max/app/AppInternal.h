// What the parts of the application host share: the loaded library, the element list.
#pragma once

#include <max.h>
#include <quorvane/max/Application.h>
#include <quorvane/max/Core.h>
#include <quorvane/max/SceneFile.h>
#include <quorvane/mentalray/ExrStream.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::max {

struct ElementEntry {
  IRenderElement* element = nullptr;  ///< owned: goes through DeleteThis
  int classIndex = 0;
};

struct Application::Impl {
  std::filesystem::path path;
  void* library = nullptr;
  LibDescriptionFn libDescription = nullptr;
  LibNumberClassesFn libNumberClasses = nullptr;
  LibClassDescFn libClassDesc = nullptr;
  LibVersionFn libVersion = nullptr;
  LibInitializeFn libInitialize = nullptr;
  LibShutdownFn libShutdown = nullptr;
  bool initialized = false;

  std::string description;
  std::uint32_t version = 0;
  std::vector<ClassInfo> classes;
  std::vector<ClassDesc*> descriptors;  ///< by LibClassDesc index; null where the library gave none
  std::vector<ElementEntry> elements;
  /// Elements of an unknown class from the loaded scene file, with their place in the list.
  struct Kept {
    int position = 0;
    SceneElement element;
  };
  std::vector<Kept> kept;
  /// The scene's render settings, saved with the element list and loaded with it.
  SceneRenderSettings renderSettings;
  double loadSeconds = 0;

  // Kept from one render to the next, so that the frames of an animation load them once.
  std::filesystem::path declarationsFile;
  std::vector<mentalray::ShaderDeclaration> declarations;
  std::filesystem::path rendererLibrary;
  std::unique_ptr<mentalray::Renderer> renderer;

  ~Impl();
  void unload();
  ElementEntry& entry(int index);
  const ElementEntry& entry(int index) const;
  /// Takes a newly made object into the list when it is a render element; deletes it otherwise.
  int adopt(Animatable* object, int classIndex, const std::string& what);
  /// The enabled elements in list order.
  std::vector<IRenderElement*> enabledElements() const;
  /// The classes of the enabled elements, in the same order.
  std::vector<const ClassInfo*> enabledClasses() const;
  /// The declarations of a file, read once and kept.
  const std::vector<mentalray::ShaderDeclaration>& declarationsOf(const std::filesystem::path& file);
  /// Refuses element names that would give no layer or the same layer twice.
  void checkLayerNames(const std::vector<IRenderElement*>& elements) const;
};

using Clock = std::chrono::steady_clock;
inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string inQuotes(std::string_view s);

/// Writes the render's images to `exr`, one layer per element (or one file per element when the
/// options name them), with the standard attributes, and notes the time it took.
void writeOutput(const std::filesystem::path& exr, RenderResult& result, const OutputOptions& output,
                 const scene::Scene& scene);

/// The files of a render's output being written while its images render: `exr` of every layer,
/// or one file of each element (OutputOptions::elementFiles).
struct OutputStreams {
  std::vector<std::unique_ptr<mentalray::ExrStream>> files;
  /// The images' rows from the top up to `rows` are finished; from any thread.
  void rowsFinished(int rows) {
    for (const auto& f : files) f->rowsFinished(rows);
  }
};

/// Begins the files of the output while its images render, as writeOutput would write them;
/// throws mentalray::RenderError as writeExr does (HostError for element files that do not match
/// the images). The images must stay where they are until the files are finished or given up.
OutputStreams beginOutput(const std::filesystem::path& exr, const std::vector<mentalray::Image>& images,
                          const scene::Camera& camera, const OutputOptions& output,
                          const scene::Scene& scene);
/// Writes the rest of the begun files once their images are rendered, puts each in place, in
/// order, and notes the time that took.
void finishOutput(const std::filesystem::path& exr, OutputStreams& streams, RenderResult& result);

/// Puts each layer's description into its image, and marks the half-float ones.
void describeImages(std::vector<mentalray::Image>& images, const scene::Camera& camera,
                    const std::vector<const ClassInfo*>& classes,
                    const std::vector<mentalray::ShaderInstance>* instances, const OutputOptions& output,
                    const scene::Scene& scene, bool scanline);

}  // namespace quorvane::max
