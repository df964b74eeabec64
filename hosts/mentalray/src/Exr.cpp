// Writing the rendered images as layers of one OpenEXR file.
#include <quorvane/mentalray/Renderer.h>

#include <ImfChannelList.h>
#include <ImfFramesPerSecond.h>
#include <ImfIO.h>
#include <ImfName.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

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

const char* const kSamplingPrefix = "quorvane/";
const char* const kSamplingSuffix = "/sampling";

/// An OpenEXR output stream on a file descriptor: the file may have no name yet.
class DescriptorStream : public Imf::OStream {
 public:
  DescriptorStream(int fd, const std::string& name) : Imf::OStream(name.c_str()), fd_(fd) {}
  void write(const char c[], int n) override {
    while (n > 0) {
      const ssize_t k = ::pwrite(fd_, c, static_cast<std::size_t>(n), static_cast<off_t>(pos_));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) throw std::runtime_error(std::string("cannot write: ") + std::strerror(k < 0 ? errno : ENOSPC));
      c += k;
      n -= static_cast<int>(k);
      pos_ += static_cast<std::uint64_t>(k);
    }
  }
  std::uint64_t tellp() override { return pos_; }
  void seekp(std::uint64_t pos) override { pos_ = pos; }

 private:
  int fd_;
  std::uint64_t pos_ = 0;
};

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
      if (std::filesystem::is_regular_file(it->symlink_status(ignored))) std::filesystem::remove(it->path(), ignored);
    }
  }
}

}  // namespace

std::size_t exrMaxLayerName() {
  // The longest name the file holds for a layer is its sampling attribute's.
  const std::size_t longest = std::max(std::strlen(".R"), std::strlen(kSamplingPrefix) + std::strlen(kSamplingSuffix));
  return static_cast<std::size_t>(Imf::Name::MAX_LENGTH) - longest;
}

std::string exrLayerName(std::string_view instanceName) {
  std::string s(instanceName);
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

scene::Mat4 worldToNdc(const scene::Camera& camera, int width, int height) {
  const double tanY = std::tan(camera.yfov * 0.5);
  const double aspect = height > 0 ? static_cast<double>(width) / height : camera.aspect;
  const double n = camera.znear > 0 ? camera.znear : 0.01, f = camera.zfar > n ? camera.zfar : n * 1e6;
  scene::Mat4 p;  // perspective: x, y to -1..1 over the image after the divide by w = -z
  p.m[0][0] = 1.0 / (aspect * tanY);
  p.m[1][1] = 1.0 / tanY;
  p.m[2][2] = -(f + n) / (f - n);
  p.m[2][3] = -2.0 * f * n / (f - n);
  p.m[3][2] = -1.0;
  p.m[3][3] = 0.0;
  return p * camera.worldToCamera;
}

void writeExr(const std::filesystem::path& file, const std::vector<Image>& images,
              const scene::Camera& camera, double framesPerSecond) {
  const std::string name = file.string();
  if (images.empty()) throw RenderError(name + ": no images to write");
  const int w = images.front().width, h = images.front().height;
  std::set<std::string> layers;
  for (const Image& im : images) {
    if (im.width != w || im.height != h || im.rgba.size() != static_cast<std::size_t>(w) * h * 4)
      throw RenderError(name + ": image \"" + im.name + "\" differs in size from the others");
    const std::string layer = exrLayerName(im.name);
    if (layer.empty()) throw RenderError(name + ": an image has an empty name");
    if (layer.size() > exrMaxLayerName())
      throw RenderError(name + ": the name of image \"" + im.name.substr(0, 40) + "...\" has " +
                        std::to_string(layer.size()) + " characters; an OpenEXR layer name holds " +
                        std::to_string(exrMaxLayerName()));
    if (!layers.insert(layer).second)
      throw RenderError(name + ": two images share the layer name \"" + layer + "\"");
  }
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    throw RenderError(name + ": folder " + dir.string() + " does not exist");
  const std::filesystem::file_status target = std::filesystem::status(file, ec);
  if (std::filesystem::exists(target) && !std::filesystem::is_regular_file(target))
    throw RenderError(name + ": exists and is not a regular file; name a file to write");
  removeStaleParts(dir, file);

  // The image is written into a file without a name and linked into place when it is complete, so
  // a render killed while writing leaves nothing. Where the file system has no unnamed files, a
  // hidden ".NAME.part<PID>" takes its place; the next render to this name removes it if left.
  const std::string dirName = dir.string();
  const std::filesystem::path temp = dir / partName(file, static_cast<long>(getpid()));
  int fd = ::open(dirName.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  const bool unnamed = fd >= 0;
  if (!unnamed) {
    std::filesystem::remove(temp, ec);
    fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) throw RenderError(name + ": cannot write image: " + std::strerror(errno));
  }
  struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
  } descriptor{fd};
  try {
    Imf::Header header(w, h);
    header.compression() = Imf::ZIP_COMPRESSION;
    Imf::addWorldToCamera(header, toImath(camera.worldToCamera));
    Imf::addWorldToNDC(header, toImath(worldToNdc(camera, w, h)));
    if (framesPerSecond > 0 && std::isfinite(framesPerSecond))
      Imf::addFramesPerSecond(header, Imf::guessExactFps(framesPerSecond));
    Imf::FrameBuffer fb;
    static const char* const kChannels[4] = {"R", "G", "B", "A"};
    for (const Image& im : images) {
      const std::string layer = exrLayerName(im.name);
      header.insert(
          std::string(kSamplingPrefix).append(layer).append(kSamplingSuffix),
          Imf::StringAttribute(
              im.averaged
                  ? std::string("average of ").append(std::to_string(im.samplesPerPixel)).append(" samples")
                  : "nearest sample to the pixel centre"));
      for (int c = 0; c < 4; ++c) {
        const std::string channel = layer + "." + kChannels[c];
        header.channels().insert(channel, Imf::Channel(Imf::FLOAT));
        fb.insert(channel,
                  Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(const_cast<float*>(im.rgba.data() + c)),
                             sizeof(float) * 4, sizeof(float) * 4 * static_cast<std::size_t>(w)));
      }
    }
    useAllCoresForExr();
    {
      // The slices point into the images themselves: the pixels are read where they are.
      DescriptorStream stream(fd, name);
      Imf::OutputFile out(stream, header, Imf::globalThreadCount());
      out.setFrameBuffer(fb);
      out.writePixels(h);
    }
    if (unnamed) {
      // Linked under the hidden name first (a link cannot replace a file), then renamed over the
      // target in one step.
      std::filesystem::remove(temp, ec);
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0)
        throw std::runtime_error(std::string("cannot link the finished file: ") + std::strerror(errno));
    }
    std::filesystem::rename(temp, file);
  } catch (const std::exception& e) {
    std::filesystem::remove(temp, ec);
    throw RenderError(name + ": cannot write image: " + e.what());
  }
}

}  // namespace quorvane::mentalray
