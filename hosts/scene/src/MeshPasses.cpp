// The passes a glTF object goes through after its meshes are copied in:
// smooth normals where the file has none, and the removal of triangles that
// repeat a corner. Each is one or two linear sweeps on all cores.
#include "SceneImpl.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quorvane::scene {

namespace {

// Unit normals are summed as fixed-point integers: integer sums do not depend on their order, so
// the result is the same on any number of threads and in any schedule.
constexpr double kFixedScale = 1099511627776.0;  // 2^40: ample for a sum of millions of unit vectors

}  // namespace

void smoothNormals(Object& o, const MeshRange& range) {
  const std::size_t first = range.firstVertex, count = range.endVertex - range.firstVertex;
  if (count == 0) return;
  std::vector<std::int64_t> sums(3 * count, 0);
  const auto& p = o.positions;
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(range.firstTriangle, range.endTriangle, 1 << 13),
      [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t t = r.begin(); t != r.end(); ++t) {
          const auto& tri = o.triangles[t];
          const Vec3 &a = p[tri[0]], &b = p[tri[1]], &c = p[tri[2]];
          const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
          const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
          const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                               e1[0] * e2[1] - e1[1] * e2[0]};
          const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          if (!(l > 0) || !std::isfinite(l)) continue;  // no area, no direction
          std::int64_t q[3];
          for (int k = 0; k < 3; ++k) q[k] = std::llround(n[k] / l * kFixedScale);
          for (int k = 0; k < 3; ++k) {
            const std::size_t v = tri[k] - first;
            for (int j = 0; j < 3; ++j)
              std::atomic_ref<std::int64_t>(sums[3 * v + j]).fetch_add(q[j], std::memory_order_relaxed);
          }
        }
      });
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, count, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t v = r.begin(); v != r.end(); ++v) {
          const double x = static_cast<double>(sums[3 * v]), y = static_cast<double>(sums[3 * v + 1]),
                       z = static_cast<double>(sums[3 * v + 2]);
          const double l = std::sqrt(x * x + y * y + z * z);
          o.normals[first + v] =
              l > 0 ? Vec3{static_cast<float>(x / l), static_cast<float>(y / l), static_cast<float>(z / l)}
                    : Vec3{0, 0, 1};
        }
      });
}

void finishObject(Object& o, const std::vector<MeshRange>& unlit) {
  for (const MeshRange& r : unlit) smoothNormals(o, r);
  // A triangle that names one corner twice has no area: Embree never reports it, so it goes.
  const auto degenerate = [](const std::array<std::uint32_t, 3>& t) {
    return t[0] == t[1] || t[1] == t[2] || t[0] == t[2];
  };
  auto& tris = o.triangles;
  tris.erase(std::remove_if(tris.begin(), tris.end(), degenerate), tris.end());
}

}  // namespace quorvane::scene
