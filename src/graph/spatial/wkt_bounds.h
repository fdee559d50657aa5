#pragma once
// The x/y bounding box of a WKT text read without GEOS, so that a filter can pass over the
// texts whose box cannot meet its query before paying for a full read.
//
// Only the plain form is read: type words (POLYGON, MULTIPOLYGON Z, ...) before the first
// parenthesis, then nothing but parentheses, commas, blanks and plain decimal numbers. The
// first two numbers after each opening parenthesis or comma are the x and y of a coordinate,
// as GEOS reads them (Z and M values follow). Anything else (EMPTY, collections, nan, inf,
// other number forms) gives no box, and the caller reads the text in full. A text in the
// plain form that GEOS would refuse still gets a box: it matches nothing either way.

#include <optional>
#include <string_view>

namespace mavel::spatial {

struct Bounds {
  double min_x;
  double min_y;
  double max_x;
  double max_y;

  // Boxes that share a point (edges included).
  bool meets(const Bounds& o) const {
    return min_x <= o.max_x && o.min_x <= max_x && min_y <= o.max_y && o.min_y <= max_y;
  }
};

// The box of every coordinate of a plain-form text, or nothing (see the file comment).
std::optional<Bounds> plain_wkt_bounds(std::string_view text);

}  // namespace mavel::spatial
