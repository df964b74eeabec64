// The passes an object goes through after its meshes are copied in: the removal
// of triangles that repeat a corner, the faces' own normals for the vertices that
// have none (a mesh without NORMAL, or a normal of zero length or not a number),
// smooth normals for meshes read with a vertex per face corner, and the joining
// of vertices alike in everything. Each is a few sweeps or a sort on all cores;
// the joining refines the smoothing's grouping of the vertices by position
// rather than sorting them again.
#include "MeshPasses.h"
#include "Parallel.h"
#include "SceneImpl.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_scan.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::scene {

namespace {

// Unit normals are summed as fixed-point integers: integer sums do not depend on their order, so
// the result is the same on any number of threads and in any schedule.
constexpr double kFixedScale = 1099511627776.0;  // 2^40: ample for a sum of millions of unit vectors

/// A triangle's unit normal as fixed-point integers; false for one without area or direction.
bool fixedFaceNormal(const std::vector<Vec3>& p, const std::array<std::uint32_t, 3>& tri,
                     std::int64_t (&q)[3]) {
  const Vec3 &a = p[tri[0]], &b = p[tri[1]], &c = p[tri[2]];
  const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
  const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
  const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                       e1[0] * e2[1] - e1[1] * e2[0]};
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(l > 0) || !std::isfinite(l)) return false;
  for (int k = 0; k < 3; ++k) q[k] = std::llround(n[k] / l * kFixedScale);
  return true;
}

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
          std::int64_t q[3];
          if (!fixedFaceNormal(p, tri, q)) continue;  // no area, no direction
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

namespace {

/// A float's bits for equality and hashing: -0 as 0, so that a hash agrees with ==.
inline std::uint32_t bitsOf(float f) {
  if (f == 0.0f) f = 0.0f;
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

inline std::uint64_t mix(std::uint64_t h, std::uint32_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDull;
}

inline std::uint64_t hashOf(std::uint64_t h, const Vec3& v) {
  return mix(mix(mix(h, bitsOf(v.x)), bitsOf(v.y)), bitsOf(v.z));
}

inline bool same(const Vec3& a, const Vec3& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

/// A run of one hash in a bucket sorted by hash and index: each vertex takes the earliest vertex
/// before it in the run that is still its own group's first and that `alike` calls equal to it.
/// Returns whether the run holds more than one group.
template <class Key, class Alike>
bool groupRun(Key* run, Key* end, std::size_t first, std::vector<std::uint32_t>& rep, const Alike& alike) {
  bool several = false;
  for (Key* k = run; k != end; ++k) {
    const std::uint32_t v = k->second;
    std::uint32_t found = v;
    for (Key* j = run; j != k && found == v; ++j) {
      const std::uint32_t u = j->second;
      if (rep[u - first] == u && alike(u, v)) found = u;
    }
    rep[v - first] = found;
    several = several || found != run->second;
  }
  return several;
}

constexpr int kBucketBits = 12;
constexpr std::size_t kBuckets = std::size_t(1) << kBucketBits;

/// The keys of a run's `count` vertices, `key(v)` for vertex v of the run, put into buckets by
/// `bucketOf(v)` (below kBuckets), each chunk of vertices in index order (a counting sort, on all
/// cores); blockStart[b] is where bucket b begins, blockStart[kBuckets] the end.
template <class Key, class BucketOf, class KeyOf>
std::vector<Key> bucketKeys(std::size_t count, std::vector<std::size_t>& blockStart, const BucketOf& bucketOf,
                            const KeyOf& key) {
  constexpr std::size_t kChunk = std::size_t(1) << 16;
  const std::size_t chunks = (count + kChunk - 1) / kChunk;
  std::vector<std::uint32_t> at(chunks * kBuckets, 0);
  parallelFor(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t c = r.begin(); c != r.end(); ++c)
      for (std::size_t v = c * kChunk; v < std::min(count, (c + 1) * kChunk); ++v)
        ++at[c * kBuckets + bucketOf(v)];
  });
  blockStart.assign(kBuckets + 1, 0);
  std::size_t total = 0;
  for (std::size_t b = 0; b < kBuckets; ++b) {
    blockStart[b] = total;
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::uint32_t n = at[c * kBuckets + b];
      at[c * kBuckets + b] = static_cast<std::uint32_t>(total);
      total += n;
    }
  }
  blockStart[kBuckets] = total;
  std::vector<Key> keys(count);
  parallelFor(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t c = r.begin(); c != r.end(); ++c)
      for (std::size_t v = c * kChunk; v < std::min(count, (c + 1) * kChunk); ++v)
        keys[at[c * kBuckets + bucketOf(v)]++] = key(v);
  });
  return keys;
}

/// The vertices of [first, first + count) grouped by `alike`: each vertex's group is led by the
/// first vertex of the range (in index order) alike to it, found by sorting the vertices' hashes
/// on all cores.
template <class Hash, class Alike>
VertexGroups groupAlike(std::size_t first, std::size_t count, const Hash& hash, const Alike& alike) {
  std::vector<std::uint64_t> hashes(count);
  parallelFor(tbb::blocked_range<std::size_t>(0, count, 1 << 14),
              [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t v = r.begin(); v != r.end(); ++v) hashes[v] = hash(first + v);
              });
  // Each bucket, of the top bits of the hash, is then sorted by hash and index on its own.
  VertexGroups groups;
  groups.first = first;
  using Key = std::pair<std::uint64_t, std::uint32_t>;
  std::vector<Key> keys = bucketKeys<Key>(
      count, groups.blockStart,
      [&](std::size_t v) { return static_cast<std::size_t>(hashes[v] >> (64 - kBucketBits)); },
      [&](std::size_t v) {
        return Key{hashes[v], static_cast<std::uint32_t>(first + v)};
      });
  hashes = {};
  groups.rep.resize(count);
  groups.order.resize(count);
  std::vector<std::uint32_t>& rep = groups.rep;
  parallelFor(tbb::blocked_range<std::size_t>(0, kBuckets, 16),
              [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t bucket = r.begin(); bucket != r.end(); ++bucket) {
                  Key* const from = keys.data() + groups.blockStart[bucket];
                  Key* const to = keys.data() + groups.blockStart[bucket + 1];
                  // By hash, then by index: in a run of one hash the earliest vertex comes first.
                  std::sort(from, to);
                  for (Key* run = from; run != to;) {
                    Key* end = run;
                    while (end != to && end->first == run->first) ++end;
                    // Groups whose hashes collide are put one after the other, each still in index order.
                    if (groupRun(run, end, first, rep, alike))
                      std::stable_sort(run, end, [&](const Key& a, const Key& b) {
                        return rep[a.second - first] < rep[b.second - first];
                      });
                    run = end;
                  }
                  for (Key* k = from; k != to; ++k)
                    groups.order[static_cast<std::size_t>(k - keys.data())] = k->second;
                }
              });
  return groups;
}

/// The vertices of [first, first + count) grouped by position, as `same` compares positions: each
/// vertex's group is led by the first vertex of the range at its position. The keys carry the
/// positions' bits, so that sorting a bucket by them and the index puts each group in one run in
/// index order, and no vertex's position is looked up again to compare it.
VertexGroups groupByPosition(const std::vector<Vec3>& p, std::size_t first, std::size_t count) {
  struct Key {
    std::uint64_t xy;      ///< the bits of x, then of y
    std::uint64_t zIndex;  ///< the bits of z, then the vertex's index
    std::uint32_t z() const { return static_cast<std::uint32_t>(zIndex >> 32); }
    std::uint32_t index() const { return static_cast<std::uint32_t>(zIndex); }
  };
  auto keyOf = [&](std::size_t v) {
    const Vec3& q = p[first + v];
    return Key{(std::uint64_t{bitsOf(q.x)} << 32) | bitsOf(q.y),
               (std::uint64_t{bitsOf(q.z)} << 32) | static_cast<std::uint32_t>(first + v)};
  };
  VertexGroups groups;
  groups.first = first;
  std::vector<Key> keys = bucketKeys<Key>(
      count, groups.blockStart,
      [&](std::size_t v) { return static_cast<std::size_t>(hashOf(0, p[first + v]) >> (64 - kBucketBits)); },
      keyOf);
  groups.rep.resize(count);
  groups.order.resize(count);
  // A coordinate that is not a number equals nothing, itself included.
  auto notNumber = [](std::uint32_t bits) { return (bits & 0x7FFFFFFFu) > 0x7F800000u; };
  parallelFor(
      tbb::blocked_range<std::size_t>(0, kBuckets, 16), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t bucket = r.begin(); bucket != r.end(); ++bucket) {
          Key* const from = keys.data() + groups.blockStart[bucket];
          Key* const to = keys.data() + groups.blockStart[bucket + 1];
          std::sort(from, to, [](const Key& a, const Key& b) {
            return a.xy != b.xy ? a.xy < b.xy : a.zIndex < b.zIndex;
          });
          for (Key* run = from; run != to;) {
            Key* end = run + 1;
            const bool number = !notNumber(static_cast<std::uint32_t>(run->xy >> 32)) &&
                                !notNumber(static_cast<std::uint32_t>(run->xy)) && !notNumber(run->z());
            while (number && end != to && end->xy == run->xy && end->z() == run->z()) ++end;
            for (Key* k = run; k != end; ++k) {
              groups.rep[k->index() - first] = run->index();
              groups.order[static_cast<std::size_t>(k - keys.data())] = k->index();
            }
            run = end;
          }
        }
      });
  return groups;
}

/// Calls `body(group begin, group end)` for each group of `groups`, on all cores.
template <class Body>
void forEachGroup(const VertexGroups& groups, const Body& body) {
  const std::size_t blocks = groups.blockStart.empty() ? 0 : groups.blockStart.size() - 1;
  parallelFor(tbb::blocked_range<std::size_t>(0, blocks, 16), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t b = r.begin(); b != r.end(); ++b) {
      const std::uint32_t* const from = groups.order.data() + groups.blockStart[b];
      const std::uint32_t* const to = groups.order.data() + groups.blockStart[b + 1];
      for (const std::uint32_t* group = from; group != to;) {
        const std::uint32_t* end = group + 1;
        while (end != to && groups.rep[*end - groups.first] == *group) ++end;
        body(group, end);
        group = end;
      }
    }
  });
}

/// Groups within each of `coarse`'s groups by `alike`, which may only call alike vertices of one
/// coarse group: each vertex's group is led by the first vertex of its coarse group (in index
/// order) that is alike to it. Most vertices are alike to their coarse group's first, which leads
/// their group then; only the groups of the others are searched.
template <class Alike>
VertexGroups refineGroups(const VertexGroups& coarse, const Alike& alike) {
  constexpr std::uint32_t kOpen = 0xFFFFFFFFu;
  const std::size_t first = coarse.first;
  VertexGroups fine;
  fine.first = first;
  fine.rep.resize(coarse.rep.size());
  const bool open = parallelReduce(
      tbb::blocked_range<std::size_t>(0, coarse.rep.size(), 1 << 14), false,
      [&](const tbb::blocked_range<std::size_t>& r, bool found) {
        for (std::size_t v = r.begin(); v != r.end(); ++v) {
          const std::uint32_t leader = coarse.rep[v];
          const bool joins = leader == first + v || alike(leader, static_cast<std::uint32_t>(first + v));
          fine.rep[v] = joins ? leader : kOpen;
          found = found || !joins;
        }
        return found;
      },
      [](bool a, bool b) { return a || b; });
  if (!open) return fine;
  forEachGroup(coarse, [&](const std::uint32_t* group, const std::uint32_t* end) {
    for (const std::uint32_t* k = group; k != end; ++k) {
      if (fine.rep[*k - first] != kOpen) continue;
      std::uint32_t found = *k;
      for (const std::uint32_t* j = group + 1; j != k && found == *k; ++j)
        if (fine.rep[*j - first] == *j && alike(*j, *k)) found = *j;
      fine.rep[*k - first] = found;
    }
  });
  return fine;
}

/// The vertex normal a run of summed fixed-point unit normals gives: their direction, or (0, 0, 1)
/// when they cancel.
Vec3 normalOfSum(const std::array<std::int64_t, 3>& sum) {
  const double x = static_cast<double>(sum[0]), y = static_cast<double>(sum[1]),
               z = static_cast<double>(sum[2]);
  const double l = std::sqrt(x * x + y * y + z * z);
  return l > 0 ? Vec3{static_cast<float>(x / l), static_cast<float>(y / l), static_cast<float>(z / l)}
               : Vec3{0, 0, 1};
}

}  // namespace

void smoothNormalsByPosition(Object& o, const MeshRange& range) {
  smoothNormalsByPosition(o, range, nullptr);
}

void smoothNormalsByPosition(Object& o, const MeshRange& range, VertexGroups* byPosition) {
  const std::size_t first = range.firstVertex, count = range.endVertex - range.firstVertex;
  if (count == 0) return;
  const auto& p = o.positions;
  VertexGroups groups = groupByPosition(p, first, count);
  // Each vertex brings the unit normal of the last triangle it is a corner of: a polygon's corner
  // counts once, however its polygon was cut into triangles (the readers give each corner a
  // vertex of its own).
  std::vector<std::uint32_t> lastFace(count, 0xFFFFFFFFu);
  for (std::size_t t = range.firstTriangle; t < range.endTriangle; ++t)
    for (const std::uint32_t v : o.triangles[t]) lastFace[v - first] = static_cast<std::uint32_t>(t);
  // Summed on each position's group as fixed-point integers, the same in any order: the groups are
  // numbered in the order of their first vertices, so that the sums are read and written in
  // about the order of the vertices.
  std::vector<std::uint32_t> group(count);
  const std::size_t groupCount = tbb::parallel_scan(
      tbb::blocked_range<std::size_t>(0, count, 1 << 14), std::size_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::size_t next, bool final) {
        for (std::size_t v = r.begin(); v != r.end(); ++v)
          if (groups.rep[v] == first + v) {
            if (final) group[v] = static_cast<std::uint32_t>(next);
            ++next;
          }
        return next;
      },
      std::plus<std::size_t>());
  std::vector<std::int64_t> sums(3 * groupCount, 0);
  parallelFor(tbb::blocked_range<std::size_t>(0, count, 1 << 13),
              [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t v = r.begin(); v != r.end(); ++v) {
                  const std::size_t g = group[groups.rep[v] - first];
                  if (groups.rep[v] != first + v) group[v] = static_cast<std::uint32_t>(g);
                  std::int64_t q[3];
                  if (lastFace[v] == 0xFFFFFFFFu || !fixedFaceNormal(p, o.triangles[lastFace[v]], q))
                    continue;
                  for (int j = 0; j < 3; ++j)
                    std::atomic_ref<std::int64_t>(sums[3 * g + j]).fetch_add(q[j], std::memory_order_relaxed);
                }
              });
  parallelFor(tbb::blocked_range<std::size_t>(0, count, 1 << 14),
              [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t v = r.begin(); v != r.end(); ++v) {
                  const std::int64_t* sum = &sums[3 * std::size_t{group[v]}];
                  o.normals[first + v] = normalOfSum({sum[0], sum[1], sum[2]});
                }
              });
  if (byPosition != nullptr) *byPosition = std::move(groups);
}

void planeNormals(Object& o, const MeshRange& range) {
  const std::size_t first = range.firstVertex, count = range.endVertex - range.firstVertex;
  if (count == 0) return;
  const auto& p = o.positions;
  std::vector<std::array<double, 3>> sum(count, {0, 0, 0});
  // A vertex's faces are the triangles of one polygon: few, and summed in triangle order.
  for (std::size_t t = range.firstTriangle; t < range.endTriangle; ++t) {
    const auto& tri = o.triangles[t];
    const Vec3 &p0 = p[tri[0]], &p1 = p[tri[1]], &p2 = p[tri[2]];
    const double ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
    const double bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
    const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    const double area = std::sqrt(cx * cx + cy * cy + cz * cz);
    const double edges = std::sqrt((ax * ax + ay * ay + az * az) * (bx * bx + by * by + bz * bz));
    // The sine of the corner's angle: below this the plane is rounding noise.
    if (!(area > 1e-6 * edges) || !std::isfinite(area)) continue;
    for (const std::uint32_t v : tri) {
      auto& a = sum[v - first];
      a = {a[0] + cx, a[1] + cy, a[2] + cz};
    }
  }
  parallelFor(tbb::blocked_range<std::size_t>(0, count, 1 << 14),
              [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t v = r.begin(); v != r.end(); ++v) {
                  const auto& [x, y, z] = sum[v];
                  const double length = std::sqrt(x * x + y * y + z * z);
                  if (length > 0 && std::isfinite(length))
                    o.normals[first + v] = {static_cast<float>(x / length), static_cast<float>(y / length),
                                            static_cast<float>(z / length)};
                }
              });
}

void joinIdenticalVertices(Object& o, std::vector<MeshRange>& ranges) {
  joinIdenticalVertices(o, ranges, {});
}

void joinIdenticalVertices(Object& o, std::vector<MeshRange>& ranges,
                           const std::vector<VertexGroups>& byPosition) {
  const std::size_t n = o.positions.size();
  std::vector<std::uint32_t> newIndex(n);
  std::vector<std::uint32_t> kept;  // old index of each vertex kept, in order
  kept.reserve(n);
  const auto alike = [&](std::uint32_t a, std::uint32_t b) {
    if (!same(o.positions[a], o.positions[b]) || !same(o.normals[a], o.normals[b])) return false;
    for (const auto& set : o.uvSets)
      if (!same(set[a], set[b])) return false;
    return o.colors.empty() || same(o.colors[a], o.colors[b]);
  };
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    MeshRange& range = ranges[r];
    const std::size_t first = range.firstVertex, count = range.endVertex - range.firstVertex;
    const bool grouped = r < byPosition.size() && !byPosition[r].empty();
    const std::vector<std::uint32_t> rep =
        grouped ? refineGroups(byPosition[r], alike).rep
                : groupAlike(
                      first, count,
                      [&](std::size_t v) {
                        std::uint64_t h = hashOf(hashOf(0, o.positions[v]), o.normals[v]);
                        for (const auto& set : o.uvSets) h = hashOf(h, set[v]);
                        if (!o.colors.empty()) h = hashOf(h, o.colors[v]);
                        return h;
                      },
                      alike)
                      .rep;
    const auto start = static_cast<std::uint32_t>(kept.size());
    for (std::size_t v = 0; v < count; ++v) {
      if (rep[v] != first + v) continue;
      newIndex[first + v] = static_cast<std::uint32_t>(kept.size());
      kept.push_back(static_cast<std::uint32_t>(first + v));
    }
    for (std::size_t v = 0; v < count; ++v) newIndex[first + v] = newIndex[rep[v]];
    range.firstVertex = start;
    range.endVertex = static_cast<std::uint32_t>(kept.size());
  }
  if (kept.size() == n) return;
  parallelFor(tbb::blocked_range<std::size_t>(0, o.triangles.size(), 1 << 14),
              [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t t = r.begin(); t != r.end(); ++t)
                  for (std::uint32_t& v : o.triangles[t]) v = newIndex[v];
              });
  auto compact = [&](std::vector<Vec3>& values) {
    if (values.empty()) return;
    std::vector<Vec3> out(kept.size());
    parallelFor(tbb::blocked_range<std::size_t>(0, kept.size(), 1 << 14),
                [&](const tbb::blocked_range<std::size_t>& r) {
                  for (std::size_t k = r.begin(); k != r.end(); ++k) out[k] = values[kept[k]];
                });
    values = std::move(out);
  };
  compact(o.positions);
  compact(o.normals);
  for (auto& set : o.uvSets) compact(set);
  compact(o.colors);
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

namespace {

/// The morph target offsets of vertex copies [n, n + source.size()): each its source's.
void copyMorphDeltas(Morph& morph, const std::vector<std::uint32_t>& source, std::size_t n) {
  const std::size_t added = source.size();
  for (auto* targets : {&morph.positionDeltas, &morph.normalDeltas})
    for (std::vector<Vec3>& deltas : *targets) {
      if (deltas.empty()) continue;
      deltas.resize(n + added);
      parallelFor(tbb::blocked_range<std::size_t>(0, added, 1 << 14),
                  [&](const tbb::blocked_range<std::size_t>& r) {
                    for (std::size_t k = r.begin(); k != r.end(); ++k) deltas[n + k] = deltas[source[k]];
                  });
    }
}

/// The skin weights of vertex copies [n, n + source.size()): each its source's.
void copySkinWeights(Skin& skin, const std::vector<std::uint32_t>& source, std::size_t n,
                     const std::string& where) {
  const std::size_t added = source.size();
  std::vector<std::uint32_t> influenceCount(added);
  const auto& first = skin.firstInfluence;
  parallelFor(tbb::blocked_range<std::size_t>(0, added, 1 << 14),
              [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t k = r.begin(); k != r.end(); ++k)
                  influenceCount[k] = first[source[k] + 1] - first[source[k]];
              });
  const std::vector<std::size_t> at = offsetsOf(influenceCount);
  const std::size_t old = skin.influences.size();
  if (old + at.back() > 0xFFFFFFFFu)
    throw SceneError(where + " has too many skin weights once its faces get their normals");
  skin.influences.resize(old + at.back());
  skin.firstInfluence.resize(n + added + 1);
  auto& firstOut = skin.firstInfluence;
  parallelFor(tbb::blocked_range<std::size_t>(0, added, 1 << 14),
              [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t k = r.begin(); k != r.end(); ++k) {
                  const std::uint32_t from = firstOut[source[k]];
                  firstOut[n + k] = static_cast<std::uint32_t>(old + at[k]);
                  std::copy_n(skin.influences.begin() + from, influenceCount[k],
                              skin.influences.begin() + old + at[k]);
                }
              });
  firstOut[n + added] = static_cast<std::uint32_t>(old + at.back());
}

}  // namespace

namespace {

constexpr std::size_t kNoClaim = ~std::size_t{0};

/// Which vertices lack a usable normal, and the triangles that give them one: each such vertex is
/// claimed by the first triangle of area around it, which gives it its own normal; a later
/// triangle facing the same way shares it, one facing elsewhere gets a copy.
struct FaceClaims {
  std::vector<char> bad;           ///< per vertex: its normal is not usable
  std::vector<Vec3> face;          ///< per triangle with such a corner: its unit normal
  std::vector<std::size_t> claim;  ///< per vertex: the triangle that claimed it, kNoClaim for none

  /// Whether triangle t's corner v gets a copy of the vertex.
  bool copied(std::size_t t, std::uint32_t v) const {
    return bad[v] && usable(face[t]) && claim[v] != t && !sameDirection(face[t], face[claim[v]]);
  }
};

/// Marks the vertices whose normal is not usable; false when there is none.
bool markUnusable(const Object& o, FaceClaims& c) {
  const std::size_t n = o.positions.size();
  c.bad.assign(n, 0);
  return parallelReduce(
      tbb::blocked_range<std::size_t>(0, n, 1 << 14), false,
      [&](const tbb::blocked_range<std::size_t>& r, bool found) {
        for (std::size_t v = r.begin(); v != r.end(); ++v)
          if (!usable(o.normals[v])) {
            c.bad[v] = 1;
            found = true;
          }
        return found;
      },
      [](bool a, bool b) { return a || b; });
}

void claimVertices(const Object& o, FaceClaims& c) {
  const std::size_t count = o.triangles.size();
  c.face.assign(count, Vec3{});
  c.claim.assign(o.positions.size(), kNoClaim);
  parallelFor(tbb::blocked_range<std::size_t>(0, count, 1 << 13),
              [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t t = r.begin(); t != r.end(); ++t) {
                  const auto& tri = o.triangles[t];
                  if (!c.bad[tri[0]] && !c.bad[tri[1]] && !c.bad[tri[2]]) continue;
                  c.face[t] = faceNormal(o.positions[tri[0]], o.positions[tri[1]], o.positions[tri[2]]);
                  if (!usable(c.face[t])) continue;  // no area: never hit, gives no direction
                  for (const std::uint32_t v : tri) {
                    if (!c.bad[v]) continue;
                    std::atomic_ref<std::size_t> claim(c.claim[v]);
                    std::size_t seen = claim.load(std::memory_order_relaxed);
                    while (t < seen && !claim.compare_exchange_weak(seen, t, std::memory_order_relaxed)) {
                    }
                  }
                }
              });
}

/// Per triangle, where its copies start among the copies (in triangle order), and their number last.
std::vector<std::size_t> firstCopies(const Object& o, const FaceClaims& c) {
  std::vector<std::uint32_t> copies(o.triangles.size(), 0);
  parallelFor(tbb::blocked_range<std::size_t>(0, o.triangles.size(), 1 << 13),
              [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t t = r.begin(); t != r.end(); ++t)
                  for (const std::uint32_t v : o.triangles[t]) copies[t] += c.copied(t, v) ? 1 : 0;
              });
  return offsetsOf(copies);
}

/// Gives the claimed vertices their faces' normals and makes the copies, the vertices' from `n`
/// on; returns the vertex each copy was made from.
std::vector<std::uint32_t> giveFaceNormals(Object& o, const FaceClaims& c,
                                           const std::vector<std::size_t>& firstCopy, std::size_t n) {
  const std::size_t added = firstCopy.back();
  std::vector<std::uint32_t> source(added);
  o.positions.resize(n + added);
  o.normals.resize(n + added);
  for (auto& set : o.uvSets) set.resize(n + added);
  if (!o.colors.empty()) o.colors.resize(n + added);
  parallelFor(tbb::blocked_range<std::size_t>(0, o.triangles.size(), 1 << 13),
              [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t t = r.begin(); t != r.end(); ++t) {
                  std::size_t next = n + firstCopy[t];
                  for (std::uint32_t& v : o.triangles[t]) {
                    if (!c.bad[v] || !usable(c.face[t])) continue;
                    if (c.claim[v] == t) {
                      o.normals[v] = c.face[t];
                    } else if (c.copied(t, v)) {
                      const std::size_t w = next++;
                      source[w - n] = v;
                      o.positions[w] = o.positions[v];
                      o.normals[w] = c.face[t];
                      for (auto& set : o.uvSets) set[w] = set[v];
                      if (!o.colors.empty()) o.colors[w] = o.colors[v];
                      v = static_cast<std::uint32_t>(w);
                    }
                  }
                }
              });
  parallelFor(tbb::blocked_range<std::size_t>(0, n, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t v = r.begin(); v != r.end(); ++v)
      if (c.bad[v] && c.claim[v] == kNoClaim) o.normals[v] = Vec3{0, 0, 1};  // on no triangle of area
  });
  return source;
}

}  // namespace

// Linear: a sweep over the vertices, three over the triangles and one over the copies, each on all
// cores; the copies are numbered in triangle order, so the result is the same in any schedule.
void flatNormals(Object& o, const std::string& where, Skin* skin, Morph* morph) {
  const std::size_t n = o.positions.size();
  FaceClaims claims;
  if (!markUnusable(o, claims)) return;  // every normal is the file's own: nothing changes
  claimVertices(o, claims);
  const std::vector<std::size_t> firstCopy = firstCopies(o, claims);
  if (n + firstCopy.back() > 0xFFFFFFFEu)
    throw SceneError(where + " has too many vertices once its faces get their normals");
  const std::vector<std::uint32_t> source = giveFaceNormals(o, claims, firstCopy, n);
  if (source.empty()) return;
  if (morph != nullptr) copyMorphDeltas(*morph, source, n);
  if (skin != nullptr && !skin->empty()) copySkinWeights(*skin, source, n, where);
}

}  // namespace quorvane::scene
