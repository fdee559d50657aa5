#include "graph/spatial/wkt.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "datatypes/values/values.h"
#include "util/text_scan.h"

namespace mavel::spatial {

namespace {

constexpr const char* kInvalidWkt = "Invalid WKT: {}";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_delimiter(char c) { return c == '(' || c == ')' || c == ',' || is_blank(c); }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A token as quoted in a message: long ones cut at a character boundary.
std::string quoted(std::string_view token) {
  constexpr size_t kMaxShown = 40;
  if (token.size() <= kMaxShown) return std::string(token);
  size_t cut = text_scan::utf8_floor(token, kMaxShown);
  return std::string(token.substr(0, cut)) + "...";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The common plain decimal form, checked without converting anything; a subset of what
// values::parse_float accepts.
bool is_plain_decimal(std::string_view t) {
  return !t.empty() && plain_decimal_length(t) == t.size();
}

// A word is a tag or keyword (POINT, EMPTY, Z, ...) or a non-finite number
// (nan, inf); a number is a decimal float.
util::Status check_token(std::string_view token) {
  const char c = token.front();
  if (is_letter(c)) {
    for (char ch : token) {
      if (!is_letter(ch))
        return util::value_error(fmt::format("unexpected token '{}'", quoted(token)));
    }
    return util::Status::Ok();
  }
  const bool numeric = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  if (!numeric) return util::value_error(fmt::format("unexpected token '{}'", quoted(token)));
  double unused = 0;
  // Coordinates are read by the thousand: the plain form is checked without
  // converting; anything else is left to the one float reader.
  if (!is_plain_decimal(token) && !values::parse_float(token, &unused)) {
    return util::value_error(fmt::format("'{}' is not a decimal number", quoted(token)));
  }
  return util::Status::Ok();
}

// Kinds GEOS reads that are not ours.
bool is_foreign(int type_id) { return type_id == GEOS_LINEARRING || type_id < 0; }

// Refuses a collection that holds a foreign kind at any depth. The walk uses
// an explicit stack: nesting is bounded by the lexical check, not by this.
util::Status check_members(GeosContext& ctx, const GEOSGeometry* root) {
  std::vector<const GEOSGeometry*> stack{root};
  while (!stack.empty()) {
    const GEOSGeometry* g = stack.back();
    stack.pop_back();
    const int type_id = GEOSGeomTypeId_r(ctx.handle(), g);
    if (is_foreign(type_id)) {
      return util::value_error("LINEARRING is not a supported geometry type");
    }
    if (type_id != GEOS_GEOMETRYCOLLECTION) continue;
    const int n = GEOSGetNumGeometries_r(ctx.handle(), g);
    for (int i = 0; i < n; ++i) {
      const GEOSGeometry* member = GEOSGetGeometryN_r(ctx.handle(), g, i);
      if (member != nullptr) stack.push_back(member);
    }
  }
  return util::Status::Ok();
}

util::Result<GeometryKind> kind_of(GeosContext& ctx, const GEOSGeometry* g) {
  switch (GEOSGeomTypeId_r(ctx.handle(), g)) {
    case GEOS_POINT:
      // An empty point has no coordinates to stand for: it behaves as a
      // multipoint without points everywhere.
      return GEOSisEmpty_r(ctx.handle(), g) == 1 ? GeometryKind::MultiPoint : GeometryKind::Point;
    case GEOS_LINESTRING:
      return GeometryKind::LineString;
    case GEOS_POLYGON:
      return GeometryKind::Polygon;
    case GEOS_MULTIPOINT:
      return GeometryKind::MultiPoint;
    case GEOS_MULTILINESTRING:
      return GeometryKind::MultiLineString;
    case GEOS_MULTIPOLYGON:
      return GeometryKind::MultiPolygon;
    case GEOS_GEOMETRYCOLLECTION: {
      util::Status members = check_members(ctx, g);
      if (!members.ok()) return members.error();
      return GeometryKind::GeometryCollection;
    }
    case GEOS_LINEARRING:
      return util::value_error("LINEARRING is not a supported geometry type");
    default:
      return util::value_error("unsupported geometry type");
  }
}

util::Error invalid(const util::Error& cause) {
  return util::value_error(fmt::format(kInvalidWkt, cause.message));
}

}  // namespace

size_t plain_decimal_length(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exponent;
    if (exponent == 0) return 0;
  }
  return i;
}

util::Status check_wkt_text(std::string_view text) {
  int depth = 0;
  bool closed = false;  // the top-level geometry has ended
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_blank(c)) {
      ++i;
      continue;
    }
    if (c == '\0') return util::value_error("text holds a NUL character");
    if (closed) {
      return util::value_error(fmt::format("unexpected text after the geometry at offset {}", i));
    }
    if (c == '(') {
      if (++depth > kMaxWktDepth) {
        return util::value_error(
            fmt::format("geometry nested deeper than {} levels", kMaxWktDepth));
      }
      ++i;
      continue;
    }
    if (c == ')') {
      if (depth == 0) return util::value_error(fmt::format("unbalanced ')' at offset {}", i));
      if (--depth == 0) closed = true;
      ++i;
      continue;
    }
    if (c == ',') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !is_delimiter(text[end]) && text[end] != '\0') ++end;
    const std::string_view token = text.substr(i, end - i);
    MG_RETURN_IF_ERROR(check_token(token));
    // "POINT EMPTY" and the like end without a parenthesis.
    if (depth == 0 && text_scan::ascii_iequals(token, "EMPTY")) closed = true;
    i = end;
  }
  return util::Status::Ok();
}

util::Result<Geometry> parse_wkt(GeosContext& ctx, std::string_view text) {
  util::Status lexical = check_wkt_text(text);
  if (!lexical.ok()) return invalid(lexical.error());
  ctx.clear_error();
  GeosGeometry g = ctx.read_wkt(text);
  if (g == nullptr) {
    const std::string& why = ctx.last_error();
    return invalid(util::value_error(why.empty() ? "the text does not read as WKT" : why));
  }
  util::Result<GeometryKind> kind = kind_of(ctx, g.get());
  if (!kind.ok()) return invalid(kind.error());
  return Geometry{*kind, std::move(g)};
}

}  // namespace mavel::spatial
