// Loading a shader library, and rendering a scene with its instances on all
// cores: the calling order version, init (shader, then instances), shader per
// sample, exit (instances, then shader).
#include "Runtime.h"

#include <dlfcn.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <unistd.h>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace quorvane::mentalray {

namespace {

using ShaderFn = miBoolean (*)(miColor*, miState*, void*);
using InitFn = miBoolean (*)(miState*, void*, miBoolean*);
using ExitFn = miBoolean (*)(miState*, void*);
using VersionFn = int (*)();
using ModuleHandleFn = void (*)(void*);

std::mutex& renderMutex() {
  static std::mutex m;
  return m;
}

/// The module handle of this library itself, for the shader to bind the renderer functions from.
void* ownHandle() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&mi_query), &info) == 0 || info.dli_fname == nullptr) return nullptr;
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

/// The map-channel data block of an object: an integer array from byte 24 (index, count, storage),
/// element k the texture space that holds 3ds Max map channel k. Channel k >= 1 is texture set k - 1;
/// channel 0 is the vertex colours, kept after the texture sets, or -1 when the object has none.
std::vector<std::uint8_t> mapChannelBlock(const scene::Object& o) {
  const std::int32_t sets = static_cast<std::int32_t>(o.geometry().uvSets.size());
  const std::int32_t count = sets + 1;
  std::vector<std::uint8_t> block(32 + 4 * static_cast<std::size_t>(count), 0);
  const std::int32_t index = 0;
  std::memcpy(block.data() + 24, &index, 4);
  std::memcpy(block.data() + 28, &count, 4);
  const std::int32_t channel0 = o.geometry().colors.empty() ? -1 : sets;
  std::memcpy(block.data() + 32, &channel0, 4);
  for (std::int32_t k = 1; k <= sets; ++k) {
    const std::int32_t set = k - 1;
    std::memcpy(block.data() + 32 + 4 * k, &set, 4);
  }
  return block;
}

/// The render threads' work: one call per tile. Renders run one at a time.
struct TileJob {
  const void* body;
  void (*run)(const void*, int);
  std::atomic<int> finished;
  int tileCount;
};
std::atomic<TileJob*> activeJob{nullptr};

bool averagesByDefault(const ShaderInstance& instance) {
  switch (instance.filter()) {
    case ShaderInstance::Filter::Average:
      return true;
    case ShaderInstance::Filter::Nearest:
      return false;
    case ShaderInstance::Filter::Automatic:
      break;
  }
  // The shader's module word names the pass: curvature (5) and thickness (6) are measured
  // quantities that anti-alias; the data passes keep one true sample per pixel.
  const int p = instance.declaration().findParam("module");
  if (p < 0 || instance.declaration().params[p].isArray ||
      instance.declaration().params[p].type != ParamType::Integer)
    return false;
  const auto word = static_cast<std::uint32_t>(instance.integer("module"));
  const int kind = (word & 0x00F00000u) != 0 ? static_cast<int>(word >> 24) : 0;
  return kind == 5 || kind == 6;
}

/// The bytes that a machine could give now: the kernel's estimate of available memory.
std::uint64_t availableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit)
    if (key == "MemAvailable:") return kib * 1024;
  const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                               : UINT64_MAX;
}

std::string gigabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  return text;
}

}  // namespace

int imageHeight(int width, double aspect, int maxHeight) {
  const double h = std::round(width / aspect);
  if (!(h <= maxHeight)) {
    char text[160];
    std::snprintf(
        text, sizeof text,
        "the camera's aspect ratio %g makes an image %d pixels wide %.0f pixels high, more than %d; "
        "give the height",
        aspect, width, h, maxHeight);
    throw RenderError(text);
  }
  return std::max(1, static_cast<int>(h));
}

std::string imageMemoryText(int width, int height, std::size_t layers) {
  const double bytes = static_cast<double>(width) * height * 4 * sizeof(float) * static_cast<double>(layers);
  return "an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels with " +
         std::to_string(layers) + (layers == 1 ? " layer" : " layers") + " needs " + gigabytes(bytes) +
         " of memory";
}

void checkImageMemory(int width, int height, std::size_t layers, std::uint64_t limit) {
  const double bytes = static_cast<double>(width) * height * 4 * sizeof(float) * static_cast<double>(layers);
  const std::uint64_t available = limit > 0 ? limit : availableMemory();
  if (bytes > static_cast<double>(available))
    throw RenderError(imageMemoryText(width, height, layers) + ", more than the " +
                      gigabytes(static_cast<double>(available)) + " available");
}

struct Renderer::Impl {
  std::filesystem::path path;
  ShaderDeclaration decl;
  void* library = nullptr;
  void* self = nullptr;
  ShaderFn shader = nullptr;
  InitFn init = nullptr;
  ExitFn exit = nullptr;
  int version = 0;
  RenderStats stats;

  ~Impl() {
    if (library != nullptr) dlclose(library);
    if (self != nullptr) dlclose(self);
  }
};

Renderer::Renderer(const std::filesystem::path& shaderLibrary, const ShaderDeclaration& declaration)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.path = shaderLibrary;
  m.decl = declaration;
  const std::string lib = shaderLibrary.string();
  std::error_code ec;
  if (!std::filesystem::exists(shaderLibrary, ec)) throw RenderError(lib + ": shader library not found");
  // A path without a directory would make dlopen search the system: always hand it a path.
  const std::string openPath = shaderLibrary.has_parent_path() ? lib : "./" + lib;
  m.library = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.library == nullptr) {
    const char* why = dlerror();
    throw RenderError(lib + ": cannot load shader library: " + (why != nullptr ? why : "unknown reason"));
  }
  const std::string name = declaration.name;
  m.shader = reinterpret_cast<ShaderFn>(dlsym(m.library, name.c_str()));
  m.init = reinterpret_cast<InitFn>(dlsym(m.library, (name + "_init").c_str()));
  m.exit = reinterpret_cast<ExitFn>(dlsym(m.library, (name + "_exit").c_str()));
  auto versionFn = reinterpret_cast<VersionFn>(dlsym(m.library, (name + "_version").c_str()));
  auto setHandle = reinterpret_cast<ModuleHandleFn>(dlsym(m.library, "miSetModuleHandle"));
  if (m.shader == nullptr)
    throw RenderError(lib + ": shader library does not export shader \"" + name + "\"");
  if (versionFn == nullptr)
    throw RenderError(lib + ": shader library does not export \"" + name + "_version\"");

  m.self = ownHandle();
  if (setHandle != nullptr) {
    if (m.self == nullptr) throw RenderError(lib + ": the renderer cannot find its own module handle");
    setHandle(m.self);
  }

  m.version = versionFn();
  if (m.version != declaration.version)
    throw RenderError(lib + ": shader \"" + name + "\" has version " + std::to_string(m.version) + ", but " +
                      declaration.sourceFile.string() + " declares version " +
                      std::to_string(declaration.version));
}

Renderer::~Renderer() = default;
const ShaderDeclaration& Renderer::declaration() const {
  return impl_->decl;
}
int Renderer::libraryVersion() const {
  return impl_->version;
}
const RenderStats& Renderer::lastStats() const {
  return impl_->stats;
}

std::vector<Image> Renderer::render(scene::Scene& scene, const std::vector<ShaderInstance>& instances,
                                    const RenderOptions& options) {
  Impl& m = *impl_;
  // Options and instances first: nothing of the shader runs on a bad request.
  if (options.width <= 0 || options.width > 65536)
    throw RenderError("width " + std::to_string(options.width) + " must be 1 to 65536");
  if (options.height < 0 || options.height > 65536)
    throw RenderError("height " + std::to_string(options.height) +
                      " must be 1 to 65536 (0: from the camera)");
  if (options.samplesPerPixel < 1 || options.samplesPerPixel > 4096)
    throw RenderError("samples per pixel " + std::to_string(options.samplesPerPixel) + " must be 1 to 4096");
  if (options.threads < 0)
    throw RenderError("threads " + std::to_string(options.threads) + " must be 0 or more");
  if (options.tileSize < 1) throw RenderError("tile size must be 1 or more");
  for (const ShaderInstance& inst : instances) {
    if (inst.declaration().name != m.decl.name || inst.declaration().params.size() != m.decl.params.size())
      throw RenderError("shader instance \"" + inst.name() + "\" is of shader \"" + inst.declaration().name +
                        "\", not \"" + m.decl.name + "\"");
  }

  std::lock_guard<std::mutex> renderLock(renderMutex());
  const auto t0 = std::chrono::steady_clock::now();
  const std::uint64_t cellsBefore = detail::cellsAllocated();
  try {
    if (options.frame) scene.setFrame(*options.frame);
  } catch (const scene::SceneError& e) {
    throw RenderError(e.what());
  }

  scene::Camera camera;
  try {
    camera = scene.camera(options.camera);
    camera.check();
  } catch (const scene::SceneError& e) {
    throw RenderError(e.what());
  }
  const int width = options.width;
  const int height = options.height > 0 ? options.height : imageHeight(width, camera.aspect, kMaxImageSide);
  camera.aspect = static_cast<double>(width) / height;
  try {
    camera.check();
  } catch (const scene::SceneError& e) {
    throw RenderError(e.what());
  }
  PixelRegion region{0, 0, width, height};
  if (options.region) {
    region = *options.region;
    if (region.x0 < 0 || region.y0 < 0 || region.x1 > width || region.y1 > height || region.width() <= 0 ||
        region.height() <= 0)
      throw RenderError("region " + std::to_string(region.x0) + "," + std::to_string(region.y0) + "," +
                        std::to_string(region.x1) + "," + std::to_string(region.y1) +
                        " is not a part of the " + std::to_string(width) + "x" + std::to_string(height) +
                        " image");
  }
  const int regionWidth = region.width(), regionHeight = region.height();
  checkImageMemory(regionWidth, regionHeight, instances.size(), options.memoryLimit);

  // The render's conversions and per-object data.
  detail::RenderContext rc;
  rc.scene = &scene;
  rc.rtc = static_cast<RTCScene>(scene.nativeHandle());
  rc.geometry = scene.castGeometry();
  rc.worldToCamera = detail::Affine::from(camera.worldToCamera);
  rc.normalToCamera = detail::Affine::from(camera.cameraToWorld.transposed());
  for (int i = 0; i < 3; ++i) rc.normalToCamera.m[i * 4 + 3] = 0;
  rc.objects.resize(scene.objects().size());
  int maxSets = 1;
  for (std::size_t i = 0; i < scene.objects().size(); ++i) {
    const scene::Object& o = scene.objects()[i];
    rc.objects[i].worldToObject = detail::Affine::from(o.worldToObject());
    rc.objects[i].normalToObject = detail::Affine::from(o.objectToWorld.transposed());
    for (int k = 0; k < 3; ++k) rc.objects[i].normalToObject.m[k * 4 + 3] = 0;
    rc.objects[i].mapChannels = mapChannelBlock(o);
    const scene::Geometry& g = o.geometry();
    maxSets = std::max(maxSets, static_cast<int>(g.uvSets.size()) + (g.colors.empty() ? 0 : 1));
  }
  // A perspective camera spreads its rays over tan(fov/2) on either side of the axis at focal
  // distance 1; an orthographic one casts them parallel from a view xmag by ymag units wide on
  // either side of the axis, its full width the aperture as mental ray gives it.
  const bool orthographic = camera.orthographic;
  const double tanY = std::tan(camera.yfov * 0.5), tanX = tanY * camera.aspect;
  const double magY = camera.ymag, magX = camera.xmag();
  rc.camera.orthographic = orthographic ? miTRUE : miFALSE;
  rc.camera.focal = 1.0f;
  rc.camera.aperture = static_cast<float>(orthographic ? 2.0 * magX : 2.0 * tanX);
  rc.camera.aspect = static_cast<float>(camera.aspect);
  rc.camera.x_resolution = width;
  rc.camera.y_resolution = height;
  rc.camera.clip_min = static_cast<float>(camera.znear);
  rc.camera.clip_max = static_cast<float>(camera.zfar);
  {
    const auto b = scene.bounds();
    const float extent =
        std::fmax(std::fmax(std::fmax(std::fabs(b[0].x), std::fabs(b[0].y)), std::fabs(b[0].z)),
                  std::fmax(std::fmax(std::fabs(b[1].x), std::fabs(b[1].y)), std::fabs(b[1].z)));
    rc.selfHitScale = 64.0f * FLT_EPSILON;
    rc.selfHitFloor = rc.selfHitScale * extent * 1e-3f;
  }

  // Shader instances: parameter records and the renderer's function records.
  const std::size_t ni = instances.size();
  std::vector<std::vector<std::uint8_t>> records(ni);
  std::vector<detail::InstanceData> instanceData(ni);
  std::vector<miFunction> functions(ni);
  std::vector<char> averaged(ni);
  for (std::size_t i = 0; i < ni; ++i) {
    int fixed = 0;
    records[i] = instances[i].layout(&fixed);
    functions[i] = {};
    functions[i].function_decl = 1;
    functions[i].ghost_offs = 0;
    functions[i].param_size = fixed;
    functions[i].renderer = &instanceData[i];
    functions[i].parameters = records[i].data();
    averaged[i] = averagesByDefault(instances[i]) ? 1 : 0;
  }
  detail::InstanceData shaderWideData;
  miFunction shaderWide{};
  shaderWide.function_decl = 1;
  shaderWide.renderer = &shaderWideData;

  const int threads = options.threads > 0 ? options.threads : tbb::this_task_arena::max_concurrency();
  tbb::task_arena arena(threads);
  std::vector<detail::ThreadContext> contexts(static_cast<std::size_t>(threads) + 1);
  for (std::size_t t = 0; t < contexts.size(); ++t) {
    detail::ThreadContext& c = contexts[t];
    c.render = &rc;
    c.tex.assign(static_cast<std::size_t>(maxSets), miVector{0, 0, 0});
    c.state.thread = static_cast<miInteger>(t);
    c.state.camera = &rc.camera;
    c.state.child = &c.child;
    c.state.user = &c;
    c.state.tex_list = c.tex.data();
    c.child.parent = &c.state;
    c.child.thread = c.state.thread;
    c.child.camera = &rc.camera;
    c.child.user = &c;
  }
  detail::ThreadContext& mainContext = contexts.back();

  // Pixel samples: a grid of nx by ny strata, each sampled at its centre. The data passes take the
  // sample at the pixel centre: a grid with an even side has no stratum there, so one more ray is
  // cast at the centre for them alone.
  const int spp = options.samplesPerPixel;
  int nx = static_cast<int>(std::sqrt(static_cast<double>(spp)));
  while (spp % nx != 0) --nx;
  const int ny = spp / nx;
  std::vector<std::array<float, 2>> offsets(static_cast<std::size_t>(spp) + 1);
  int nearest = -1;
  for (int s = 0; s < spp; ++s) {
    offsets[s] = {(static_cast<float>(s % nx) + 0.5f) / nx, (static_cast<float>(s / nx) + 0.5f) / ny};
    if (offsets[s][0] == 0.5f && offsets[s][1] == 0.5f) nearest = s;
  }
  offsets[spp] = {0.5f, 0.5f};
  bool anyNearest = false;
  for (std::size_t i = 0; i < ni; ++i) anyNearest = anyNearest || averaged[i] == 0;
  const bool centreRay = nearest < 0 && anyNearest;
  if (nearest < 0) nearest = spp;
  const int raysPerPixel = centreRay ? spp + 1 : spp;

  std::vector<Image> images(ni);
  try {
    for (std::size_t i = 0; i < ni; ++i) {
      images[i].name = instances[i].name();
      images[i].width = regionWidth;
      images[i].height = regionHeight;
      images[i].originX = region.x0;
      images[i].originY = region.y0;
      images[i].fullWidth = width;
      images[i].fullHeight = height;
      images[i].averaged = averaged[i] != 0;
      images[i].samplesPerPixel = images[i].averaged ? spp : 1;
      images[i].rgba.assign(static_cast<std::size_t>(regionWidth) * regionHeight * 4, 0.0f);
    }
  } catch (const std::bad_alloc&) {
    throw RenderError(imageMemoryText(regionWidth, regionHeight, ni) +
                      ", and that much could not be allocated");
  }

  detail::activeRender.store(&rc, std::memory_order_release);
  struct ActiveReset {
    ~ActiveReset() { detail::activeRender.store(nullptr, std::memory_order_release); }
  } activeReset;

  // Init: once for the shader with no parameters, then once per instance when it asks for it.
  // Exit follows whatever happens after it, a render thread that throws included: every
  // initialised instance, then the shader.
  miBoolean perInstanceInit = miFALSE;
  std::vector<char> initialised(ni, 0);
  struct ExitGuard {
    const Impl& m;
    detail::ThreadContext& context;
    std::vector<miFunction>& functions;
    miFunction& shaderWide;
    const std::vector<char>& initialised;
    bool done = false;
    ~ExitGuard() { run(); }
    void run() {
      if (done || m.exit == nullptr) return;
      done = true;
      for (std::size_t i = 0; i < functions.size(); ++i) {
        if (!initialised[i]) continue;
        context.state.shader = &functions[i];
        m.exit(&context.state, functions[i].parameters);
      }
      context.state.shader = &shaderWide;
      m.exit(&context.state, nullptr);
    }
  } exitGuard{m, mainContext, functions, shaderWide, initialised};
  if (m.init != nullptr) {
    mainContext.state.shader = &shaderWide;
    m.init(&mainContext.state, nullptr, &perInstanceInit);
    if (perInstanceInit)
      for (std::size_t i = 0; i < ni; ++i) {
        mainContext.state.shader = &functions[i];
        miBoolean unused = miFALSE;
        m.init(&mainContext.state, functions[i].parameters, &unused);
        initialised[i] = 1;
      }
  }

  // The image, in tiles, on all render threads.
  const int tile = options.tileSize;
  const int tilesX = (regionWidth + tile - 1) / tile, tilesY = (regionHeight + tile - 1) / tile;
  const int tileCount = tilesX * tilesY;
  std::atomic<int> tilesDone{0};
  std::atomic<bool> reporting{false};
  const scene::Mat4& c2w = camera.cameraToWorld;
  const detail::Affine cameraToWorld = detail::Affine::from(c2w);
  const miVector eye{static_cast<float>(c2w.m[0][3]), static_cast<float>(c2w.m[1][3]),
                     static_cast<float>(c2w.m[2][3])};
  // Orthographic rays all take the view axis; their origins lie on the camera's plane.
  miVector axis = cameraToWorld.vector(miVector{0.0f, 0.0f, -1.0f});
  {
    const float al = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    axis = {axis.x / al, axis.y / al, axis.z / al};
  }
  const float invSpp = 1.0f / static_cast<float>(spp);
  ShaderFn shader = m.shader;

  // Everything the render threads read was written above; everything they write is read below.
  // The job goes to them through an atomic and comes back through another, so both hand-overs are
  // explicit (and visible to race checkers, which do not see the task scheduler's own
  // synchronisation); the scheduler's tasks carry no data of the render.
  auto renderTile = [&](int t) {
    // The context of this thread's slot in the arena. Slots pass between threads over time, so a
    // tile claims its context with an atomic flag: that orders the threads that share one, and a
    // context that is somehow taken is never used twice at once.
    int slot = tbb::this_task_arena::current_thread_index();
    if (slot < 0 || slot >= threads) slot = threads;
    detail::ThreadContext* claimed = &contexts[static_cast<std::size_t>(slot)];
    while (claimed->busy.exchange(true, std::memory_order_acquire)) {
      claimed = &contexts[static_cast<std::size_t>(slot = (slot + 1) % (threads + 1))];
    }
    detail::ThreadContext& ctx = *claimed;
    miState& st = ctx.state;
    const int x0 = region.x0 + (t % tilesX) * tile, y0 = region.y0 + (t / tilesX) * tile;
    const int x1 = std::min(x0 + tile, region.x1), y1 = std::min(y0 + tile, region.y1);
    for (int py = y0; py < y1; ++py)
      for (int px = x0; px < x1; ++px) {
        const std::size_t pixel = (static_cast<std::size_t>(py - region.y0) * regionWidth +
                                   static_cast<std::size_t>(px - region.x0)) *
                                  4;
        for (int s = 0; s < raysPerPixel; ++s) {
          const float fx = static_cast<float>(px) + offsets[s][0];
          const float fy = static_cast<float>(py) + offsets[s][1];
          // Camera space looks down -z; rows run from the top of the image.
          miVector org = eye, dir = axis;
          if (orthographic) {
            const double cx = (2.0 * fx / width - 1.0) * magX, cy = (1.0 - 2.0 * fy / height) * magY;
            org = {static_cast<float>(c2w.m[0][3] + c2w.m[0][0] * cx + c2w.m[0][1] * cy),
                   static_cast<float>(c2w.m[1][3] + c2w.m[1][0] * cx + c2w.m[1][1] * cy),
                   static_cast<float>(c2w.m[2][3] + c2w.m[2][0] * cx + c2w.m[2][1] * cy)};
          } else {
            const miVector dirCam{static_cast<float>((2.0 * fx / width - 1.0) * tanX),
                                  static_cast<float>((1.0 - 2.0 * fy / height) * tanY), -1.0f};
            dir = cameraToWorld.vector(dirCam);
            const float dl = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
            dir = {dir.x / dl, dir.y / dl, dir.z / dl};
          }

          scene::Ray ray;
          ray.org = {org.x, org.y, org.z};
          ray.dir = {dir.x, dir.y, dir.z};
          scene::Hit hit;
          ++ctx.primaryRays;
          const bool found = scene.intersect(ray, hit);
          ctx.primaryHits += found ? 1 : 0;

          st.raster_x = fx;
          st.raster_y = static_cast<float>(height) - fy;
          st.org = org;
          st.dir = dir;
          st.parent = nullptr;
          st.child = &ctx.child;
          if (found) {
            st.dist = hit.dist;
            st.point = {hit.point.x, hit.point.y, hit.point.z};
            st.normal = {hit.normal.x, hit.normal.y, hit.normal.z};
            st.normal_geom = {hit.geomNormal.x, hit.geomNormal.y, hit.geomNormal.z};
            st.inv_normal = hit.backFace ? miTRUE : miFALSE;
            st.instance = hit.instanceId;
            // The surface's own move made relative to the camera's: a still surface under a
            // moving camera moves on the image. The object's motion itself while the camera holds.
            const scene::Vec3 mo = camera.relativeMotion(hit.point, scene.motionAt(hit));
            st.motion = {mo.x, mo.y, mo.z};
            const scene::Object& o = *hit.object;
            const int sets = static_cast<int>(o.geometry().uvSets.size());
            for (int k = 0; k < sets; ++k) {
              const scene::Vec3 uv = scene.uvAt(hit, k);
              ctx.tex[k] = {uv.x, uv.y, uv.z};
            }
            if (!o.geometry().colors.empty()) {
              const scene::Vec3 c = scene.colorAt(hit);
              ctx.tex[sets] = {c.x, c.y, c.z};
            }
            st.tex_count = sets + (o.geometry().colors.empty() ? 0 : 1);
          } else {
            st.dist = 0;
            st.point = {0, 0, 0};
            st.normal = {0, 0, 0};
            st.normal_geom = {0, 0, 0};
            st.inv_normal = miFALSE;
            st.instance = 0;
            st.motion = {0, 0, 0};
            st.tex_count = 0;
            for (miVector& v : ctx.tex) v = {0, 0, 0};
          }
          st.tex_list = ctx.tex.data();
          void* const pri = found ? detail::encodePrimitive(hit.instanceId, hit.primId) : nullptr;

          for (std::size_t i = 0; i < ni; ++i) {
            const bool avg = averaged[i] != 0;
            if (avg ? s >= spp : s != nearest) continue;
            st.shader = &functions[i];
            st.pri = pri;
            st.org = org;
            miColor c{0, 0, 0, 0};
            shader(&c, &st, functions[i].parameters);
            ++ctx.shaderCalls;
            float* out = &images[i].rgba[pixel];
            if (avg) {
              out[0] += c.r * invSpp, out[1] += c.g * invSpp, out[2] += c.b * invSpp, out[3] += c.a * invSpp;
            } else {
              out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
            }
          }
        }
      }
    ctx.busy.store(false, std::memory_order_release);
    const int done = tilesDone.fetch_add(1, std::memory_order_relaxed) + 1;
    bool idle = false;
    if (options.progress && reporting.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
      try {
        options.progress(static_cast<double>(done) / tileCount);
      } catch (...) {
      }
      reporting.store(false, std::memory_order_release);
    }
  };
  TileJob job{&renderTile,
              [](const void* f, int t) { (*static_cast<const decltype(renderTile)*>(f))(t); },
              {0},
              tileCount};
  activeJob.store(&job, std::memory_order_release);
  struct JobReset {
    ~JobReset() { activeJob.store(nullptr, std::memory_order_release); }
  } jobReset;
  try {
    arena.execute([] {
      tbb::parallel_for(
          tbb::blocked_range<int>(0, activeJob.load(std::memory_order_acquire)->tileCount, 1),
          [](const tbb::blocked_range<int>& range) {
            TileJob* j = activeJob.load(std::memory_order_acquire);
            for (int t = range.begin(); t != range.end(); ++t) j->run(j->body, t);
            j->finished.fetch_add(1, std::memory_order_release);
          },
          tbb::simple_partitioner());
    });
  } catch (const RenderError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw RenderError("the render ran out of memory");
  } catch (const std::exception& e) {
    throw RenderError(std::string("the render failed: ") + e.what());
  }
  (void)job.finished.load(std::memory_order_acquire);
  exitGuard.run();

  RenderStats stats;
  for (const auto& c : contexts) {
    stats.primaryRays += c.primaryRays;
    stats.primaryHits += c.primaryHits;
    stats.probeRays += c.probeRays;
    stats.shaderCalls += c.shaderCalls;
  }
  stats.threads = threads;
  stats.camera = camera;
  stats.cellsAllocated = detail::cellsAllocated() - cellsBefore;
  stats.leakedCells = detail::reclaimLiveCells();
  for (const std::string& cell : stats.leakedCells)
    detail::log(LogLevel::Error, "shader memory not released after exit, reclaimed: " + cell);
  stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  m.stats = std::move(stats);
  if (options.progress) options.progress(1.0);
  return images;
}

}  // namespace quorvane::mentalray
