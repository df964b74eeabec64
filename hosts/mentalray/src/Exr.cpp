// Writing the rendered images as layers of one OpenEXR file.
#include <quorvane/mentalray/Renderer.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

/// How many line blocks the writer keeps in flight. OpenEXR holds two blocks per thread it is given,
/// each with its raw lines, their compressed form and the compressor's scratch (about three times a
/// block of 16 lines of every channel); the count is kept so that these buffers stay within a
/// quarter of the images themselves (at least 32 MB), and at most one per core.
int exrWriterThreads(const std::vector<Image>& images, int width) {
  const double bytesPerLine = 16.0 * static_cast<double>(width) * static_cast<double>(images.size());
  const double perThread = 2.0 * 3.0 * 16.0 * bytesPerLine;
  const double imageBytes = bytesPerLine * (images.empty() ? 0 : images.front().height);
  const double budget = std::max(32.0 * 1024 * 1024, imageBytes / 4);
  const int cores = std::max(1, Imf::globalThreadCount());
  return static_cast<int>(std::clamp(std::floor(budget / perThread), 1.0, static_cast<double>(cores)));
}

}  // namespace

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
              const scene::Camera& camera) {
  const std::string name = file.string();
  if (images.empty()) throw RenderError(name + ": no images to write");
  const int w = images.front().width, h = images.front().height;
  std::set<std::string> layers;
  for (const Image& im : images) {
    if (im.width != w || im.height != h || im.rgba.size() != static_cast<std::size_t>(w) * h * 4)
      throw RenderError(name + ": image \"" + im.name + "\" differs in size from the others");
    const std::string layer = exrLayerName(im.name);
    if (layer.empty()) throw RenderError(name + ": an image has an empty name");
    if (!layers.insert(layer).second)
      throw RenderError(name + ": two images share the layer name \"" + layer + "\"");
  }
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    throw RenderError(name + ": folder " + dir.string() + " does not exist");

  const std::filesystem::path temp =
      dir /
      std::string(".").append(file.filename().string()).append(".part").append(std::to_string(getpid()));
  try {
    Imf::Header header(w, h);
    header.compression() = Imf::ZIP_COMPRESSION;
    Imf::addWorldToCamera(header, toImath(camera.worldToCamera));
    Imf::addWorldToNDC(header, toImath(worldToNdc(camera, w, h)));
    Imf::FrameBuffer fb;
    static const char* const kChannels[4] = {"R", "G", "B", "A"};
    for (const Image& im : images) {
      const std::string layer = exrLayerName(im.name);
      header.insert(
          std::string("quorvane/").append(layer).append("/sampling"),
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
      Imf::OutputFile out(temp.string().c_str(), header, exrWriterThreads(images, w));
      out.setFrameBuffer(fb);
      out.writePixels(h);
    }
    std::filesystem::rename(temp, file);
  } catch (const std::exception& e) {
    std::filesystem::remove(temp, ec);
    throw RenderError(name + ": cannot write image: " + e.what());
  }
}

}  // namespace quorvane::mentalray
