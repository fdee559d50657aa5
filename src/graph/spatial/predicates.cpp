/*
 * Answers the spatial filters' geometry questions through GEOS. Every call uses the same
 * GeosContext handle, and new GEOS objects are wrapped with ctx.own. PreparedPolygon prepares one
 * polygon per ring, and contains asks for strict shell containment, then rejects any hole the
 * point touches. contains_point builds a fresh PreparedPolygon on each call, while IntersectsQuery
 * prepares its query once and matches by node kind, then query kind.
 */
#include "graph/spatial/predicates.h"

#include <utility>

namespace mavel::spatial {

namespace {

// A GEOS exception (answer 2) also counts as empty, so a geometry GEOS cannot inspect is treated
// as having no coordinates.
bool is_empty(GeosContext& ctx, const GEOSGeometry* g) {
  return GEOSisEmpty_r(ctx.handle(), g) != 0;
}

// GEOS predicates answer 1 (true), 0 (false) or 2 (an exception, e.g. on a
// geometry too broken to evaluate); a failure keeps the node out.
bool yes(char answer) { return answer == 1; }

// True only when both getters succeed; on false the callers treat the point as matching nothing.
bool point_xy(GeosContext& ctx, const GEOSGeometry* point, double* x, double* y) {
  return GEOSGeomGetX_r(ctx.handle(), point, x) == 1 && GEOSGeomGetY_r(ctx.handle(), point, y) == 1;
}

}  // namespace

// Returns nothing when cloning, building the polygon or preparing it fails. The clone is needed
// because the new polygon takes the ring it is built from, and Ring declares `prepared` after
// `owned`, so the prepared form is destroyed before the geometry it reads.
std::optional<PreparedPolygon::Ring> PreparedPolygon::ring_polygon(GeosContext& ctx,
                                                                   const GEOSGeometry* ring) {
  GEOSContextHandle_t h = ctx.handle();
  GEOSGeometry* copy = GEOSGeom_clone_r(h, ring);
  if (copy == nullptr) return std::nullopt;
  // The new polygon owns the copied ring.
  Ring out{ctx.own(GEOSGeom_createPolygon_r(h, copy, nullptr, 0)), GeosPrepared()};
  if (out.owned == nullptr) return std::nullopt;
  out.prepared = ctx.own(GEOSPrepare_r(h, out.owned.get()));
  if (out.prepared == nullptr) return std::nullopt;
  return out;
}

// Every early return leaves shell_ empty, which makes contains answer false for any point.
PreparedPolygon::PreparedPolygon(GeosContext& ctx, const GEOSGeometry* polygon) {
  GEOSContextHandle_t h = ctx.handle();
  if (is_empty(ctx, polygon)) return;
  const int holes = GEOSGetNumInteriorRings_r(h, polygon);
  // A count of -1 from a GEOS exception also takes this path.
  if (holes <= 0) {
    // Without holes the polygon is its exterior ring: prepare it in place.
    GeosPrepared prepared = ctx.own(GEOSPrepare_r(h, polygon));
    if (prepared != nullptr) shell_ = Ring{GeosGeometry(), std::move(prepared)};
    return;
  }
  const GEOSGeometry* shell = GEOSGetExteriorRing_r(h, polygon);
  if (shell == nullptr || is_empty(ctx, shell)) return;
  shell_ = ring_polygon(ctx, shell);
  if (!shell_) return;
  holes_.reserve(static_cast<size_t>(holes));
  for (int i = 0; i < holes; ++i) {
    const GEOSGeometry* ring = GEOSGetInteriorRingN_r(h, polygon, i);
    if (ring == nullptr) continue;
    std::optional<Ring> hole = ring_polygon(ctx, ring);
    if (!hole) {
      // A hole we cannot test could hide the point: contain nothing.
      shell_.reset();
      holes_.clear();
      return;
    }
    holes_.push_back(std::move(*hole));
  }
}

// With kHoled, (5,5) is strictly inside the shell and meets no hole, so the answer is true; (3,3)
// is inside the shell but intersects the hole 2..4, so the answer is false.
bool PreparedPolygon::contains(GeosContext& ctx, double x, double y) const {
  if (!shell_) return false;
  GeosGeometry point = ctx.make_point(x, y);
  if (point == nullptr) return false;
  GEOSContextHandle_t h = ctx.handle();
  // Contains excludes the ring itself: the point must be strictly inside.
  if (!yes(GEOSPreparedContains_r(h, shell_->prepared.get(), point.get()))) return false;
  for (const Ring& hole : holes_) {
    // Inside a hole or on its ring: not contained.
    if (GEOSPreparedIntersects_r(h, hole.prepared.get(), point.get()) != 0) return false;
  }
  return true;
}

// Other kinds, a GeometryCollection holding a polygon among them, answer false. A failed member
// count of -1 runs the loop zero times.
bool contains_point(GeosContext& ctx, const Geometry& geometry, double x, double y) {
  if (geometry.kind == GeometryKind::Polygon) {
    return PreparedPolygon(ctx, geometry.get()).contains(ctx, x, y);
  }
  if (geometry.kind != GeometryKind::MultiPolygon) return false;
  GEOSContextHandle_t h = ctx.handle();
  const int n = GEOSGetNumGeometries_r(h, geometry.get());
  for (int i = 0; i < n; ++i) {
    const GEOSGeometry* polygon = GEOSGetGeometryN_r(h, geometry.get(), i);
    if (polygon != nullptr && PreparedPolygon(ctx, polygon).contains(ctx, x, y)) return true;
  }
  return false;
}

// can_match_ stays false for multi-kinds, collections, empty queries, unreadable points and a
// failed preparation.
IntersectsQuery::IntersectsQuery(GeosContext& ctx, Geometry query) : query_(std::move(query)) {
  GEOSContextHandle_t h = ctx.handle();
  switch (query_.kind) {
    case GeometryKind::Point:
      can_match_ = point_xy(ctx, query_.get(), &x_, &y_);
      break;
    case GeometryKind::LineString:
    case GeometryKind::Polygon:
      // A geometry without coordinates shares no point with anything.
      if (is_empty(ctx, query_.get())) break;
      prepared_ = ctx.own(GEOSPrepare_r(h, query_.get()));
      can_match_ = prepared_ != nullptr;
      if (query_.kind == GeometryKind::Polygon) rings_.emplace(ctx, query_.get());
      break;
    default:
      break;
  }
}

// Point nodes compare exactly against a Point query, so 1 against 1.0000001 misses. Against a
// Polygon query they use strict ring containment, so a boundary point misses. LineString and
// Polygon nodes use GEOS intersects, where touching counts.
bool IntersectsQuery::matches(GeosContext& ctx, const Geometry& node) const {
  if (!can_match_) return false;
  GEOSContextHandle_t h = ctx.handle();
  switch (node.kind) {
    case GeometryKind::Point: {
      double x = 0;
      double y = 0;
      if (!point_xy(ctx, node.get(), &x, &y)) return false;
      if (query_.kind == GeometryKind::Point) return x == x_ && y == y_;
      if (query_.kind == GeometryKind::Polygon) return rings_->contains(ctx, x, y);
      return false;
    }
    case GeometryKind::LineString:
      if (query_.kind == GeometryKind::Point) return false;
      return yes(GEOSPreparedIntersects_r(h, prepared_.get(), node.get()));
    case GeometryKind::Polygon:
      // The roles are reversed here: the node polygon is prepared on every call and must strictly
      // hold the query point.
      if (query_.kind == GeometryKind::Point) return contains_point(ctx, node, x_, y_);
      return yes(GEOSPreparedIntersects_r(h, prepared_.get(), node.get()));
    default:
      return false;
  }
}

}  // namespace mavel::spatial
