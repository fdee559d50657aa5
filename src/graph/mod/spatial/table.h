#pragma once
// The members of KnowledgeGraph for the spatial filters and measures: each row gives a member's
// name, the parameters of its text signature, the access it takes, its docstring and its
// body. Rows stand in the class's order; method_table.cpp merges the groups' tables.

#include "graph/mod/binder.h"
#include "graph/mod/spatial/docstrings.h"
#include "graph/mod/spatial/methods_spatial.h"

namespace mavel::mod {

inline constexpr MethodSpec kSpatialMembers[] = {
    method("within_bounds", "min_lat, max_lat, min_lon, max_lon, lat_field=None, lon_field=None",
           Access::Exclusive, kWithinBoundsDoc, py_within_bounds),
    method("near_point", "center_lat, center_lon, max_distance, lat_field=None, lon_field=None",
           Access::Exclusive, kNearPointDoc, py_near_point),
    method("near_point_km",
           "center_lat, center_lon, max_distance_km, lat_field=None, lon_field=None",
           Access::Exclusive, kNearPointKmDoc, py_near_point_km),
    method("near_point_km_from_wkt", "center_lat, center_lon, max_distance_km, geometry_field=None",
           Access::Exclusive, kNearPointKmFromWktDoc, py_near_point_km_from_wkt),
    method("contains_point", "lat, lon, geometry_field=None", Access::Exclusive, kContainsPointDoc,
           py_contains_point),
    method("intersects_geometry", "query_wkt, geometry_field=None", Access::Exclusive,
           kIntersectsGeometryDoc, py_intersects_geometry),
    method("get_bounds", "lat_field=None, lon_field=None", Access::Shared, kGetBoundsDoc,
           py_get_bounds),
    method("get_centroid", "lat_field=None, lon_field=None", Access::Shared, kGetCentroidDoc,
           py_get_centroid),
    method("wkt_centroid", "wkt_string", Access::Shared, kWktCentroidDoc, py_wkt_centroid),
};

}  // namespace mavel::mod
