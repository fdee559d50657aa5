#pragma once
// Centroids of WKT geometries, as latitude (y) and longitude (x).
//
// A point is its own centroid, a multipoint the mean of its points, lines
// and polygons the length- and area-weighted centroids GEOS computes
// (including its answers for lines of zero length and polygons of zero
// area). A geometry collection has no centroid, and neither has a geometry
// without coordinates.

#include <string_view>

#include "graph/spatial/geos_context.h"
#include "graph/spatial/wkt.h"
#include "util/result.h"

namespace mavel::spatial {

inline constexpr const char* kNoCentroid = "Could not calculate centroid for geometry";

// A position in degrees.
struct LatLon {
  double latitude = 0;
  double longitude = 0;
};

// The centroid of a geometry read on `ctx`, or the error kNoCentroid.
util::Result<LatLon> geometry_centroid(GeosContext& ctx, const Geometry& geometry);

// Reads `text` as WKT on a context of its own and returns its centroid.
// Errors: "Invalid WKT: {}" or kNoCentroid.
util::Result<LatLon> wkt_centroid(std::string_view text);

}  // namespace mavel::spatial
