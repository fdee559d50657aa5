#pragma once
// Reading Well-Known Text into the geometry kinds the spatial calls know.
//
// Stages: a lexical check of our own (nesting depth, number forms, nothing
// after the geometry), then GEOS's WKT reader, then the kind of the result.
// The check runs first because GEOS recurses once per nesting level and
// overflows the stack on deeply nested collections, and because its reader
// is lenient where WKT is not: it takes hexadecimal numbers and ignores text
// after the geometry.
//
// Limits and choices:
//   - at most kMaxWktDepth nested parentheses;
//   - Z and M values are read and ignored: every answer uses x and y alone;
//   - POINT EMPTY reads as a multipoint without points;
//   - LINEARRING (also inside a collection) is not a kind of ours and is
//     refused, as are the kinds GEOS itself does not read (curves, surfaces).
// Every failure is the error "Invalid WKT: {description}".

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "graph/spatial/geos_context.h"
#include "util/result.h"

namespace mavel::spatial {

inline constexpr int kMaxWktDepth = 1000;

// The kinds a WKT text can read as.
enum class GeometryKind : uint8_t {
  Point,
  MultiPoint,
  LineString,
  Polygon,
  MultiLineString,
  MultiPolygon,
  GeometryCollection,
};

// A geometry read from WKT. Valid while the context that read it lives.
struct Geometry {
  GeometryKind kind = GeometryKind::GeometryCollection;
  GeosGeometry geos;

  const GEOSGeometry* get() const { return geos.get(); }
};

// The length of the plain decimal number at the start of `t`,
// [+-]digits[.digits][e[+-]digits] with a digit on at least one side of the point; 0 when
// `t` does not start with one.
size_t plain_decimal_length(std::string_view t);

// Lexical check of a WKT text before it reaches GEOS; the error's message
// is the description that follows "Invalid WKT: ".
util::Status check_wkt_text(std::string_view text);

// Reads one WKT geometry with `ctx`. Errors: "Invalid WKT: {}" with the
// lexical check's or GEOS's description of the problem.
util::Result<Geometry> parse_wkt(GeosContext& ctx, std::string_view text);

}  // namespace mavel::spatial
