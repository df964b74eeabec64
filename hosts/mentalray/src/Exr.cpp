// Writing the rendered images as layers of one OpenEXR file.
#include <quorvane/mentalray/ExrDescriptorStream.h>
#include <quorvane/mentalray/ExrStream.h>
#include <quorvane/mentalray/ExrWriteBehind.h>
#include <quorvane/mentalray/Renderer.h>

#include <ImfChannelList.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfFramesPerSecond.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfIntAttribute.h>
#include <ImfName.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>
#include <ImfVecAttribute.h>
#include <fcntl.h>
#include <half.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvane::mentalray {

namespace {

Imath::M44f toImath(const scene::Mat4& m) {
  // Imath multiplies row vectors from the left: its matrix is the transpose.
  Imath::M44f r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = static_cast<float>(m.m[j][i]);
  return r;
}

/// OpenEXR compresses the line blocks of a file on its own pool of threads: one per core, set up
/// the first time a file is written.
void useAllCoresForExr() {
  static std::once_flag once;
  std::call_once(once, [] {
    const unsigned cores = std::thread::hardware_concurrency();
    try {
      if (cores > 1 && Imf::globalThreadCount() < static_cast<int>(cores))
        Imf::setGlobalThreadCount(static_cast<int>(cores));
    } catch (...) {
      // Without the pool the file is still written, on the calling thread.
    }
  });
}

Imf::Compression toImf(ExrCompression c) {
  switch (c) {
    case ExrCompression::None:
      return Imf::NO_COMPRESSION;
    case ExrCompression::Rle:
      return Imf::RLE_COMPRESSION;
    case ExrCompression::Zips:
      return Imf::ZIPS_COMPRESSION;
    case ExrCompression::Zip:
      return Imf::ZIP_COMPRESSION;
    case ExrCompression::Piz:
      return Imf::PIZ_COMPRESSION;
  }
  return Imf::ZIP_COMPRESSION;
}

void insertAttribute(Imf::Header& header, const std::string& name, const ExrAttribute& a) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>)
          header.insert(name, Imf::StringAttribute(v));
        else if constexpr (std::is_same_v<T, int>)
          header.insert(name, Imf::IntAttribute(v));
        else if constexpr (std::is_same_v<T, float>)
          header.insert(name, Imf::FloatAttribute(v));
        else
          header.insert(name, Imf::V3fAttribute(Imath::V3f(v.x, v.y, v.z)));
      },
      a.value);
}

/// A frame rate as the rational OpenEXR stores: whole rates exactly, NTSC rates as n * 1000 / 1001.
Imf::Rational frameRate(double fps) {
  const double whole = std::round(fps);
  if (std::fabs(fps - whole) < 1e-9) return Imf::Rational(static_cast<int>(whole), 1);
  const double ntsc = std::round(fps * 1.001);
  if (std::fabs(fps - ntsc / 1.001) < 1e-6) return Imf::Rational(static_cast<int>(ntsc) * 1000, 1001);
  return Imf::Rational(static_cast<int>(std::lround(fps * 1000)), 1000);
}

/// The scanlines OpenEXR compresses as one block, by codec.
int linesPerBlock(ExrCompression c) {
  switch (c) {
    case ExrCompression::None:
    case ExrCompression::Rle:
    case ExrCompression::Zips:
      return 1;
    case ExrCompression::Zip:
      return 16;
    case ExrCompression::Piz:
      return 32;
  }
  return 32;
}

/// The thread count handed to OpenEXR's writer, which keeps two line blocks in flight per thread,
/// each with its raw lines, their compressed form and the compressor's scratch (about three times
/// a block of every channel). The count keeps these buffers within a quarter of the images
/// themselves (at least 32 MB), at most one per core or `limit` (0: no limit); 0 means the
/// calling thread does all the work. Codecs of short blocks (ZIPS: one line) get many threads in
/// the same memory as ZIP's 16-line blocks get few.
int exrWriterThreads(std::span<const Image> images, int width, ExrCompression c, int limit) {
  double bytesPerLine = 0;
  for (const Image& im : images) bytesPerLine += (im.halfFloat ? 8.0 : 16.0) * static_cast<double>(width);
  const double perThread = 2.0 * 3.0 * linesPerBlock(c) * bytesPerLine;
  const double imageBytes = bytesPerLine * (images.empty() ? 0 : images.front().height);
  const double budget = std::max(32.0 * 1024 * 1024, imageBytes / 4);
  int cores = std::max(1, Imf::globalThreadCount());
  if (limit > 0) cores = std::min(cores, limit);
  if (cores == 1) return 0;
  return static_cast<int>(std::clamp(std::floor(budget / perThread), 1.0, static_cast<double>(cores)));
}

const char* const kSamplingPrefix = "quorvane/";
const char* const kSamplingSuffix = "/sampling";

std::string partName(const std::filesystem::path& file, long pid) {
  return std::string(".").append(file.filename().string()).append(".part").append(std::to_string(pid));
}

/// Removes the partial files of this output that renders killed while writing left behind:
/// ".NAME.part<PID>" whose process is gone.
void removeStaleParts(const std::filesystem::path& dir, const std::filesystem::path& file) {
  const std::string prefix = std::string(".").append(file.filename().string()).append(".part");
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = n.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(digits);
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
      std::error_code ignored;
      if (std::filesystem::is_regular_file(it->symlink_status(ignored)))
        std::filesystem::remove(it->path(), ignored);
    }
  }
}

}  // namespace

std::size_t exrMaxLayerName() {
  // The longest names the file holds for a layer are its attributes': the sampling, and the
  // descriptions whose longest is a setting's ("settings/clampColorSpace").
  const std::size_t longest =
      std::max({std::strlen(".R"), std::strlen(kSamplingPrefix) + std::strlen(kSamplingSuffix),
                std::strlen(kSamplingPrefix) + std::strlen("/settings/clampColorSpace")});
  return static_cast<std::size_t>(Imf::Name::MAX_LENGTH) - longest;
}

namespace {

/// Letters, digits and '_' alone, as Nuke takes a layer name: blanks dropped, a '.' or any other
/// character (a whole UTF-8 sequence) one '_', a leading digit after a '_'.
std::string nukeLayerName(std::string_view name) {
  std::string s;
  s.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      s.push_back(static_cast<char>(c));
    } else if (c == ' ' || c == '\t') {
      continue;
    } else {
      // The continuation bytes of a UTF-8 sequence belong to the character that began it.
      if (c >= 0xC0)
        while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
      s.push_back('_');
    }
  }
  if (!s.empty() && s.front() >= '0' && s.front() <= '9') s.insert(s.begin(), '_');
  return s;
}

/// Blender's view layer and pass of an element's name: split at its last '.'.
std::pair<std::string_view, std::string_view> blenderParts(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {kBlenderViewLayer, name};
  const std::string_view view = name.substr(0, dot);
  return {view.empty() ? std::string_view(kBlenderViewLayer) : view, name.substr(dot + 1)};
}

}  // namespace

std::string exrLayerName(std::string_view instanceName, ExrLayerNaming naming) {
  switch (naming) {
    case ExrLayerNaming::Nuke:
      return nukeLayerName(instanceName);
    case ExrLayerNaming::Blender: {
      if (instanceName.empty()) return {};
      const auto [view, pass] = blenderParts(instanceName);
      return std::string(view).append(".").append(pass);
    }
    case ExrLayerNaming::Element:
      break;
  }
  std::string s(instanceName);
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

std::optional<std::pair<std::size_t, std::size_t>> exrSharedLayer(
    const std::vector<std::string>& instanceNames, ExrLayerNaming naming) {
  std::vector<std::string> layers;
  layers.reserve(instanceNames.size());
  for (std::size_t later = 0; later < instanceNames.size(); ++later) {
    layers.push_back(exrLayerName(instanceNames[later], naming));
    for (std::size_t earlier = 0; earlier < later; ++earlier)
      if (layers[earlier] == layers[later]) return std::pair(earlier, later);
  }
  return std::nullopt;
}

void checkExrLayerName(std::string_view instanceName, ExrLayerNaming naming) {
  const std::string layer = exrLayerName(instanceName, naming);
  if (instanceName.empty()) throw RenderError("an image has an empty name");
  const std::string shown =
      std::string(instanceName.substr(0, 40)).append(instanceName.size() > 40 ? "..." : "");
  if (layer.empty())
    throw RenderError("image \"" + shown + "\": the name keeps no character as a Nuke layer");
  if (naming == ExrLayerNaming::Blender) {
    const auto [view, pass] = blenderParts(instanceName);
    if (pass.empty())
      throw RenderError(
          "image \"" + shown +
          "\": the name ends in '.', so it names no Blender pass (a '.' parts view layer and pass)");
    if (view.size() > kBlenderMaxName || pass.size() > kBlenderMaxName)
      throw RenderError("image \"" + shown + "\": Blender keeps " + std::to_string(kBlenderMaxName) +
                        " bytes of a view layer or pass name; its " +
                        (view.size() > kBlenderMaxName ? "view layer has " + std::to_string(view.size())
                                                       : "pass has " + std::to_string(pass.size())));
  }
  if (const std::size_t stored = exrAttributeLayer(layer).size(); stored > exrMaxLayerName())
    throw RenderError("the name of image \"" + shown + "\" has " + std::to_string(stored) + " characters" +
                      (stored != layer.size() ? " in the header (a '/' or '%' takes three)" : "") +
                      "; an OpenEXR layer name holds " + std::to_string(exrMaxLayerName()));
}

std::array<const char*, 4> exrChannelNames(const Image& image, ExrLayerNaming naming) {
  if (naming == ExrLayerNaming::Blender && image.vector) return {"X", "Y", "Z", "W"};
  return {"R", "G", "B", "A"};
}

std::string exrAttributeLayer(std::string_view layer) {
  std::string s;
  s.reserve(layer.size());
  for (const char c : layer) {
    if (c == '%')
      s += "%25";
    else if (c == '/')
      s += "%2F";
    else
      s.push_back(c);
  }
  return s;
}

std::optional<std::string> exrLayerOfAttribute(std::string_view part) {
  std::string s;
  s.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') {
      s.push_back(part[i]);
      continue;
    }
    const std::string_view code = part.substr(i + 1, 2);
    if (code == "25")
      s.push_back('%');
    else if (code == "2F" || code == "2f")
      s.push_back('/');
    else
      return std::nullopt;
    i += 2;
  }
  return s;
}

scene::Mat4 worldToNdc(const scene::Camera& camera, int width, int height) {
  const double tanY = std::tan(camera.yfov * 0.5);
  const double aspect = height > 0 ? static_cast<double>(width) / height : camera.aspect;
  const double n = camera.znear > 0 ? camera.znear : 0.01, f = camera.zfar > n ? camera.zfar : n * 1e6;
  scene::Mat4 p;
  if (camera.orthographic) {
    // Parallel: x and y of the view (ymag * aspect by ymag on either side) to -1..1, w = 1.
    p.m[0][0] = 1.0 / (aspect * camera.ymag);
    p.m[1][1] = 1.0 / camera.ymag;
    p.m[2][2] = -2.0 / (f - n);
    p.m[2][3] = -(f + n) / (f - n);
    return p * camera.worldToCamera;
  }
  // Perspective: x, y to -1..1 over the image after the divide by w = -z.
  p.m[0][0] = 1.0 / (aspect * tanY);
  p.m[1][1] = 1.0 / tanY;
  p.m[2][2] = -(f + n) / (f - n);
  p.m[2][3] = -2.0 * f * n / (f - n);
  p.m[3][2] = -1.0;
  p.m[3][3] = 0.0;
  return p * camera.worldToCamera;
}

namespace {

/// The part of the frame every image of one file covers.
struct FileWindow {
  int w, h;    ///< the images' size
  int ox, oy;  ///< where they start in the frame
  int fw, fh;  ///< the whole frame
};

/// Checks that the images can share one file: one size, one part of the frame, a layer each.
FileWindow checkImagesOfFile(const std::string& name, std::span<const Image> images,
                             const ExrWriteOptions& options) {
  if (images.empty()) throw RenderError(name + ": no images to write");
  const Image& first = images.front();
  const int w = first.width, h = first.height;
  const int ox = first.originX, oy = first.originY;
  const int fw = first.fullWidth > 0 ? first.fullWidth : w, fh = first.fullHeight > 0 ? first.fullHeight : h;
  if (ox < 0 || oy < 0 || ox + w > fw || oy + h > fh)
    throw RenderError(name + ": image \"" + first.name + "\" lies outside its frame");
  std::set<std::string> layers;
  for (const Image& im : images) {
    if (im.width != w || im.height != h || im.rgba.size() != static_cast<std::size_t>(w) * h * 4)
      throw RenderError(name + ": image \"" + im.name + "\" differs in size from the others");
    if (im.originX != ox || im.originY != oy || (im.fullWidth > 0 ? im.fullWidth : im.width) != fw ||
        (im.fullHeight > 0 ? im.fullHeight : im.height) != fh)
      throw RenderError(name + ": image \"" + im.name +
                        "\" covers another part of the frame than the others");
    try {
      checkExrLayerName(im.name, options.layerNaming);
    } catch (const RenderError& e) {
      throw RenderError(name + ": " + e.what());
    }
    const std::string layer = exrLayerName(im.name, options.layerNaming);
    if (!layers.insert(layer).second)
      throw RenderError(name + ": two images share the layer name \"" + layer + "\"");
  }
  if (options.plainChannels && images.size() != 1)
    throw RenderError(name + ": a file of plain R, G, B, A channels holds one image, not " +
                      std::to_string(images.size()));
  return {w, h, ox, oy, fw, fh};
}

/// The file being written: unnamed until it is complete (O_TMPFILE), or, where the file system
/// has no unnamed files, a hidden ".NAME.part<PID>" that the next render to this name removes if
/// left behind.
class PendingFile {
 public:
  PendingFile(const std::filesystem::path& file, const std::string& name)
      : file_(file), dir_(file.has_parent_path() ? file.parent_path() : std::filesystem::path(".")) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir_, ec))
      throw RenderError(name + ": folder " + dir_.string() + " does not exist");
    const std::filesystem::file_status target = std::filesystem::status(file, ec);
    if (std::filesystem::exists(target) && !std::filesystem::is_regular_file(target))
      throw RenderError(name + ": exists and is not a regular file; name a file to write");
    removeStaleParts(dir_, file);
    temp_ = dir_ / partName(file, static_cast<long>(getpid()));
    fd_ = ::open(dir_.string().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    unnamed_ = fd_ >= 0;
    if (!unnamed_) {
      std::filesystem::remove(temp_, ec);
      fd_ = ::open(temp_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
      if (fd_ < 0) throw RenderError(name + ": cannot write image: " + std::strerror(errno));
    }
  }
  ~PendingFile() {
    ::close(fd_);
    if (!placed_) {
      std::error_code ec;
      std::filesystem::remove(temp_, ec);
    }
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return fd_; }

  /// Puts the finished file at its name in one step.
  void place() {
    std::error_code ec;
    if (unnamed_) {
      // Linked under the hidden name first (a link cannot replace a file), then renamed over the
      // target.
      std::filesystem::remove(temp_, ec);
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) != 0)
        throw std::runtime_error(std::string("cannot link the finished file: ") + std::strerror(errno));
    }
    // What is at the name now, not when the render began: still nothing but a regular file is replaced.
    const std::filesystem::file_status now = std::filesystem::status(file_, ec);
    if (std::filesystem::exists(now) && !std::filesystem::is_regular_file(now))
      throw std::runtime_error("it exists and is not a regular file");
    std::filesystem::rename(temp_, file_);
    placed_ = true;
  }

 private:
  std::filesystem::path file_, dir_, temp_;
  int fd_ = -1;
  bool unnamed_ = false;
  bool placed_ = false;
};

/// The header's windows, codec, camera, frame rate and the file's own attributes.
Imf::Header fileHeader(const FileWindow& at, const scene::Camera& camera, const ExrWriteOptions& options) {
  // The display window is the whole frame, the data window the part rendered: a crop keeps its
  // place in the frame.
  const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(at.fw - 1, at.fh - 1));
  const Imath::Box2i data(Imath::V2i(at.ox, at.oy), Imath::V2i(at.ox + at.w - 1, at.oy + at.h - 1));
  Imf::Header header(display, data);
  header.compression() = toImf(options.compression);
  Imf::addWorldToCamera(header, toImath(camera.worldToCamera));
  Imf::addWorldToNDC(header, toImath(worldToNdc(camera, at.fw, at.fh)));
  // The camera's clipping distances shape worldToNDC's depth; the rays themselves are not cut
  // at them, so a surface beyond the far plane still renders.
  char text[160];
  std::snprintf(text, sizeof text,
                "not applied: every surface along a ray renders; znear %g and zfar %g are in worldToNDC only",
                camera.znear, camera.zfar);
  header.insert("cameraClipping", Imf::StringAttribute(text));
  if (options.framesPerSecond > 0 && std::isfinite(options.framesPerSecond))
    Imf::addFramesPerSecond(header, frameRate(options.framesPerSecond));
  for (const ExrAttribute& a : options.attributes) insertAttribute(header, a.name, a);
  return header;
}

/// Adds one image as a layer: its attributes to the header, its channels to the header and the
/// frame buffer. Float layers are read in place. Half ones are read from a buffer of `halves`,
/// which must not reallocate while the frame buffer lives; their floats are converted into it
/// before their rows are written.
void addLayer(Imf::Header& header, Imf::FrameBuffer& fb, std::vector<std::vector<half>>& halves,
              const Image& im, const FileWindow& at, const ExrWriteOptions& options) {
  const std::string layer = exrLayerName(im.name, options.layerNaming);
  const std::array<const char*, 4> kChannels = exrChannelNames(im, options.layerNaming);
  // A file that is one element holds its channels without the layer's name.
  const std::string channelPrefix = options.plainChannels ? std::string() : std::string(layer).append(".");
  const std::string described = exrAttributeLayer(layer);  // the layer's part of its attribute names
  header.insert(
      std::string(kSamplingPrefix).append(described).append(kSamplingSuffix),
      Imf::StringAttribute(
          im.averaged
              ? std::string("average of ").append(std::to_string(im.samplesPerPixel)).append(" samples")
              : "nearest sample to the pixel centre"));
  for (const ExrAttribute& a : im.attributes) {
    const std::string attribute = std::string("quorvane/").append(described).append("/").append(a.name);
    if (attribute.size() > static_cast<std::size_t>(Imf::Name::MAX_LENGTH))
      throw std::runtime_error("the attribute name \"" + attribute.substr(0, 40) + "...\" is longer than " +
                               std::to_string(Imf::Name::MAX_LENGTH) + " characters");
    insertAttribute(header, attribute, a);
  }
  const Imath::Box2i data(Imath::V2i(at.ox, at.oy), Imath::V2i(at.ox + at.w - 1, at.oy + at.h - 1));
  const std::size_t row = 4 * static_cast<std::size_t>(at.w);
  if (im.halfFloat) {
    halves.emplace_back(im.rgba.size());
    for (int c = 0; c < 4; ++c) {
      const std::string channel = channelPrefix + kChannels[c];
      header.channels().insert(channel, Imf::Channel(Imf::HALF));
      fb.insert(channel, Imf::Slice::Make(Imf::HALF, halves.back().data() + c, data, sizeof(half) * 4,
                                          sizeof(half) * row));
    }
    return;
  }
  for (int c = 0; c < 4; ++c) {
    const std::string channel = channelPrefix + kChannels[c];
    header.channels().insert(channel, Imf::Channel(Imf::FLOAT));
    fb.insert(channel,
              Imf::Slice::Make(Imf::FLOAT, im.rgba.data() + c, data, sizeof(float) * 4, sizeof(float) * row));
  }
}

}  // namespace

void writeExr(const std::filesystem::path& file, std::span<const Image> images, const scene::Camera& camera,
              const ExrWriteOptions& options) {
  // A frame range writes a frame's files while the next one renders (ExrWriteBehind.h).
  if (ExrWriteBehind::take(file, images, camera, options)) return;
  // Every row is finished: the stream writes them all and puts the file in place.
  ExrStream stream(file, images, camera, options);
  stream.finish();
}

void writeExr(const std::filesystem::path& file, const std::vector<Image>& images,
              const scene::Camera& camera, const ExrWriteOptions& options) {
  writeExr(file, std::span<const Image>(images), camera, options);
}

}  // namespace quorvane::mentalray

namespace quorvane::mentalray {

struct ExrStream::Impl {
  Impl(const std::filesystem::path& file, std::span<const Image> images, const scene::Camera& camera,
       const ExrWriteOptions& options)
      : name(file.string()), at(checkImagesOfFile(name, images, options)), pending(file, name) {
    try {
      Imf::Header header = fileHeader(at, camera, options);
      Imf::FrameBuffer fb;
      halves.reserve(images.size());
      for (const Image& im : images) {
        addLayer(header, fb, halves, im, at, options);
        if (im.halfFloat) halfSources.push_back(im.rgba.data());
      }
      useAllCoresForExr();
      stream = std::make_unique<ExrDescriptorStream>(pending.fd(), name);
      out = std::make_unique<Imf::OutputFile>(
          *stream, header, exrWriterThreads(images, at.w, options.compression, options.threads));
      // The slices point into the images themselves: the pixels are read where they are.
      out->setFrameBuffer(fb);
    } catch (const std::exception& e) {
      throw RenderError(name + ": cannot write image: " + e.what());
    }
    try {
      writer = std::thread([this] { writeRows(); });
    } catch (const std::system_error&) {
      // No thread to be had: finish() writes the rows on its caller's.
    }
  }

  ~Impl() { stop(); }

  /// Writes the rows as they are finished, until all are written, the writing fails or the stream
  /// is given up (`ready` below zero).
  void writeRows() {
    try {
      for (int ready = finished.load(std::memory_order_acquire); written < at.h && ready >= 0;
           ready = finished.load(std::memory_order_acquire)) {
        if (ready <= written) {
          finished.wait(ready, std::memory_order_acquire);
          continue;
        }
        // Half layers are converted row by row, as their rows are finished.
        const std::size_t from = 4 * static_cast<std::size_t>(at.w) * static_cast<std::size_t>(written);
        const std::size_t to = 4 * static_cast<std::size_t>(at.w) * static_cast<std::size_t>(ready);
        for (std::size_t k = 0; k < halves.size(); ++k)
          std::copy(halfSources[k] + from, halfSources[k] + to,
                    halves[k].begin() + static_cast<std::ptrdiff_t>(from));
        out->writePixels(ready - written);
        written = ready;
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
  }

  void stop() {
    if (!writer.joinable()) return;
    finished.store(-1, std::memory_order_release);
    finished.notify_one();
    writer.join();
  }

  const std::string name;
  const FileWindow at;
  PendingFile pending;
  std::vector<std::vector<half>> halves;  ///< the half layers' pixels, converted as their rows are finished
  std::vector<const float*> halfSources;  ///< and the floats each is converted from
  std::unique_ptr<ExrDescriptorStream> stream;
  std::unique_ptr<Imf::OutputFile> out;
  /// The rows finished from the top; below zero, the stream is given up.
  std::atomic<int> finished{0};
  int written = 0;    ///< by the writer
  std::string error;  ///< the writer's failure, read once it has ended
  std::thread writer;
};

ExrStream::ExrStream(const std::filesystem::path& file, std::span<const Image> images,
                     const scene::Camera& camera, const ExrWriteOptions& options)
    : impl_(std::make_unique<Impl>(file, images, camera, options)) {}

ExrStream::~ExrStream() = default;

void ExrStream::rowsFinished(int rows) {
  int now = impl_->finished.load(std::memory_order_relaxed);
  while (now >= 0 && rows > now &&
         !impl_->finished.compare_exchange_weak(now, rows, std::memory_order_release,
                                                std::memory_order_relaxed)) {
  }
  impl_->finished.notify_one();
}

void ExrStream::finish() {
  Impl& m = *impl_;
  rowsFinished(m.at.h);
  if (m.writer.joinable())
    m.writer.join();
  else
    m.writeRows();
  try {
    if (!m.error.empty()) throw std::runtime_error(m.error);
    m.out.reset();  // the line offsets, at the file's start
    m.pending.place();
  } catch (const std::exception& e) {
    throw RenderError(m.name + ": cannot write image: " + e.what());
  }
}

}  // namespace quorvane::mentalray
