// The renderer host: reads shader declarations (.mi), lays out parameter
// records, loads a shader library by path, renders a scene with every shader
// instance in one pass over the image on all cores, and writes the images
// as layers of one OpenEXR file.
//
// The same shared library exports the renderer functions (mi_query,
// mi_trace_probe, ...) that a shader library binds by name.
#pragma once

#include <quorvane/Error.h>
#include <quorvane/scene/Scene.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#define QUORVANE_MRHOST_API __attribute__((visibility("default")))

namespace quorvane::mentalray {

/// Every failure of the renderer host: the message names the file, shader, instance or parameter.
class QUORVANE_MRHOST_API RenderError : public quorvane::Error {
 public:
  using quorvane::Error::Error;
};

/// Parameter types of a declaration.
enum class ParamType { Integer, Scalar, Boolean, Vector, Color, String };

struct ParamDecl {
  std::string name;
  ParamType type = ParamType::Integer;
  bool isArray = false;
};

/// One `declare shader ... end declare` block.
struct QUORVANE_MRHOST_API ShaderDeclaration {
  std::string name;
  std::string resultType;  ///< "color", "scalar", ...
  int version = 0;         ///< 0 when the declaration states none
  std::vector<ParamDecl> params;
  std::filesystem::path sourceFile;

  /// Index of the parameter, compared without regard to case; -1 when there is none.
  int findParam(std::string_view name) const;

  /// Reads the declaration of `shaderName` from a .mi file. Throws RenderError naming the file
  /// when it cannot be read, does not parse, or declares no shader of that name.
  static ShaderDeclaration parseFile(const std::filesystem::path& file, std::string_view shaderName);
  /// All declarations of a text; `sourceName` names it in messages.
  static std::vector<ShaderDeclaration> parseText(std::string_view text, std::string_view sourceName);
};

/// Byte size of one value of a type in a parameter record.
QUORVANE_MRHOST_API int paramSize(ParamType type);

/// A shader instance: a name plus one value per declared parameter. Arrays start with no elements.
/// Setters throw RenderError for an unknown parameter, a wrong type or an element out of range.
class QUORVANE_MRHOST_API ShaderInstance {
 public:
  ShaderInstance(std::string name, const ShaderDeclaration& declaration);

  const std::string& name() const { return name_; }
  const ShaderDeclaration& declaration() const { return decl_; }

  /// Element count of an array parameter; new elements are zero.
  void setArrayCount(std::string_view param, int count);
  int arrayCount(std::string_view param) const;

  // Plain parameters (element 0 of an array parameter is not meant: use the indexed forms).
  void setInteger(std::string_view param, std::int32_t value);
  void setScalar(std::string_view param, float value);
  void setBoolean(std::string_view param, bool value);
  void setVector(std::string_view param, const scene::Vec3& value);
  // Array elements.
  void setInteger(std::string_view param, int element, std::int32_t value);
  void setScalar(std::string_view param, int element, float value);
  void setBoolean(std::string_view param, int element, bool value);
  void setVector(std::string_view param, int element, const scene::Vec3& value);

  // The same by parameter index (declaration order).
  void setArrayCount(int param, int count);
  void setInteger(int param, int element, std::int32_t value);
  void setScalar(int param, int element, float value);
  void setBoolean(int param, int element, bool value);
  void setVector(int param, int element, const scene::Vec3& value);

  std::int32_t integer(std::string_view param, int element = 0) const;
  float scalar(std::string_view param, int element = 0) const;
  bool boolean(std::string_view param, int element = 0) const;

  /// How the samples of a pixel combine for this instance's image.
  enum class Filter {
    Automatic,  ///< Average for a module word of kind 5 or 6 (curvature, thickness), Nearest otherwise
    Average,    ///< mean of all samples of the pixel (anti-aliased)
    Nearest,    ///< the sample nearest the pixel centre (data passes)
  };
  void setFilter(Filter filter) { filter_ = filter; }
  Filter filter() const { return filter_; }

  /// The parameter record laid out as the renderer hands it to the shader: declaration order;
  /// an array takes index, count and one element of storage; the elements follow the fixed record,
  /// element j at storage + size * (index + j). `fixedSize` receives the size of the fixed part.
  std::vector<std::uint8_t> layout(int* fixedSize = nullptr) const;

  /// One value: raw 32-bit words (an integer, a float's bits, a boolean 0/1, three or four floats).
  struct Value {
    std::uint32_t w[4] = {0, 0, 0, 0};
  };

 private:
  int paramIndex(std::string_view param) const;
  Value& element(int param, int element, ParamType wanted, bool indexed);
  const Value& element(int param, int element) const;

  std::string name_;
  ShaderDeclaration decl_;
  std::vector<std::vector<Value>> values_;  ///< per parameter; plain ones hold one value
  Filter filter_ = Filter::Automatic;
};

/// Message levels of the renderer's log.
enum class LogLevel { Debug, Progress, Info, Warning, Error, Fatal };
QUORVANE_MRHOST_API const char* logLevelName(LogLevel level);

/// Receives every message of the renderer and of the shader (mi_error, mi_info, ...).
/// The default handler prints "level: text" to standard error, debug messages omitted.
using LogHandler = std::function<void(LogLevel, std::string_view)>;
QUORVANE_MRHOST_API void setLogHandler(LogHandler handler);

/// One header attribute: a text, an integer, a float or a 3-vector.
struct ExrAttribute {
  std::string name;
  std::variant<std::string, int, float, scene::Vec3> value;
};

/// A rectangle of pixels: columns x0 to x1 - 1, rows y0 to y1 - 1, rows counted from the top.
struct PixelRegion {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
};

struct Image;

struct RenderOptions {
  int width = 640;
  int height = 0;               ///< 0: width / the camera's aspect
  int samplesPerPixel = 1;      ///< stratified on a grid; 1 is the pixel centre
  int threads = 0;              ///< 0: all cores
  std::optional<double> frame;  ///< moves the scene to this frame first
  scene::CameraOverride camera;
  int tileSize = 32;
  /// Renders only this part of the image; the images then hold the region's pixels alone.
  std::optional<PixelRegion> region;
  /// The memory the images may take, in bytes; 0: what the machine has available.
  std::uint64_t memoryLimit = 0;
  /// Called now and then with the finished part (0..1), from one render thread at a time, and
  /// with 1.0 from the calling thread at the end.
  std::function<void(double)> progress;
  /// Called on the calling thread once the images are made, before a ray is cast, with them and
  /// the camera that renders them: a writer may name and describe them and begin their file. What
  /// it throws ends the render.
  std::function<void(std::vector<Image>&, const scene::Camera&)> imagesMade;
  /// Called from a render thread when the rows of the images from the top up to some row are all
  /// finished, with how many rows that is; calls from two threads may come in either order. It
  /// runs among the render's threads: it must return at once.
  std::function<void(int)> rowsFinished;
  /// Called on the calling thread when a render that called imagesMade fails, before its images
  /// go: whatever reads them must have stopped when it returns.
  std::function<void()> renderFailed;
};

/// One RGBA float image, rows from the top.
struct Image {
  std::string name;
  int width = 0, height = 0;
  bool averaged = false;  ///< samples averaged; false: the sample nearest the pixel centre
  int samplesPerPixel = 1;
  std::vector<float> rgba;  ///< width * height * 4
  /// Where the image lies in the full frame: its top-left pixel and the frame's size. A full
  /// render has (0, 0) and its own size; a region render the region's corner.
  int originX = 0, originY = 0;
  int fullWidth = 0, fullHeight = 0;  ///< 0: width and height
  /// Written as 16-bit half floats instead of 32-bit floats.
  bool halfFloat = false;
  /// R, G and B hold a vector's x, y and z, A the coverage: a naming that tells vectors from
  /// colours calls the channels by their axes.
  bool vector = false;
  /// What the layer holds, for the file's header: written as "quorvane/<layer>/<name>".
  std::vector<ExrAttribute> attributes;

  const float* pixel(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

/// What the last render did.
struct RenderStats {
  std::uint64_t primaryRays = 0;
  std::uint64_t primaryHits = 0;  ///< primary rays that met the scene
  std::uint64_t probeRays = 0;
  std::uint64_t shaderCalls = 0;
  double seconds = 0;
  int threads = 0;
  std::uint64_t cellsAllocated = 0;  ///< memory cells the shader allocated during the render
  /// Memory cells the shader left allocated after exit, as "file:line (size bytes)"; the renderer
  /// reports them as errors and releases them, so every render ends with an empty ledger.
  std::vector<std::string> leakedCells;
  scene::Camera camera;  ///< the camera that was rendered
};

/// Loads one shader library and renders with it. One render at a time per process.
class QUORVANE_MRHOST_API Renderer {
 public:
  /// dlopens the library, resolves the shader's functions by the declaration's name, hands the
  /// library this renderer's module handle, and compares its version with the declaration's.
  /// Throws RenderError on any failure (missing library or function, version mismatch).
  Renderer(const std::filesystem::path& shaderLibrary, const ShaderDeclaration& declaration);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  const ShaderDeclaration& declaration() const;
  int libraryVersion() const;

  /// Renders every instance on one pass over the image; one image per instance, in order.
  /// Primary rays leave the scene camera's eye (perspective) or its plane, parallel to its view
  /// axis (orthographic). The state's motion is the hit point's displacement over one frame
  /// relative to the camera, in world space: the object's own motion when the camera holds still.
  /// Throws RenderError for bad options or instances of another declaration.
  std::vector<Image> render(scene::Scene& scene, const std::vector<ShaderInstance>& instances,
                            const RenderOptions& options);

  const RenderStats& lastStats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The lossless codecs of OpenEXR. The lossy ones (DWAA, DWAB, B44, PXR24) change the values
/// of positions, normals and velocities and are not offered.
enum class ExrCompression { None, Rle, Zips, Zip, Piz };

/// How the file names its layers and channels, for the compositor that reads it.
enum class ExrLayerNaming {
  /// The element's name, a '.' made '_', with R, G, B, A: "Quorvane UVW Pass.R".
  Element,
  /// Letters, digits and '_' alone (blanks dropped, every other character '_', a leading digit
  /// after a '_'), with R, G, B, A: "QuorvaneUVWPass.R", "Beauty_Normal.G".
  Nuke,
  /// "ViewLayer.Pass.Channel" as Blender's multilayer reader takes it: the name's last '.'
  /// parts view layer and pass ("Beauty.Normal" is pass Normal of view layer Beauty), a name
  /// without one is a pass of view layer "ViewLayer"; vectors as X, Y, Z, W, others R, G, B, A.
  Blender,
};

struct ExrWriteOptions {
  /// ZIPS by default: a block of one line lets the writer compress on every core within its
  /// memory bound, where ZIP's blocks of 16 lines get two or three cores.
  ExrCompression compression = ExrCompression::Zips;
  ExrLayerNaming layerNaming = ExrLayerNaming::Element;
  /// One image written as plain R, G, B, A without a layer name: a file that is one element.
  /// Its attributes keep the layer's name.
  bool plainChannels = false;
  /// File-wide attributes (software, capDate, comments, ...), written as named.
  std::vector<ExrAttribute> attributes;
  /// Written as the standard framesPerSecond attribute when positive.
  double framesPerSecond = 0;
  /// The threads that compress the file: 0 all cores (as memory allows), 1 the calling thread.
  int threads = 0;
};

/// The largest image side the renderer makes, given or derived from the camera: the one limit of
/// every render path and of the command line (an image of 16384 x 16384 pixels takes 4.3 GB per
/// layer).
inline constexpr int kMaxImageSide = 16384;

/// The height of an image of `width` pixels at an aspect ratio (width over height). Throws
/// RenderError naming the aspect ratio when the height would exceed `maxHeight`.
QUORVANE_MRHOST_API int imageHeight(int width, double aspect, int maxHeight);
/// Throws RenderError saying how much memory images of this size need when it exceeds `limit`
/// bytes (0: the memory the machine has available now).
QUORVANE_MRHOST_API void checkImageMemory(int width, int height, std::size_t layers, std::uint64_t limit = 0);
/// "an image of W x H pixels with N layers needs X GB of memory".
QUORVANE_MRHOST_API std::string imageMemoryText(int width, int height, std::size_t layers);

/// The OpenEXR projection that goes with a camera and an image shape: world to NDC, where the
/// image spans x and y from -1 to 1 (y up) after the divide by w (perspective), or with w = 1
/// (orthographic: the view's ymag and the image's aspect set the extent).
QUORVANE_MRHOST_API scene::Mat4 worldToNdc(const scene::Camera& camera, int width, int height);

/// Writes the images as the layers of one OpenEXR file (32-bit floats unless an image asks for
/// halves, ZIPS unless the options name another codec): one layer per image, named and its
/// channels called as the options' naming says (by default "<name>" with a '.' made '_' and
/// channels R, G, B, A; plainChannels: one image as R, G, B, A); the camera's worldToCamera and
/// worldToNDC in the header, and per layer a string attribute "quorvane/<layer>/sampling" that
/// says how the layer's samples combined ("average of N samples" or "nearest sample to the pixel
/// centre"). Written to an unnamed file linked into place when complete (or a temporary file
/// beside the target), so a failure or a kill never leaves a partial file. An existing target
/// that is not a regular file is refused, and so is a layer name longer than exrMaxLayerName().
/// Each image's own attributes follow as "quorvane/<layer>/<name>" (the layer as
/// exrAttributeLayer writes it). Images that are crops of one frame give the file their region as
/// its data window and the frame as its display window. Throws RenderError naming the file.
QUORVANE_MRHOST_API void writeExr(const std::filesystem::path& file, std::span<const Image> images,
                                  const scene::Camera& camera, const ExrWriteOptions& options = {});
/// The same for images in a vector (or a list of them).
QUORVANE_MRHOST_API void writeExr(const std::filesystem::path& file, const std::vector<Image>& images,
                                  const scene::Camera& camera, const ExrWriteOptions& options = {});

/// The longest layer name the file holds whole, with every channel and attribute named after it
/// (counted as exrAttributeLayer writes it: a '/' or '%' takes three characters).
QUORVANE_MRHOST_API std::size_t exrMaxLayerName();

/// The layer name of an instance name in the EXR, under a naming (see ExrLayerNaming).
QUORVANE_MRHOST_API std::string exrLayerName(std::string_view instanceName,
                                             ExrLayerNaming naming = ExrLayerNaming::Element);
/// The first two instances that the naming puts on one layer, as (earlier, later): the later is
/// the first instance whose layer one before it already writes. None when each has its own.
QUORVANE_MRHOST_API std::optional<std::pair<std::size_t, std::size_t>> exrSharedLayer(
    const std::vector<std::string>& instanceNames, ExrLayerNaming naming = ExrLayerNaming::Element);
/// Throws RenderError saying why the naming cannot write an instance's layer: an empty name, a
/// name longer than exrMaxLayerName(), or under Blender's naming an empty pass or a view layer
/// or pass longer than Blender keeps (kBlenderMaxName bytes).
QUORVANE_MRHOST_API void checkExrLayerName(std::string_view instanceName, ExrLayerNaming naming);
/// The channel names of an image's four values under a naming: R, G, B, A, or X, Y, Z, W for a
/// vector under Blender's naming.
QUORVANE_MRHOST_API std::array<const char*, 4> exrChannelNames(const Image& image, ExrLayerNaming naming);
/// The longest view layer or pass name Blender keeps whole (its names hold 64 bytes with the end).
inline constexpr std::size_t kBlenderMaxName = 63;
/// The view layer of an element whose name says none, under Blender's naming: the name Blender
/// gives a scene's first view layer.
inline constexpr const char* kBlenderViewLayer = "ViewLayer";

/// The layer as it stands in its attribute names "quorvane/<layer>/<name>": '%' and '/' written
/// as "%25" and "%2F", every other byte as it is, so that a name of letters, digits, blanks and
/// the like reads the same and a '/' never ends the layer's part early.
QUORVANE_MRHOST_API std::string exrAttributeLayer(std::string_view layer);
/// The layer of an attribute name's layer part, as exrAttributeLayer wrote it; none when the
/// part holds a '%' that is not "%25" or "%2F" (a file written before layer parts were encoded).
QUORVANE_MRHOST_API std::optional<std::string> exrLayerOfAttribute(std::string_view part);

}  // namespace quorvane::mentalray
