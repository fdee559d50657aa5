#include "graph/spatial/geometry_filters.h"

#include <cmath>
#include <optional>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "graph/spatial/centroid.h"
#include "graph/spatial/coordinates.h"
#include "graph/spatial/geos_context.h"
#include "graph/spatial/node_set.h"
#include "graph/spatial/predicates.h"
#include "graph/spatial/wkt.h"
#include "graph/spatial/wkt_bounds.h"

namespace mavel::spatial {

namespace {

// Walks the node list and keeps the nodes for which `keep(geometry)` holds,
// reading and asking once per distinct node; a node without a readable
// geometry is not kept. With `reach`, a box that every kept geometry's box
// meets, a text whose plain-form box misses it is passed over unread.
template <typename Keep>
std::vector<uint32_t> filter_by_geometry(const schema::DirGraph& graph,
                                         const schema::CurrentSelection& selection,
                                         std::string_view geometry_field, GeosContext& ctx,
                                         std::optional<Bounds> reach, Keep keep) {
  const PropertyReader reader(geometry_field);
  absl::flat_hash_map<uint32_t, bool> answered;
  std::vector<uint32_t> kept;
  for_each_listed_node(graph, selection, [&](uint32_t node) {
    auto [it, fresh] = answered.try_emplace(node, false);
    if (fresh) {
      const schema::PropRef value = reader.read(graph, node);
      if (!value || !value->is_string()) return;
      if (reach) {
        std::optional<Bounds> box = plain_wkt_bounds(value->as_string());
        if (box && !box->meets(*reach)) return;
      }
      util::Result<Geometry> geometry = parse_wkt(ctx, value->as_string());
      if (!geometry.ok()) return;
      it->second = keep(*geometry);
    }
    if (it->second) kept.push_back(node);
  });
  return kept;
}

// A point's box; nothing for a coordinate that is not finite (no box test then).
std::optional<Bounds> point_box(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return Bounds{x, y, x, y};
}

// The box of a geometry read by GEOS; nothing when GEOS gives none (an empty geometry) or
// it is not finite. Every geometry the intersects table lets match shares a point with the
// query, so its box meets this one.
std::optional<Bounds> geometry_box(GeosContext& ctx, const Geometry& g) {
  Bounds b{};
  if (GEOSGeom_getExtent_r(ctx.handle(), g.get(), &b.min_x, &b.min_y, &b.max_x, &b.max_y) != 1) {
    return std::nullopt;
  }
  for (double v : {b.min_x, b.min_y, b.max_x, b.max_y}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return b;
}

}  // namespace

std::vector<uint32_t> contains_point(const schema::DirGraph& graph,
                                     const schema::CurrentSelection& selection,
                                     std::string_view geometry_field, double lat, double lon) {
  GeosContext ctx;
  return filter_by_geometry(
      graph, selection, geometry_field, ctx, point_box(lon, lat),
      [&](const Geometry& g) { return spatial::contains_point(ctx, g, lon, lat); });
}

util::Result<std::vector<uint32_t>> intersects_geometry(const schema::DirGraph& graph,
                                                        const schema::CurrentSelection& selection,
                                                        std::string_view geometry_field,
                                                        std::string_view query_wkt) {
  GeosContext ctx;
  MG_ASSIGN_OR_RETURN(Geometry query_geometry, parse_wkt(ctx, query_wkt));
  const std::optional<Bounds> reach = geometry_box(ctx, query_geometry);
  const IntersectsQuery query(ctx, std::move(query_geometry));
  if (!query.can_match()) return std::vector<uint32_t>{};
  return filter_by_geometry(graph, selection, geometry_field, ctx, reach,
                            [&](const Geometry& g) { return query.matches(ctx, g); });
}

std::vector<uint32_t> near_point_km_from_geometry(const schema::DirGraph& graph,
                                                  const schema::CurrentSelection& selection,
                                                  std::string_view geometry_field,
                                                  double center_lat, double center_lon,
                                                  double max_distance_km) {
  GeosContext ctx;
  const HaversineCentre centre(center_lat, center_lon);
  return filter_by_geometry(
      graph, selection, geometry_field, ctx, std::nullopt, [&](const Geometry& g) {
        util::Result<LatLon> c = geometry_centroid(ctx, g);
        return c.ok() && centre.distance_km(c->latitude, c->longitude) <= max_distance_km;
      });
}

}  // namespace mavel::spatial
