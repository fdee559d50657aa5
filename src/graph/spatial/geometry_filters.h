#pragma once
// Filters over WKT geometries stored as text properties of the nodes of a
// selection's last level (x = longitude, y = latitude).
//
// Each call makes one GEOS context and reads each listed node's text at
// most once (a node listed twice reuses its first answer); nothing parsed
// outlives the call, so an update of a node's geometry is seen by the next
// call. A node whose property is missing, not a String or not readable WKT
// is skipped silently.

#include <cstdint>
#include <string_view>
#include <vector>

#include "graph/schema/schema.h"
#include "util/result.h"

namespace mavel::spatial {

inline constexpr const char* kDefaultGeometryField = "geometry";

// Nodes whose Polygon or MultiPolygon contains the point (lon, lat): inside
// an exterior ring and outside its holes, rings themselves excluded.
std::vector<uint32_t> contains_point(const schema::DirGraph& graph,
                                     const schema::CurrentSelection& selection,
                                     std::string_view geometry_field, double lat, double lon);

// Nodes whose geometry passes the intersects table against the query. The
// query is read before any node; its "Invalid WKT: {}" error is the result.
util::Result<std::vector<uint32_t>> intersects_geometry(const schema::DirGraph& graph,
                                                        const schema::CurrentSelection& selection,
                                                        std::string_view geometry_field,
                                                        std::string_view query_wkt);

// Nodes whose geometry's centroid lies within max_distance_km (haversine) of
// the centre; nodes without a centroid are skipped.
std::vector<uint32_t> near_point_km_from_geometry(const schema::DirGraph& graph,
                                                  const schema::CurrentSelection& selection,
                                                  std::string_view geometry_field,
                                                  double center_lat, double center_lon,
                                                  double max_distance_km);

}  // namespace mavel::spatial
