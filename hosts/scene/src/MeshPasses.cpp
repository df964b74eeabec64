// The passes a glTF object goes through after its meshes are copied in: the
// removal of triangles that repeat a corner, and the faces' own normals for the
// vertices that have none (a mesh without NORMAL, or a normal of zero length or
// not a number). Each is one or two linear sweeps on all cores.
#include "Parallel.h"
#include "SceneImpl.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_scan.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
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

namespace {

/// A normal the renderer can use: finite and of some length.
bool usable(const Vec3& n) {
  return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) &&
         n.x * n.x + n.y * n.y + n.z * n.z > 0;
}

/// The unit normal of a triangle, counter-clockwise in front; (0, 0, 0) for one without area.
Vec3 faceNormal(const Vec3& a, const Vec3& b, const Vec3& c) {
  const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
  const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
  const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                       e1[0] * e2[1] - e1[1] * e2[0]};
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(l > 0) || !std::isfinite(l)) return {0, 0, 0};
  return {static_cast<float>(n[0] / l), static_cast<float>(n[1] / l), static_cast<float>(n[2] / l)};
}

/// Two unit normals that one vertex may carry for both: the same up to rounding.
bool sameDirection(const Vec3& a, const Vec3& b) {
  constexpr float kTolerance = 1e-6f;
  return std::fabs(a.x - b.x) <= kTolerance && std::fabs(a.y - b.y) <= kTolerance &&
         std::fabs(a.z - b.z) <= kTolerance;
}

/// Exclusive prefix sums of `counts`, with the total as a last element, on all cores.
std::vector<std::size_t> offsetsOf(const std::vector<std::uint32_t>& counts) {
  std::vector<std::size_t> out(counts.size() + 1, 0);
  tbb::parallel_scan(
      tbb::blocked_range<std::size_t>(0, counts.size(), 1 << 14), std::size_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::size_t sum, bool final) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          if (final) out[i] = sum;
          sum += counts[i];
        }
        return sum;
      },
      std::plus<std::size_t>());
  if (!counts.empty()) out.back() = out[counts.size() - 1] + counts.back();
  return out;
}

}  // namespace

// Linear: a sweep over the vertices, three over the triangles and one over the copies, each on all
// cores; the copies are numbered in triangle order, so the result is the same in any schedule.
void flatNormals(Object& o, const std::string& where, Skin* skin, Morph* morph) {
  const std::size_t n = o.positions.size(), count = o.triangles.size();
  std::vector<char> bad(n, 0);
  const bool any = parallelReduce(
      tbb::blocked_range<std::size_t>(0, n, 1 << 14), false,
      [&](const tbb::blocked_range<std::size_t>& r, bool found) {
        for (std::size_t v = r.begin(); v != r.end(); ++v)
          if (!usable(o.normals[v])) {
            bad[v] = 1;
            found = true;
          }
        return found;
      },
      [](bool a, bool b) { return a || b; });
  if (!any) return;  // every normal is the file's own: nothing changes

  // Each vertex without a normal is claimed by the first triangle of area around it, which gives it
  // its own normal; a later triangle facing the same way shares it, one facing elsewhere gets a copy.
  constexpr std::size_t kNone = ~std::size_t{0};
  std::vector<Vec3> face(count);
  std::vector<std::size_t> claim(n, kNone);
  parallelFor(tbb::blocked_range<std::size_t>(0, count, 1 << 13),
              [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t t = r.begin(); t != r.end(); ++t) {
                  const auto& tri = o.triangles[t];
                  if (!bad[tri[0]] && !bad[tri[1]] && !bad[tri[2]]) continue;
                  face[t] = faceNormal(o.positions[tri[0]], o.positions[tri[1]], o.positions[tri[2]]);
                  if (!usable(face[t])) continue;  // no area: never hit, gives no direction
                  for (const std::uint32_t v : tri) {
                    if (!bad[v]) continue;
                    std::atomic_ref<std::size_t> c(claim[v]);
                    std::size_t seen = c.load(std::memory_order_relaxed);
                    while (t < seen && !c.compare_exchange_weak(seen, t, std::memory_order_relaxed)) {
                    }
                  }
                }
              });
  auto copied = [&](std::size_t t, std::uint32_t v) {
    return bad[v] && usable(face[t]) && claim[v] != t && !sameDirection(face[t], face[claim[v]]);
  };
  std::vector<std::uint32_t> copies(count, 0);
  parallelFor(tbb::blocked_range<std::size_t>(0, count, 1 << 13),
              [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t t = r.begin(); t != r.end(); ++t)
                  for (const std::uint32_t v : o.triangles[t]) copies[t] += copied(t, v) ? 1 : 0;
              });
  const std::vector<std::size_t> firstCopy = offsetsOf(copies);
  copies = {};
  const std::size_t added = firstCopy.back();
  if (n + added > 0xFFFFFFFEu)
    throw SceneError(where + " has too many vertices once its faces get their normals");

  std::vector<std::uint32_t> source(added);  // the vertex each copy was made from
  o.positions.resize(n + added);
  o.normals.resize(n + added);
  for (auto& set : o.uvSets) set.resize(n + added);
  if (!o.colors.empty()) o.colors.resize(n + added);
  parallelFor(tbb::blocked_range<std::size_t>(0, count, 1 << 13),
              [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t t = r.begin(); t != r.end(); ++t) {
                  std::size_t next = n + firstCopy[t];
                  for (std::uint32_t& v : o.triangles[t]) {
                    if (!bad[v] || !usable(face[t])) continue;
                    if (claim[v] == t) {
                      o.normals[v] = face[t];
                    } else if (copied(t, v)) {
                      const std::size_t w = next++;
                      source[w - n] = v;
                      o.positions[w] = o.positions[v];
                      o.normals[w] = face[t];
                      for (auto& set : o.uvSets) set[w] = set[v];
                      if (!o.colors.empty()) o.colors[w] = o.colors[v];
                      v = static_cast<std::uint32_t>(w);
                    }
                  }
                }
              });
  parallelFor(tbb::blocked_range<std::size_t>(0, n, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t v = r.begin(); v != r.end(); ++v)
      if (bad[v] && claim[v] == kNone) o.normals[v] = Vec3{0, 0, 1};  // on no triangle of area
  });
  if (added == 0) return;

  if (morph != nullptr)
    for (auto* targets : {&morph->positionDeltas, &morph->normalDeltas})
      for (std::vector<Vec3>& deltas : *targets) {
        if (deltas.empty()) continue;
        deltas.resize(n + added);
        parallelFor(tbb::blocked_range<std::size_t>(0, added, 1 << 14),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t k = r.begin(); k != r.end(); ++k) deltas[n + k] = deltas[source[k]];
                    });
      }
  if (skin != nullptr && !skin->empty()) {
    std::vector<std::uint32_t> influenceCount(added);
    const auto& first = skin->firstInfluence;
    parallelFor(tbb::blocked_range<std::size_t>(0, added, 1 << 14),
                [&](const tbb::blocked_range<std::size_t>& r) {
                  for (std::size_t k = r.begin(); k != r.end(); ++k)
                    influenceCount[k] = first[source[k] + 1] - first[source[k]];
                });
    const std::vector<std::size_t> at = offsetsOf(influenceCount);
    const std::size_t old = skin->influences.size();
    if (old + at.back() > 0xFFFFFFFFu)
      throw SceneError(where + " has too many skin weights once its faces get their normals");
    skin->influences.resize(old + at.back());
    skin->firstInfluence.resize(n + added + 1);
    auto& firstOut = skin->firstInfluence;
    parallelFor(tbb::blocked_range<std::size_t>(0, added, 1 << 14),
                [&](const tbb::blocked_range<std::size_t>& r) {
                  for (std::size_t k = r.begin(); k != r.end(); ++k) {
                    const std::uint32_t from = firstOut[source[k]];
                    firstOut[n + k] = static_cast<std::uint32_t>(old + at[k]);
                    std::copy_n(skin->influences.begin() + from, influenceCount[k],
                                skin->influences.begin() + old + at[k]);
                  }
                });
    firstOut[n + added] = static_cast<std::uint32_t>(old + at.back());
  }
}

}  // namespace quorvane::scene
