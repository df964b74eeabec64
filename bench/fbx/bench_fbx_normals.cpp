// The cost of the scene library's own reading of FBX normal layers, on a generated FBX (binary,
// version 7500, raw or zlib arrays; or ASCII) of one grid mesh of Q quads whose normals are mapped by
// polygon, which Assimp's reader drops, so that the library reads them from the file:
//   - the layer reader alone on the file mapped into memory (its time and the memory it keeps);
//   - the whole import of the file, and of the same file without its normal layer (whose meshes
//     get smooth normals instead), each in a process of its own so that each peak of memory is
//     its own. The faceted normals keep four times the vertices the smooth ones do: the joining
//     of identical vertices, not the layers' reading, sets the peak.
//   bench_fbx_normals [--quads Q] [--zlib | --ascii] [--dir FOLDER] [--repeat N]
#include "../BenchSupport.h"
#include "FbxNormals.h"
#include "SceneImpl.h"

#include <quorvane/testsupport/FbxNodes.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace sc = quorvane::scene;
namespace ts = quorvane::testsupport;
namespace fs = std::filesystem;

namespace {

using quorvane::bench::now;
using quorvane::bench::peakRss;

/// A grid of side x side quads in the plane z = 0 with gentle waves, each quad's normal tilted
/// its own way; with or without the normal layer.
std::string gridFile(int side, bool normals, ts::FbxForm form) {
  ts::FbxMesh m;
  m.name = "grid";
  const int points = side + 1;
  m.vertices.reserve(std::size_t(3) * points * points);
  for (int j = 0; j < points; ++j)
    for (int i = 0; i < points; ++i)
      m.vertices.insert(m.vertices.end(),
                        {double(i), double(j), 0.1 * std::sin(0.3 * i) * std::cos(0.2 * j)});
  m.polygonVertices.reserve(std::size_t(4) * side * side);
  ts::FbxLayer layer{"ByPolygon", "Direct", {}, {}};
  layer.values.reserve(std::size_t(3) * side * side);
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      const int a = j * points + i;
      m.polygonVertices.insert(m.polygonVertices.end(), {a, a + 1, a + points + 1, -(a + points) - 1});
      const double tx = 0.2 * std::sin(0.7 * i), ty = 0.2 * std::cos(0.5 * j);
      const double l = std::sqrt(tx * tx + ty * ty + 1);
      layer.values.insert(layer.values.end(), {tx / l, ty / l, 1 / l});
    }
  if (normals) m.normals.push_back(std::move(layer));
  return ts::fbxWrite(ts::fbxMeshDocument(m, 7500), form);
}

/// Runs `measure` in a child process and prints what it says with the child's peak memory.
void inChild(const char* what, const std::function<std::string()>& measure) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string figures = measure();
    std::printf("  %-40s %s, peak %.0f MB\n", what, figures.c_str(), peakRss() / 1048576.0);
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("  %-40s failed\n", what);
}

}  // namespace

int main(int argc, char** argv) {
  long quads = 1600000;
  ts::FbxForm form = ts::FbxForm::Binary7500;
  int repeat = 3;
  fs::path dir = QUORVANE_BENCH_DIR;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quads" && i + 1 < argc)
      quads = std::atol(argv[++i]);
    else if (a == "--zlib")
      form = ts::FbxForm::Binary7500Zlib;
    else if (a == "--ascii")
      form = ts::FbxForm::Ascii;
    else if (a == "--dir" && i + 1 < argc)
      dir = argv[++i];
    else if (a == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr,
                   "usage: bench_fbx_normals [--quads Q] [--zlib | --ascii] [--dir FOLDER] [--repeat N]\n");
      return 2;
    }
  }
  const int side = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(quads))));
  const fs::path with = dir / "fbx-normals-with.fbx", without = dir / "fbx-normals-without.fbx";
  {
    std::ofstream(with, std::ios::binary) << gridFile(side, true, form);
    std::ofstream(without, std::ios::binary) << gridFile(side, false, form);
  }
  std::printf("grid of %d x %d quads, %s: %.1f MB with its normal layer, %.1f MB without\n", side, side,
              ts::fbxFormName(form), fs::file_size(with) / 1048576.0, fs::file_size(without) / 1048576.0);

  inChild("layer reader alone (mapped file)", [&] {
    const int fd = ::open(with.c_str(), O_RDONLY);
    struct stat st;
    ::fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    double best = 1e30;
    std::size_t corners = 0;
    for (int r = 0; r < repeat; ++r) {
      const double t0 = now();
      const auto g = sc::readFbxGeometries({static_cast<const char*>(p), size});
      const auto n = g && !g->empty() ? sc::fbxCornerNormals(g->front()) : std::nullopt;
      best = std::min(best, now() - t0);
      corners = n ? n->size() : 0;
    }
    ::munmap(p, size);
    char out[128];
    std::snprintf(out, sizeof out, "%.3f s best of %d, %zu corner normals", best, repeat, corners);
    return std::string(out);
  });
  for (const auto& [what, file] : {std::pair{"whole import, file's normals read", with},
                                   std::pair{"whole import, no layer (smooth normals)", without}})
    inChild(what, [&, file = file] {
      double best = 1e30;
      std::size_t warnings = 0;
      for (int r = 0; r < repeat; ++r) {
        sc::Scene::Impl impl(nullptr);
        const double t0 = now();
        sc::importInProcess(file, impl);
        best = std::min(best, now() - t0);
        warnings = impl.warnings.size();
      }
      char out[128];
      std::snprintf(out, sizeof out, "%.3f s best of %d, %zu warnings", best, repeat, warnings);
      return std::string(out);
    });
  return 0;
}
