/*
 * Implements the spatial calls of the graph. Filters read the coordinate or geometry property
 * names, falling back to the spatial defaults, and run a spatial function over the caller's store
 * and current selection to get node indices. filtered_copy then turns those indices into a clone
 * whose selection holds only them under a named step. get_bounds and get_centroid return a dict,
 * or None when the spatial function yields no value. wkt_centroid reads only its text argument.
 */
#include "graph/mod/spatial/methods_spatial.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "graph/mod/binder.h"
#include "graph/spatial/centroid.h"
#include "graph/spatial/coordinate_filters.h"
#include "graph/spatial/coordinates.h"
#include "graph/spatial/geometry_filters.h"
#include "graph/spatial/node_set.h"

namespace mavel::mod {
namespace {

// The latitude and longitude property names of a call (None: the defaults).
struct CoordinateFields {
  std::string lat;
  std::string lon;
};

// Each name falls back to its own default independently, so one custom field can be passed with
// the other left at its default.
CoordinateFields read_fields(PyObject* lat_arg, PyObject* lon_arg) {
  return CoordinateFields{
      to_opt_str(lat_arg, "lat_field").value_or(spatial::kDefaultLatitudeField),
      to_opt_str(lon_arg, "lon_field").value_or(spatial::kDefaultLongitudeField)};
}

// Shared by the WKT calls; None gives spatial::kDefaultGeometryField.
std::string read_geometry_field(PyObject* arg) {
  return to_opt_str(arg, "geometry_field").value_or(spatial::kDefaultGeometryField);
}

// A copy of the object whose selection holds `nodes` alone, under one plan
// step named `operation`.
PyObject* filtered_copy(KnowledgeGraphObject* self, const char* operation,
                        std::vector<uint32_t> nodes) {
  KnowledgeGraph copy = self->kg.clone();
  copy.clear_selection();
  spatial::set_filter_result(copy.selection_mut(), operation, std::move(nodes));
  return wrap(std::move(copy));
}

}  // namespace

// The nodes are computed from the caller's selection as an argument to filtered_copy, before the
// clone is made. Note the reordering: within_bounds takes the field names first, then min_lat,
// max_lat, min_lon and max_lon.
PyObject* py_within_bounds(KnowledgeGraphObject* self, PyObject* const* args) {
  const double min_lat = to_f64(args[0], "min_lat");
  const double max_lat = to_f64(args[1], "max_lat");
  const double min_lon = to_f64(args[2], "min_lon");
  const double max_lon = to_f64(args[3], "max_lon");
  const CoordinateFields fields = read_fields(args[4], args[5]);
  const KnowledgeGraph& kg = self->kg;
  return filtered_copy(self, "WITHIN_BOUNDS",
                       spatial::within_bounds(kg.store(), kg.current_selection(), fields.lat,
                                              fields.lon, min_lat, max_lat, min_lon, max_lon));
}

// max_distance is passed to spatial::near_point as given, with no unit conversion here;
// near_point_km takes kilometres instead.
PyObject* py_near_point(KnowledgeGraphObject* self, PyObject* const* args) {
  const double center_lat = to_f64(args[0], "center_lat");
  const double center_lon = to_f64(args[1], "center_lon");
  const double max_distance = to_f64(args[2], "max_distance");
  const CoordinateFields fields = read_fields(args[3], args[4]);
  const KnowledgeGraph& kg = self->kg;
  return filtered_copy(self, "NEAR_POINT",
                       spatial::near_point(kg.store(), kg.current_selection(), fields.lat,
                                           fields.lon, center_lat, center_lon, max_distance));
}

PyObject* py_near_point_km(KnowledgeGraphObject* self, PyObject* const* args) {
  const double center_lat = to_f64(args[0], "center_lat");
  const double center_lon = to_f64(args[1], "center_lon");
  const double max_km = to_f64(args[2], "max_distance_km");
  const CoordinateFields fields = read_fields(args[3], args[4]);
  const KnowledgeGraph& kg = self->kg;
  return filtered_copy(self, "NEAR_POINT_KM",
                       spatial::near_point_km(kg.store(), kg.current_selection(), fields.lat,
                                              fields.lon, center_lat, center_lon, max_km));
}

// Returns None when spatial::get_bounds yields no bounds. Otherwise it returns a dict with the
// four edges as floats.
PyObject* py_get_bounds(KnowledgeGraphObject* self, PyObject* const* args) {
  const CoordinateFields fields = read_fields(args[0], args[1]);
  const KnowledgeGraph& kg = self->kg;
  std::optional<spatial::Bounds> b =
      spatial::get_bounds(kg.store(), kg.current_selection(), fields.lat, fields.lon);
  if (!b) return none();
  nb::dict out = py_out::new_dict();
  out["min_lat"] = nb::float_(b->min_lat);
  out["max_lat"] = nb::float_(b->max_lat);
  out["min_lon"] = nb::float_(b->min_lon);
  out["max_lon"] = nb::float_(b->max_lon);
  return release(std::move(out));
}

// Like get_bounds, None when calculate_centroid yields nothing; the dict holds latitude and
// longitude.
PyObject* py_get_centroid(KnowledgeGraphObject* self, PyObject* const* args) {
  const CoordinateFields fields = read_fields(args[0], args[1]);
  const KnowledgeGraph& kg = self->kg;
  std::optional<spatial::MeanPosition> c =
      spatial::calculate_centroid(kg.store(), kg.current_selection(), fields.lat, fields.lon);
  if (!c) return none();
  nb::dict out = py_out::new_dict();
  out["latitude"] = nb::float_(c->latitude);
  out["longitude"] = nb::float_(c->longitude);
  return release(std::move(out));
}

// self is unused. A failed parse goes to raise_engine_error with a "Failed to calculate centroid:
// " prefix ahead of the engine's message.
PyObject* py_wkt_centroid(KnowledgeGraphObject*, PyObject* const* args) {
  const std::string text = to_str(args[0], "wkt_string");
  util::Result<spatial::LatLon> c = spatial::wkt_centroid(text);
  if (!c.ok()) raise_engine_error(c.error(), "Failed to calculate centroid: ");
  nb::dict out = py_out::new_dict();
  out["latitude"] = nb::float_(c->latitude);
  out["longitude"] = nb::float_(c->longitude);
  return release(std::move(out));
}

// Takes lat before lon, the same order contains_point receives them in, and tests against the
// geometry property rather than coordinate fields.
PyObject* py_contains_point(KnowledgeGraphObject* self, PyObject* const* args) {
  const double lat = to_f64(args[0], "lat");
  const double lon = to_f64(args[1], "lon");
  const std::string field = read_geometry_field(args[2]);
  const KnowledgeGraph& kg = self->kg;
  return filtered_copy(
      self, "CONTAINS_POINT",
      spatial::contains_point(kg.store(), kg.current_selection(), field, lat, lon));
}

PyObject* py_intersects_geometry(KnowledgeGraphObject* self, PyObject* const* args) {
  const std::string query = to_str(args[0], "query_wkt");
  const std::string field = read_geometry_field(args[1]);
  const KnowledgeGraph& kg = self->kg;
  // An unreadable query raises before anything is copied.
  std::vector<uint32_t> kept =
      unwrap(spatial::intersects_geometry(kg.store(), kg.current_selection(), field, query));
  return filtered_copy(self, "INTERSECTS_GEOMETRY", std::move(kept));
}

// Uses the geometry property, not lat/lon fields, and records its own step name,
// NEAR_POINT_KM_WKT, distinct from near_point_km's.
PyObject* py_near_point_km_from_wkt(KnowledgeGraphObject* self, PyObject* const* args) {
  const double center_lat = to_f64(args[0], "center_lat");
  const double center_lon = to_f64(args[1], "center_lon");
  const double max_km = to_f64(args[2], "max_distance_km");
  const std::string field = read_geometry_field(args[3]);
  const KnowledgeGraph& kg = self->kg;
  return filtered_copy(self, "NEAR_POINT_KM_WKT",
                       spatial::near_point_km_from_geometry(kg.store(), kg.current_selection(),
                                                            field, center_lat, center_lon, max_km));
}

}  // namespace mavel::mod
