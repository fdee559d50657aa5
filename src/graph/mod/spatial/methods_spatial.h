#pragma once
// Bodies of the spatial calls: the coordinate filters and measures
// (within_bounds, near_point, near_point_km, get_bounds, get_centroid) and
// the WKT ones (wkt_centroid, contains_point, intersects_geometry,
// near_point_km_from_wkt).
//
// A spatial filter does not narrow the selection it was called on: it reads
// the nodes of the last level, then returns a copy whose selection holds
// only the passing nodes in one group without parent, with its own single
// plan step. The object it was called on keeps its selection and plan.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// within_bounds(min_lat, max_lat, min_lon, max_lon, lat_field=None, lon_field=None).
PyObject* py_within_bounds(KnowledgeGraphObject* self, PyObject* const* args);
// near_point(center_lat, center_lon, max_distance, lat_field=None, lon_field=None).
PyObject* py_near_point(KnowledgeGraphObject* self, PyObject* const* args);
// near_point_km(center_lat, center_lon, max_distance_km, lat_field=None, lon_field=None).
PyObject* py_near_point_km(KnowledgeGraphObject* self, PyObject* const* args);
// get_bounds(lat_field=None, lon_field=None) -> dict or None.
PyObject* py_get_bounds(KnowledgeGraphObject* self, PyObject* const* args);
// get_centroid(lat_field=None, lon_field=None) -> dict or None.
PyObject* py_get_centroid(KnowledgeGraphObject* self, PyObject* const* args);
// wkt_centroid(wkt_string) -> dict.
PyObject* py_wkt_centroid(KnowledgeGraphObject* self, PyObject* const* args);
// contains_point(lat, lon, geometry_field=None) -> new KnowledgeGraph.
PyObject* py_contains_point(KnowledgeGraphObject* self, PyObject* const* args);
// intersects_geometry(query_wkt, geometry_field=None) -> new KnowledgeGraph.
PyObject* py_intersects_geometry(KnowledgeGraphObject* self, PyObject* const* args);
// near_point_km_from_wkt(center_lat, center_lon, max_distance_km, geometry_field=None).
PyObject* py_near_point_km_from_wkt(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
