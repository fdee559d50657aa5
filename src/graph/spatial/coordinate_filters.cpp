/*
 * Offers three filters and two measures over node coordinates. The filters share
 * filter_by_position, which walks the nodes handed over by for_each_listed_node and reads both
 * coordinates with one CoordinateReader. It keeps a node when its predicate accepts. get_bounds
 * and calculate_centroid make the same walk themselves, folding each readable pair into a box or
 * into running sums.
 */
#include "graph/spatial/coordinate_filters.h"

#include <cmath>
#include <limits>

#include "graph/spatial/coordinates.h"
#include "graph/spatial/node_set.h"

namespace mavel::spatial {

namespace {

// Runs `keep(lat, lon)` on every listed node with coordinates and collects
// the nodes it accepts.
template <typename Keep>
std::vector<uint32_t> filter_by_position(const schema::DirGraph& graph,
                                         const schema::CurrentSelection& selection,
                                         std::string_view lat_field, std::string_view lon_field,
                                         Keep keep) {
  // One reader serves the whole walk rather than being rebuilt for each node.
  const CoordinateReader reader(lat_field, lon_field);
  std::vector<uint32_t> kept;
  for_each_listed_node(graph, selection, [&](uint32_t node) {
    double lat = 0;
    double lon = 0;
    // keep runs only after a successful read, so nodes without coordinates never reach the
    // predicate.
    if (reader.read(graph, node, &lat, &lon) && keep(lat, lon)) kept.push_back(node);
  });
  return kept;
}

// min/max that ignore a NaN operand: a NaN never replaces a number and a
// number replaces a NaN.
double nan_min(double a, double b) { return std::fmin(a, b); }
double nan_max(double a, double b) { return std::fmax(a, b); }

}  // namespace

std::vector<uint32_t> within_bounds(const schema::DirGraph& graph,
                                    const schema::CurrentSelection& selection,
                                    std::string_view lat_field, std::string_view lon_field,
                                    double min_lat, double max_lat, double min_lon,
                                    double max_lon) {
  return filter_by_position(graph, selection, lat_field, lon_field, [&](double lat, double lon) {
    // Any comparison with a NaN is false. An inverted box such as min_lon 10 and max_lon 0 keeps
    // nothing, since no lon satisfies both tests.
    return min_lat <= lat && lat <= max_lat && min_lon <= lon && lon <= max_lon;
  });
}

std::vector<uint32_t> near_point(const schema::DirGraph& graph,
                                 const schema::CurrentSelection& selection,
                                 std::string_view lat_field, std::string_view lon_field,
                                 double center_lat, double center_lon, double max_distance) {
  return filter_by_position(graph, selection, lat_field, lon_field, [&](double lat, double lon) {
    const double d_lat = lat - center_lat;
    const double d_lon = lon - center_lon;
    // Distance is in raw degrees: (10, 5) lies 5 from a centre at (5, 5) and passes when
    // max_distance is 5.
    return std::sqrt(d_lat * d_lat + d_lon * d_lon) <= max_distance;
  });
}

std::vector<uint32_t> near_point_km(const schema::DirGraph& graph,
                                    const schema::CurrentSelection& selection,
                                    std::string_view lat_field, std::string_view lon_field,
                                    double center_lat, double center_lon, double max_distance_km) {
  // The centre is set up once outside the lambda and reused for every node.
  const HaversineCentre centre(center_lat, center_lon);
  return filter_by_position(graph, selection, lat_field, lon_field, [&](double lat, double lon) {
    return centre.distance_km(lat, lon) <= max_distance_km;
  });
}

std::optional<Bounds> get_bounds(const schema::DirGraph& graph,
                                 const schema::CurrentSelection& selection,
                                 std::string_view lat_field, std::string_view lon_field) {
  constexpr double kMax = std::numeric_limits<double>::max();
  // Minimums start at the largest double and maximums at its negative, so the first readable node
  // replaces all four. A single node at (2, -3) gives min_lat = max_lat = 2.
  Bounds b{kMax, -kMax, kMax, -kMax};
  bool seen = false;
  const CoordinateReader reader(lat_field, lon_field);
  for_each_listed_node(graph, selection, [&](uint32_t node) {
    double lat = 0;
    double lon = 0;
    // Nodes without coordinates leave seen false, but a node with NaN coordinates sets it.
    if (!reader.read(graph, node, &lat, &lon)) return;
    seen = true;
    // fmin(kMax, NaN) stays kMax, so a leading NaN node does not stick and a later real coordinate
    // still replaces the starting value.
    b.min_lat = nan_min(b.min_lat, lat);
    b.max_lat = nan_max(b.max_lat, lat);
    b.min_lon = nan_min(b.min_lon, lon);
    b.max_lon = nan_max(b.max_lon, lon);
  });
  // nullopt only when no node could be read, even if nodes were listed.
  if (!seen) return std::nullopt;
  return b;
}

std::optional<MeanPosition> calculate_centroid(const schema::DirGraph& graph,
                                               const schema::CurrentSelection& selection,
                                               std::string_view lat_field,
                                               std::string_view lon_field) {
  double lat_sum = 0;
  double lon_sum = 0;
  uint64_t count = 0;
  const CoordinateReader reader(lat_field, lon_field);
  for_each_listed_node(graph, selection, [&](uint32_t node) {
    double lat = 0;
    double lon = 0;
    if (!reader.read(graph, node, &lat, &lon)) return;
    // A single NaN coordinate makes that sum, and so the mean, NaN.
    lat_sum += lat;
    lon_sum += lon;
    ++count;
  });
  if (count == 0) return std::nullopt;
  const double n = static_cast<double>(count);
  // Latitudes 1, 3 and 3 give a mean of 7/3.
  return MeanPosition{lat_sum / n, lon_sum / n};
}

}  // namespace mavel::spatial
