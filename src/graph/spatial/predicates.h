#pragma once
// The geometry tests of the spatial filters: point containment and the
// intersects table by geometry kind.
//
// GEOS answers the planar questions (where a point lies against a ring,
// whether two geometries share a point); the kinds decide which question is
// asked at all. A point against a line string, and any multi-geometry or
// collection on either side, never match, whatever GEOS would say.
//
// Point containment is decided ring by ring: inside the exterior ring and
// outside every hole, a point on any ring not counting. GEOS's own polygon
// predicates count ring crossings over the whole polygon, which differs
// from this on polygons whose holes overlap or leave the shell.

#include <optional>
#include <vector>

#include "graph/spatial/geos_context.h"
#include "graph/spatial/wkt.h"

namespace mavel::spatial {

// One polygon prepared for repeated containment tests: a prepared polygon
// per ring. Holds pointers into nothing but its own geometries.
class PreparedPolygon {
 public:
  // Prepares `polygon` (a GEOS polygon made on `ctx`); an empty polygon
  // contains nothing.
  PreparedPolygon(GeosContext& ctx, const GEOSGeometry* polygon);

  // True when (x, y) is inside the exterior ring and outside every hole.
  bool contains(GeosContext& ctx, double x, double y) const;

 private:
  // A ring taken as a polygon of its own. `owned` is empty when the ring is
  // the shell of a polygon without holes: that polygon is prepared in place
  // and must outlive this object.
  struct Ring {
    GeosGeometry owned;
    GeosPrepared prepared;
  };
  static std::optional<Ring> ring_polygon(GeosContext& ctx, const GEOSGeometry* ring);

  std::optional<Ring> shell_;
  std::vector<Ring> holes_;
};

// Point containment of a Polygon or MultiPolygon (any polygon of it);
// false for every other kind.
bool contains_point(GeosContext& ctx, const Geometry& geometry, double x, double y);

// A query geometry of the intersects filter, read and prepared once per call.
class IntersectsQuery {
 public:
  IntersectsQuery(GeosContext& ctx, Geometry query);

  // False when no node geometry can match (a kind outside the table, or a
  // query without coordinates), so the caller may skip the nodes.
  bool can_match() const { return can_match_; }

  // The intersects table: node geometry against this query.
  bool matches(GeosContext& ctx, const Geometry& node) const;

 private:
  Geometry query_;
  bool can_match_ = false;
  double x_ = 0;  // a Point query's coordinates
  double y_ = 0;
  GeosPrepared prepared_;                 // LineString and Polygon queries
  std::optional<PreparedPolygon> rings_;  // Polygon queries, for node points
};

}  // namespace mavel::spatial
