#pragma once
// Filters and measures over the latitude/longitude properties of the nodes
// of a selection's last level.
//
// Filters return the passing node indices in node-list order (repetitions
// kept); measures return nothing when no listed node has coordinates. Nodes
// without coordinates are skipped silently. Every comparison is inclusive
// and fails on a NaN, so a NaN coordinate, bound or distance keeps a node
// out; boxes do not wrap around the 180th meridian.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/schema/schema.h"

namespace mavel::spatial {

// Nodes with min_lat <= lat <= max_lat and min_lon <= lon <= max_lon.
std::vector<uint32_t> within_bounds(const schema::DirGraph& graph,
                                    const schema::CurrentSelection& selection,
                                    std::string_view lat_field, std::string_view lon_field,
                                    double min_lat, double max_lat, double min_lon, double max_lon);

// Nodes whose plain Euclidean distance in degrees from the centre is at most
// max_distance.
std::vector<uint32_t> near_point(const schema::DirGraph& graph,
                                 const schema::CurrentSelection& selection,
                                 std::string_view lat_field, std::string_view lon_field,
                                 double center_lat, double center_lon, double max_distance);

// Nodes whose haversine distance from the centre is at most max_distance_km.
std::vector<uint32_t> near_point_km(const schema::DirGraph& graph,
                                    const schema::CurrentSelection& selection,
                                    std::string_view lat_field, std::string_view lon_field,
                                    double center_lat, double center_lon, double max_distance_km);

struct Bounds {
  double min_lat;
  double max_lat;
  double min_lon;
  double max_lon;
};

// The smallest box around the listed nodes with coordinates. NaN
// coordinates never replace a bound, so a box over NaNs alone keeps the
// starting values (+-1.7976931348623157e308).
std::optional<Bounds> get_bounds(const schema::DirGraph& graph,
                                 const schema::CurrentSelection& selection,
                                 std::string_view lat_field, std::string_view lon_field);

// The mean latitude and longitude of the listed nodes with coordinates (a
// node listed twice counts twice).
struct MeanPosition {
  double latitude;
  double longitude;
};
std::optional<MeanPosition> calculate_centroid(const schema::DirGraph& graph,
                                               const schema::CurrentSelection& selection,
                                               std::string_view lat_field,
                                               std::string_view lon_field);

}  // namespace mavel::spatial
