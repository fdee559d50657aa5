/*
 * Works out a geometry's centroid in one of three ways: a point gives back its own position, a
 * collection is refused, and any other kind goes to GEOS. GEOS computes the centroid, and
 * point_position reads back that point's coordinates. wkt_centroid parses the text on a context of
 * its own and hands the parsed geometry to geometry_centroid.
 */
#include "graph/spatial/centroid.h"

namespace mavel::spatial {

namespace {

util::Result<LatLon> point_position(GeosContext& ctx, const GEOSGeometry* point) {
  double x = 0;
  double y = 0;
  if (GEOSGeomGetX_r(ctx.handle(), point, &x) != 1 ||
      GEOSGeomGetY_r(ctx.handle(), point, &y) != 1) {
    return util::value_error(kNoCentroid);
  }
  // GEOS x is longitude and y is latitude, so the two are swapped into LatLon's latitude-first
  // order.
  return LatLon{y, x};
}

}  // namespace

util::Result<LatLon> geometry_centroid(GeosContext& ctx, const Geometry& geometry) {
  switch (geometry.kind) {
    case GeometryKind::Point:
      return point_position(ctx, geometry.get());
    case GeometryKind::GeometryCollection:
      return util::value_error(kNoCentroid);
    default:
      break;
  }
  // Multipoints, lines and polygons: GEOS weighs by count, length or area.
  if (GEOSisEmpty_r(ctx.handle(), geometry.get()) != 0) return util::value_error(kNoCentroid);
  GeosGeometry centroid = ctx.own(GEOSGetCentroid_r(ctx.handle(), geometry.get()));
  // A null result from GEOS and an empty centroid point both count as no centroid.
  if (centroid == nullptr || GEOSisEmpty_r(ctx.handle(), centroid.get()) != 0) {
    return util::value_error(kNoCentroid);
  }
  return point_position(ctx, centroid.get());
}

util::Result<LatLon> wkt_centroid(std::string_view text) {
  GeosContext ctx;
  MG_ASSIGN_OR_RETURN(Geometry geometry, parse_wkt(ctx, text));
  return geometry_centroid(ctx, geometry);
}

}  // namespace mavel::spatial
