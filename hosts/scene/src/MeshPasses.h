// The mesh passes' grouping of vertices, for the passes that can share one: smooth normals group
// a run's vertices by position, and the joining of vertices alike in everything refines those
// groups instead of grouping the vertices again.
#pragma once

#include "SceneImpl.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane::scene {

/// The vertices of [first, first + count) in groups of vertices alike in some attributes.
struct VertexGroups {
  std::size_t first = 0;
  /// Per vertex of the run: the first vertex of its group in index order (an object index).
  std::vector<std::uint32_t> rep;
  /// The run's vertices (object indices) with each group's together, each in index order.
  std::vector<std::uint32_t> order;
  /// Where each block of whole groups starts in `order`, and one past the last; blocks are worked
  /// on in parallel.
  std::vector<std::size_t> blockStart;
  bool empty() const { return rep.empty(); }
};

/// smoothNormalsByPosition that also hands back its groups of the range's vertices by position,
/// for joinIdenticalVertices.
void smoothNormalsByPosition(Object& object, const MeshRange& range, VertexGroups* byPosition);

/// joinIdenticalVertices with, per range, its vertices' groups by position from
/// smoothNormalsByPosition (an empty entry, or none, for a range without them): vertices alike in
/// everything have one position, so those groups are refined rather than the vertices grouped
/// anew. The same result as without them.
void joinIdenticalVertices(Object& object, std::vector<MeshRange>& ranges,
                           const std::vector<VertexGroups>& byPosition);

}  // namespace quorvane::scene
