// Loading throughput and memory on generated production-size glTF binaries:
//   A: four subdivided bumpy heads on a ground plane, with normals (N triangles);
//   B: a height field in four meshes without normals (2 N triangles);
//   I: one mesh of 100 k triangles placed by 5,000 nodes, against the mesh alone;
//   F: a binary FBX of one wavy grid of quads (N triangles), without normals (the scene library
//      makes smooth ones) and with a normal per polygon corner (which the importer reads), the
//      latter also with its arrays zlib-compressed, as DCC exporters write them.
// For each it reports, in one run, the file read by the importer alone (Assimp with no
// post-processing, and tinygltf), the scene library's whole load with its stages, the Embree build
// of the same triangles alone, and the peak memory of the load against the bytes of vertices,
// indices and BVH that the scene keeps. Every measurement runs in a process of its own, so that
// each peak is its own; an FBX load's peak is that of the process plus that of its import child.
//   bench_load [--triangles N] [--dir FOLDER] [--repeat N] [--scenes ABIF]
#include <quorvane/scene/Scene.h>
#include <quorvane/testsupport/FbxNodes.h>
#include <quorvane/testsupport/Gltf.h>
#include "../BenchSupport.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <embree3/rtcore.h>
#include <assimp/Importer.hpp>
#define tinygltf bench_tinygltf  // apart from the copies other libraries of the process carry
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace sc = quorvane::scene;
namespace ts = quorvane::testsupport;
namespace fs = std::filesystem;

namespace {

/// The proportional set size (Pss: a shared page counted once across the processes that map it)
/// of one process, less the part of it in shared memory files, in bytes; 0 when it is gone.
std::size_t proportionalSet(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/smaps_rollup");
  std::string line;
  std::size_t pss = 0, shmem = 0;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) pss = static_cast<std::size_t>(std::atoll(line.c_str() + 4)) * 1024;
    if (line.rfind("Pss_Shmem:", 0) == 0)
      shmem = static_cast<std::size_t>(std::atoll(line.c_str() + 10)) * 1024;
  }
  return pss - std::min(pss, shmem);
}

/// Adds to `files` the memory files (the import child's answer) that a process holds open, each
/// by its inode with the bytes it holds, mapped or not.
void memoryFiles(const std::string& pid, std::map<ino_t, std::size_t>& files) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + pid + "/fd", ec)) {
    const fs::path target = fs::read_symlink(fd.path(), ec);
    struct stat st {};
    if (ec || target.string().rfind("/memfd:", 0) != 0 || ::stat(fd.path().c_str(), &st) != 0) continue;
    files[st.st_ino] = static_cast<std::size_t>(st.st_blocks) * 512;
  }
}

/// Samples, every 2 ms while it lives, the memory of this process and of its child processes
/// together. The import child's answer is counted once, from the memory file that holds it, whether
/// either process maps it or not (once written, it is mapped by neither until it is read). The
/// peaks that the processes report each on their own add up moments that need not meet.
class JointPeak {
 public:
  JointPeak()
      : thread_([this] {
          while (!stop_.load()) {
            std::size_t sum = proportionalSet("self");
            std::map<ino_t, std::size_t> files;
            memoryFiles("self", files);
            std::error_code ec;
            for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
              std::ifstream children(task.path() / "children");
              std::string pid;
              while (children >> pid) {
                sum += proportionalSet(pid);
                memoryFiles(pid, files);
              }
            }
            for (const auto& [inode, bytes] : files) sum += bytes;
            peak_ = std::max(peak_, sum);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~JointPeak() { stop(); }
  std::size_t stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::size_t peak_ = 0;
  std::thread thread_;
};

using quorvane::bench::now;
using quorvane::bench::peakRss;

/// Figures a measuring process hands back.
struct Figures {
  double seconds = 0;
  double read = 0, convert = 0, bvh = 0;
  std::size_t peak = 0, vertexBytes = 0, indexBytes = 0, bvhBytes = 0;
  std::size_t childPeak = 0;  ///< the import child's, for files read in one
  std::size_t jointPeak = 0;  ///< the largest proportional set of this process and its children at once
  bool ok = false;
};

/// Runs `work` in a child process and returns what it filled in.
Figures measure(const std::function<void(Figures&)>& work) {
  int fd[2];
  if (pipe(fd) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    Figures f;
    try {
      work(f);
      f.ok = true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_load: %s\n", e.what());
    }
    f.peak = peakRss();
    const ssize_t n = write(fd[1], &f, sizeof f);
    _exit(n == static_cast<ssize_t>(sizeof f) ? 0 : 1);
  }
  close(fd[1]);
  Figures f;
  if (pid < 0 || read(fd[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f.ok = false;
  close(fd[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return f;
}

/// The best of `repeat` runs by time; the peak of the first.
Figures best(int repeat, const std::function<void(Figures&)>& work) {
  Figures out;
  for (int r = 0; r < repeat; ++r) {
    const Figures f = measure(work);
    if (!f.ok) return f;
    if (r == 0) {
      out = f;
    } else if (f.seconds < out.seconds) {
      const std::size_t peak = out.peak;
      out = f;
      out.peak = peak;
    }
  }
  return out;
}

ts::Mesh head(float cx, float cz, float radius, int rings) {
  const int segments = 2 * rings;
  ts::Mesh m;
  m.name = "head";
  const float pi = 3.14159265358979f;
  m.positions.reserve(static_cast<std::size_t>(rings + 1) * (segments + 1));
  m.normals.reserve(m.positions.capacity());
  for (int r = 0; r <= rings; ++r)
    for (int s = 0; s <= segments; ++s) {
      const float th = pi * r / rings, ph = 2 * pi * s / segments;
      const float bump = 1.0f + 0.04f * std::sin(9 * th) * std::sin(7 * ph) + 0.01f * std::sin(40 * th);
      const ts::Float3 n{std::sin(th) * std::cos(ph), std::cos(th), -std::sin(th) * std::sin(ph)};
      m.positions.push_back(
          {cx + radius * bump * n[0], radius + radius * bump * n[1], cz + radius * bump * n[2]});
      m.normals.push_back(n);
    }
  m.indices.reserve(static_cast<std::size_t>(rings) * segments * 6);
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const std::uint32_t a = r * (segments + 1) + s, b = a + 1, c = a + (segments + 1), d = c + 1;
      m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
  return m;
}

ts::Mesh heightField(float x0, float z0, float size, int n) {
  ts::Mesh m;
  m.name = "terrain";
  m.positions.reserve(static_cast<std::size_t>(n + 1) * (n + 1));
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const float x = x0 + size * i / n, z = z0 + size * j / n;
      m.positions.push_back(
          {x, 0.6f * std::sin(0.7f * x) * std::cos(0.5f * z) + 0.1f * std::sin(3.1f * x + 2.3f * z), z});
    }
  m.indices.reserve(static_cast<std::size_t>(n) * n * 6);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const std::uint32_t a = j * (n + 1) + i, b = a + 1, c = a + (n + 1), d = c + 1;
      m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
  return m;
}

void writeSceneA(const fs::path& file, std::size_t triangles) {
  ts::GltfWriter w;
  const int rings = std::max(8, static_cast<int>(std::lround(std::sqrt(triangles / 16.0))));
  for (int k = 0; k < 4; ++k) {
    const int mesh = w.addMesh(head(0, 0, 1.0f, rings));
    ts::Node node("head" + std::to_string(k), mesh);
    node.translation = {-4.5f + 3.0f * k, 0, 0};
    w.addNode(node);
  }
  ts::Mesh ground = ts::plane(20, 20, 64, 0);
  for (auto& p : ground.positions) p = {p[0], 0, -p[1]};
  for (auto& n : ground.normals) n = {0, 1, 0};
  w.addNode(ts::Node("ground", w.addMesh(ground)));
  ts::Node cam("camera");
  cam.camera = w.addCamera({0.6f, 16.0f / 9.0f, 0.05f, 1000.0f});
  cam.translation = {0, 2.5f, 9};
  cam.rotation = {-0.0998f, 0, 0, 0.995f};
  w.addNode(cam);
  w.writeGlb(file);
}

void writeSceneB(const fs::path& file, std::size_t triangles) {
  ts::GltfWriter w;
  const int n = std::max(4, static_cast<int>(std::lround(std::sqrt(triangles / 8.0))));
  for (int k = 0; k < 4; ++k) {
    const float x0 = (k % 2) * 10.0f - 10.0f, z0 = (k / 2) * 10.0f - 10.0f;
    w.addNode(ts::Node("terrain" + std::to_string(k), w.addMesh(heightField(x0, z0, 10.0f, n))));
  }
  ts::Node cam("camera");
  cam.camera = w.addCamera({0.8f, 16.0f / 9.0f, 0.05f, 1000.0f});
  cam.translation = {0, 8, 16};
  cam.rotation = {-0.2334f, 0, 0, 0.9724f};
  w.addNode(cam);
  w.writeGlb(file);
}

/// A field of one plant: a bumpy head of about `meshTriangles` triangles placed by `instances`
/// nodes on a square grid (1 node: the mesh alone), and a camera over the field.
void writeSceneInstanced(const fs::path& file, std::size_t meshTriangles, int instances) {
  ts::GltfWriter w;
  const int rings = std::max(8, static_cast<int>(std::lround(std::sqrt(meshTriangles / 4.0))));
  const int mesh = w.addMesh(head(0, 0, 0.4f, rings));
  const int side = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(instances)))));
  for (int k = 0; k < instances; ++k) {
    ts::Node node("plant" + std::to_string(k), mesh);
    node.translation = {static_cast<float>(k % side) - side / 2.0f, 0, -static_cast<float>(k / side)};
    node.rotation = {0, std::sin(0.5f * k), 0, std::cos(0.5f * k)};
    w.addNode(node);
  }
  ts::Node cam("camera");
  cam.camera = w.addCamera({0.8f, 16.0f / 9.0f, 0.05f, 1000.0f});
  cam.translation = {0, 0.15f * side + 1, 4};
  cam.rotation = {-0.2334f, 0, 0, 0.9724f};
  w.addNode(cam);
  w.writeGlb(file);
}

/// A wavy grid of about `triangles` / 2 quads in one binary FBX mesh; with `normals`, a normal per
/// polygon corner (ByPolygonVertex, Direct, as DCC exporters write them), else none.
void writeSceneF(const fs::path& file, std::size_t triangles, bool normals, bool compressed) {
  const int side = std::max(2, static_cast<int>(std::lround(std::sqrt(triangles / 2.0))));
  const int points = side + 1;
  ts::FbxMesh m;
  m.name = "grid";
  auto height = [](double x, double y) { return 0.4 * std::sin(0.05 * x) * std::cos(0.04 * y); };
  m.vertices.reserve(std::size_t(3) * points * points);
  for (int j = 0; j < points; ++j)
    for (int i = 0; i < points; ++i)
      m.vertices.insert(m.vertices.end(), {double(i), double(j), height(i, j)});
  m.polygonVertices.reserve(std::size_t(4) * side * side);
  ts::FbxLayer layer{"ByPolygonVertex", "Direct", {}, {}};
  if (normals) layer.values.reserve(std::size_t(12) * side * side);
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      const int a = j * points + i;
      m.polygonVertices.insert(m.polygonVertices.end(), {a, a + 1, a + points + 1, -(a + points) - 1});
      if (!normals) continue;
      for (const auto& [x, y] : {std::pair{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}}) {
        const double dx = 0.02 * std::cos(0.05 * x) * std::cos(0.04 * y);
        const double dy = -0.016 * std::sin(0.05 * x) * std::sin(0.04 * y);
        const double l = std::sqrt(dx * dx + dy * dy + 1);
        layer.values.insert(layer.values.end(), {-dx / l, -dy / l, 1 / l});
      }
    }
  if (normals) m.normals.push_back(std::move(layer));
  std::ofstream(file, std::ios::binary) << ts::fbxWrite(
      ts::fbxMeshDocument(m, 7500), compressed ? ts::FbxForm::Binary7500Zlib : ts::FbxForm::Binary7500);
}

double gb(std::size_t bytes) {
  return static_cast<double>(bytes) / 1e9;
}

/// The scene library's whole load of a file, with its stages and what it keeps; with `joint`, the
/// memory of the process and its import child sampled together in one more run, apart from the
/// timed ones (the sampler's walks of the page tables hold up the load's page faults).
Figures ourLoad(const fs::path& file, int repeat, bool joint = false) {
  Figures out = best(repeat, [&](Figures& f) {
    const double t0 = now();
    const sc::Scene scene = sc::Scene::load(file);
    f.seconds = now() - t0;
    const sc::LoadStats& st = scene.loadStats();
    f.read = st.readSeconds, f.convert = st.convertSeconds, f.bvh = st.bvhSeconds;
    f.childPeak = st.importPeakBytes;
    f.vertexBytes = st.vertexBytes, f.indexBytes = st.indexBytes, f.bvhBytes = st.bvhBytes;
  });
  if (joint && out.ok) {
    const Figures sampled = measure([&](Figures& f) {
      JointPeak peak;
      const sc::Scene scene = sc::Scene::load(file);
      f.jointPeak = peak.stop();
    });
    out.ok = sampled.ok;
    out.jointPeak = sampled.jointPeak;
  }
  return out;
}

/// The file read by Assimp with no post-processing.
Figures assimpRead(const std::string& name, int repeat) {
  return best(repeat, [&](Figures& f) {
    Assimp::Importer importer;
    const double t0 = now();
    const aiScene* s = importer.ReadFile(name, 0);
    f.seconds = now() - t0;
    if (s == nullptr) throw std::runtime_error(name + ": " + importer.GetErrorString());
  });
}

/// The file's triangles built alone, in a process that has done nothing else with Embree: its
/// meshes as the importer reads them with no post-processing (polygons cut into fans), the scene
/// library's BVH settings, and in small pages as the scene library builds (Embree's builders are
/// held up by huge pages' first writes, and the figure would be slow by chance).
Figures embreeBuild(const std::string& name, int repeat) {
  return best(repeat, [&](Figures& f) {
    Assimp::Importer importer;
    const aiScene* s = importer.ReadFile(name, 0);
    if (s == nullptr) throw std::runtime_error(name + ": " + importer.GetErrorString());
    std::vector<std::vector<std::uint32_t>> indices(s->mNumMeshes);
    for (unsigned m = 0; m < s->mNumMeshes; ++m)
      for (unsigned k = 0; k < s->mMeshes[m]->mNumFaces; ++k) {
        // Polygons (an FBX file's quads) as fans: the triangles the load builds.
        const aiFace& face = s->mMeshes[m]->mFaces[k];
        for (unsigned c = 2; c < face.mNumIndices; ++c)
          indices[m].insert(indices[m].end(), {face.mIndices[0], face.mIndices[c - 1], face.mIndices[c]});
      }
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene rtc = rtcNewScene(device);
    rtcSetSceneFlags(rtc, RTC_SCENE_FLAG_ROBUST);
    rtcSetSceneBuildQuality(rtc, RTC_BUILD_QUALITY_HIGH);
    std::vector<std::vector<aiVector3D>> corners(s->mNumMeshes);
    for (unsigned m = 0; m < s->mNumMeshes; ++m) {
      const aiMesh& mesh = *s->mMeshes[m];
      corners[m].assign(mesh.mVertices, mesh.mVertices + mesh.mNumVertices);
      corners[m].push_back({});  // Embree reads the last corner with 16 bytes
      RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
      rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, corners[m].data(), 0,
                                 sizeof(aiVector3D), mesh.mNumVertices);
      rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, indices[m].data(), 0,
                                 3 * sizeof(std::uint32_t), indices[m].size() / 3);
      rtcCommitGeometry(g);
      rtcAttachGeometryByID(rtc, g, m);
      rtcReleaseGeometry(g);
    }
    ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    const double t0 = now();
    rtcCommitScene(rtc);
    f.seconds = now() - t0;
    rtcReleaseScene(rtc);
    rtcReleaseDevice(device);
  });
}

/// The file read by tinygltf alone, images left undecoded.
Figures tinygltfRead(const std::string& name, int repeat) {
  return best(repeat, [&](Figures& f) {
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader([](tinygltf::Image*, int, std::string*, std::string*, int, int,
                             const unsigned char*, int, void*) { return true; },
                          nullptr);
    tinygltf::Model model;
    std::string err, warn;
    const double t0 = now();
    const bool ok = loader.LoadBinaryFromFile(&model, &err, &warn, name);
    f.seconds = now() - t0;
    if (!ok) throw std::runtime_error(name + ": " + err);
  });
}

/// The heading of a scene's figures: its label, file and size.
void printHeading(const char* label, const fs::path& file) {
  std::error_code ec;
  const double mb = static_cast<double>(fs::file_size(file, ec)) / 1e6;
  std::printf("\nscene %s: %s, %.0f MB\n", label, file.filename().string().c_str(), mb);
}

/// One measurement's time and peak.
void printFigure(const char* what, const Figures& f) {
  std::printf("  %-44s %7.3f s   peak %6.3f GB\n", what, f.seconds, gb(f.peak));
}

/// The load's stages, what the scene keeps and the load against Assimp's read plus Embree's
/// build; returns the bytes kept.
std::size_t printStagesAndKept(const Figures& load, const Figures& assimp, const Figures& build) {
  std::printf("  %-44s read %.3f s, convert %.3f s, BVH %.3f s\n", "  of which", load.read, load.convert,
              load.bvh);
  const std::size_t kept = load.vertexBytes + load.indexBytes + load.bvhBytes;
  std::printf("  %-44s vertices %.3f GB + indices %.3f GB + BVH %.3f GB = %.3f GB\n", "kept",
              gb(load.vertexBytes), gb(load.indexBytes), gb(load.bvhBytes), gb(kept));
  std::printf("  load / (Assimp read + Embree build) = %.2f (goal <= 1.5)\n",
              load.seconds / (assimp.seconds + build.seconds));
  return kept;
}

void report(const char* label, const fs::path& file, int repeat) {
  const std::string name = file.string();
  const Figures assimp = assimpRead(name, repeat);
  const Figures tiny = tinygltfRead(name, repeat);
  const Figures load = ourLoad(file, repeat);
  const Figures build = embreeBuild(name, repeat);
  if (!assimp.ok || !tiny.ok || !load.ok || !build.ok) {
    std::printf("%s: a measurement failed\n", label);
    return;
  }
  printHeading(label, file);
  printFigure("importer read, Assimp, no post-processing", assimp);
  printFigure("importer read, tinygltf", tiny);
  printFigure("Embree build alone", build);
  printFigure("our load (read + convert + BVH)", load);
  const std::size_t kept = printStagesAndKept(load, assimp, build);
  std::printf("  load / (tinygltf read + Embree build) = %.2f (the importer the load uses)\n",
              load.seconds / (tiny.seconds + build.seconds));
  std::printf("  load peak / kept = %.2f (goal <= 1.5, output images not included)\n",
              static_cast<double>(load.peak) / static_cast<double>(kept));
}

/// An FBX load against the importer's bare read plus the BVH, and the peak memory of the load's
/// process and its import child together against what the scene keeps.
void reportFbx(const char* label, const fs::path& file, int repeat) {
  const std::string name = file.string();
  const Figures assimp = assimpRead(name, repeat);
  const Figures load = ourLoad(file, repeat, true);
  const Figures build = embreeBuild(name, repeat);
  if (!assimp.ok || !load.ok || !build.ok) {
    std::printf("%s: a measurement failed\n", label);
    return;
  }
  printHeading(label, file);
  printFigure("importer read, Assimp, no post-processing", assimp);
  printFigure("Embree build alone", build);
  std::printf("  %-44s %7.3f s   peak %6.3f GB + import child %6.3f GB\n", "our load (read + convert + BVH)",
              load.seconds, gb(load.peak), gb(load.childPeak));
  const std::size_t kept = printStagesAndKept(load, assimp, build);
  std::printf("  (load peak + child peak) / kept = %.2f (goal <= 1.5, output images not included)\n",
              static_cast<double>(load.peak + load.childPeak) / static_cast<double>(kept));
  std::printf("  both processes at once, sampled every 2 ms: %.3f GB, / kept = %.2f\n", gb(load.jointPeak),
              static_cast<double>(load.jointPeak) / static_cast<double>(kept));
}

/// The load of a mesh placed by many nodes against the load of the mesh alone, and the part of it
/// that the importer's read of the nodes takes.
void reportInstanced(const fs::path& many, const fs::path& one, int instances, int repeat) {
  // The two loads take turns, so that a busy moment of the machine does not fall on one of them
  // only: the best time of each, the peak of its first run.
  Figures m = ourLoad(many, 1), o = ourLoad(one, 1);
  for (int r = 1; r < repeat && m.ok && o.ok; ++r)
    for (const auto& [file, kept] : {std::pair{&many, &m}, std::pair{&one, &o}}) {
      const Figures f = ourLoad(*file, 1);
      if (f.ok && f.seconds < kept->seconds) {
        const std::size_t peak = kept->peak;
        *kept = f;
        kept->peak = peak;
      }
    }
  const Figures tiny = tinygltfRead(many.string(), repeat);
  if (!m.ok || !o.ok || !tiny.ok) {
    std::printf("instanced: a measurement failed\n");
    return;
  }
  std::printf("\nscene I: one mesh placed by %d nodes (%s)\n", instances, many.filename().string().c_str());
  printFigure("the mesh alone, our load", o);
  printFigure("placed by every node, our load", m);
  std::printf("  %-44s read %.3f s, convert %.3f s, BVH %.3f s\n", "  of which", m.read, m.convert, m.bvh);
  std::printf("  %-44s %7.3f s\n", "the file read by tinygltf alone", tiny.seconds);
  const std::size_t kept = m.vertexBytes + m.indexBytes + m.bvhBytes;
  std::printf("  %-44s vertices %.3f GB + indices %.3f GB + BVH %.3f GB = %.3f GB\n", "kept",
              gb(m.vertexBytes), gb(m.indexBytes), gb(m.bvhBytes), gb(kept));
  std::printf("  instanced load / the mesh alone = %.2f (goal <= 2)\n", m.seconds / o.seconds);
  std::printf("  instanced peak / kept = %.2f (goal <= 1.5 with the images, which are not included)\n",
              static_cast<double>(m.peak) / static_cast<double>(kept));
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t triangles = 4000000;
  int repeat = 2;
  fs::path dir = QUORVANE_BENCH_DIR;
  std::string scenes = "ABIF";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "bench_load: %s needs a value\n", a.c_str());
      return 2;
    }
    const std::string v = argv[++i];
    if (a == "--dir") {
      dir = v;
    } else if (a == "--scenes") {
      scenes = v;
    } else if (a == "--triangles" || a == "--repeat") {
      const long long n = std::atoll(v.c_str());
      if (n <= 0) {
        std::fprintf(stderr, "bench_load: %s needs a positive number\n", a.c_str());
        return 2;
      }
      if (a == "--triangles")
        triangles = static_cast<std::size_t>(n);
      else
        repeat = static_cast<int>(n);
    } else {
      std::fprintf(stderr, "bench_load: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // Which scenes run: letters of A, B, I and F.
  auto wants = [&](char scene) { return scenes.find(scene) != std::string::npos; };
  const fs::path a = dir / ("bench_load_a_" + std::to_string(triangles) + ".glb");
  const fs::path b = dir / ("bench_load_b_" + std::to_string(2 * triangles) + ".glb");
  // Files of an earlier run are used again; each is written by a process of its own.
  for (const auto& [file, writer] : {std::pair{a, &writeSceneA}, std::pair{b, &writeSceneB}}) {
    if (fs::exists(file) || !wants(file == a ? 'A' : 'B')) continue;
    const fs::path part = file.string() + ".part";
    const Figures f = measure([&](Figures&) {
      writer(part, file == a ? triangles : 2 * triangles);
      fs::rename(part, file);
    });
    if (!f.ok) {
      std::fprintf(stderr, "bench_load: cannot write %s\n", file.string().c_str());
      return 1;
    }
  }
  constexpr std::size_t kPlantTriangles = 100000;
  constexpr int kPlants = 5000;
  const fs::path many = dir / ("bench_load_i_" + std::to_string(kPlants) + ".glb");
  const fs::path one = dir / "bench_load_i_1.glb";
  for (const auto& [file, count] : {std::pair{many, kPlants}, std::pair{one, 1}}) {
    if (fs::exists(file) || !wants('I')) continue;
    const fs::path part = file.string() + ".part";
    const Figures f = measure([&, file = file, count = count](Figures&) {
      writeSceneInstanced(part, kPlantTriangles, count);
      fs::rename(part, file);
    });
    if (!f.ok) {
      std::fprintf(stderr, "bench_load: cannot write %s\n", file.string().c_str());
      return 1;
    }
  }
  const fs::path fbxBare = dir / ("bench_load_f_" + std::to_string(triangles) + ".fbx");
  const fs::path fbxNormals = dir / ("bench_load_fn_" + std::to_string(triangles) + ".fbx");
  const fs::path fbxCompressed = dir / ("bench_load_fz_" + std::to_string(triangles) + ".fbx");
  for (const auto& [file, normals, compressed] :
       {std::tuple{fbxBare, false, false}, {fbxNormals, true, false}, {fbxCompressed, true, true}}) {
    if (fs::exists(file) || !wants('F')) continue;
    const fs::path part = file.string() + ".part";
    const Figures f = measure([&, file = file, normals = normals, compressed = compressed](Figures&) {
      writeSceneF(part, triangles, normals, compressed);
      fs::rename(part, file);
    });
    if (!f.ok) {
      std::fprintf(stderr, "bench_load: cannot write %s\n", file.string().c_str());
      return 1;
    }
  }
  std::printf("bench_load: best of %d; each figure from a process of its own\n", repeat);
  if (wants('A')) report("A (with normals)", a, repeat);
  if (wants('B')) report("B (without normals)", b, repeat);
  if (wants('I')) reportInstanced(many, one, kPlants, repeat);
  if (wants('F')) {
    reportFbx("F (FBX without normals)", fbxBare, repeat);
    reportFbx("F (FBX with normals)", fbxNormals, repeat);
    reportFbx("F (FBX with normals, arrays compressed)", fbxCompressed, repeat);
  }
  return 0;
}
