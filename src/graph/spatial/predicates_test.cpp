// Point containment (edges, corners, holes, broken polygons) and the
// intersects table by geometry kind.

#include "graph/spatial/predicates.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace mavel::spatial {
namespace {

constexpr const char* kSquare = "POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))";
constexpr const char* kHoled = "POLYGON((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))";

struct ContainsCase {
  const char* wkt;
  double x;
  double y;
  bool contained;
};

TEST(ContainsPoint, RingByRing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<ContainsCase> cases = {
      {kSquare, 0.5, 0.5, true},
      {kSquare, 0.5, 0.0, false},  // on an edge
      {kSquare, 1.0, 1.0, false},  // on a corner
      {kSquare, 1.5, 0.5, false},
      {kSquare, nan, 0.5, false},
      {kHoled, 3.0, 3.0, false},  // inside the hole
      {kHoled, 2.0, 3.0, false},  // on the hole's ring
      {kHoled, 5.0, 5.0, true},
      {kHoled, 10.0, 5.0, false},
      {"POLYGON EMPTY", 0.0, 0.0, false},
      {"MULTIPOLYGON(((0 0, 1 0, 1 1, 0 1, 0 0)), ((5 5, 6 5, 6 6, 5 6, 5 5)))", 5.5, 5.5, true},
      {"MULTIPOLYGON(((0 0, 1 0, 1 1, 0 1, 0 0)), ((5 5, 6 5, 6 6, 5 6, 5 5)))", 3.0, 3.0, false},
      // Overlapping holes: inside both is inside a hole (ring crossings
      // counted over the whole polygon would say inside).
      {"POLYGON((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 6 2, 6 6, 2 6, 2 2), "
       "(4 4, 8 4, 8 8, 4 8, 4 4))",
       5.0, 5.0, false},
      // A hole outside its shell never puts a point inside.
      {"POLYGON((0 0, 1 0, 1 1, 0 1, 0 0), (5 5, 6 5, 6 6, 5 6, 5 5))", 5.5, 5.5, false},
      // A self-crossing shell: the classification of the ring itself.
      {"POLYGON((0 0, 2 2, 2 0, 0 2, 0 0))", 1.5, 1.0, true},
      {"POINT(0.5 0.5)", 0.5, 0.5, false},
      {"LINESTRING(0 0, 1 1)", 0.5, 0.5, false},
      {"GEOMETRYCOLLECTION(POLYGON((0 0, 1 0, 1 1, 0 1, 0 0)))", 0.5, 0.5, false},
  };
  GeosContext ctx;
  for (const ContainsCase& c : cases) {
    SCOPED_TRACE(std::string(c.wkt) + " at " + std::to_string(c.x) + " " + std::to_string(c.y));
    util::Result<Geometry> g = parse_wkt(ctx, c.wkt);
    ASSERT_TRUE(g.ok()) << g.error().message;
    EXPECT_EQ(contains_point(ctx, *g, c.x, c.y), c.contained);
  }
}

struct IntersectsCase {
  const char* node;
  const char* query;
  bool matches;
};

TEST(IntersectsQuery, TableByKind) {
  const std::vector<IntersectsCase> cases = {
      // Point node.
      {"POINT(1 1)", "POINT(1 1)", true},
      {"POINT(1 1)", "POINT(1 1.0000001)", false},
      {"POINT Z (1 1 5)", "POINT(1 1)", true},  // z is ignored
      {"POINT(0.5 0.5)", kSquare, true},
      {"POINT(0.5 0)", kSquare, false},  // on the boundary
      {"POINT(3 3)", kHoled, false},
      {"POINT(0.5 0.5)", "LINESTRING(0 0, 1 1)", false},
      {"POINT(0 0)", "MULTIPOINT((0 0))", false},
      // LineString node.
      {"LINESTRING(0 0, 1 1)", "POINT(0.5 0.5)", false},
      {"LINESTRING(0 0, 2 2)", "LINESTRING(0 2, 2 0)", true},
      {"LINESTRING(0 0, 1 0)", "LINESTRING(0 1, 1 1)", false},
      {"LINESTRING(1 -1, 1 0)", kSquare, true},  // touches a corner
      {"LINESTRING(-1 0.5, -0.5 0.5)", kSquare, false},
      {"LINESTRING(2.5 2.5, 3.5 3.5)", kHoled, false},  // inside the hole
      {"LINESTRING EMPTY", kSquare, false},
      // Polygon node.
      {kSquare, "POINT(0.5 0.5)", true},
      {kSquare, "POINT(1 0.5)", false},
      {kSquare, "LINESTRING(0.5 0.5, 3 3)", true},
      {kSquare, "POLYGON((1 1, 2 1, 2 2, 1 2, 1 1))", true},                      // shares a corner
      {kSquare, "POLYGON((0.2 0.2, 0.8 0.2, 0.8 0.8, 0.2 0.8, 0.2 0.2))", true},  // within
      {"POLYGON((2.5 2.5, 3.5 2.5, 3.5 3.5, 2.5 3.5, 2.5 2.5))", kHoled, false},  // in the hole
      {kSquare, "POLYGON((5 5, 6 5, 6 6, 5 6, 5 5))", false},
      {kSquare, "GEOMETRYCOLLECTION(POINT(0.5 0.5))", false},
      // Multi-geometries and collections never match.
      {"MULTIPOLYGON(((0 0, 1 0, 1 1, 0 1, 0 0)))", kSquare, false},
      {"MULTIPOLYGON(((0 0, 1 0, 1 1, 0 1, 0 0)))", "POINT(0.5 0.5)", false},
      {"MULTILINESTRING((0 0, 1 1))", kSquare, false},
      {"MULTIPOINT((0.5 0.5))", kSquare, false},
      {"GEOMETRYCOLLECTION(POINT(0.5 0.5))", kSquare, false},
      {"POINT EMPTY", kSquare, false},
  };
  GeosContext ctx;
  for (const IntersectsCase& c : cases) {
    SCOPED_TRACE(std::string(c.node) + " / " + c.query);
    util::Result<Geometry> node = parse_wkt(ctx, c.node);
    util::Result<Geometry> query = parse_wkt(ctx, c.query);
    ASSERT_TRUE(node.ok() && query.ok());
    const IntersectsQuery prepared(ctx, std::move(*query));
    EXPECT_EQ(prepared.matches(ctx, *node), c.matches);
  }
}

TEST(IntersectsQuery, QueriesThatCannotMatchAnything) {
  GeosContext ctx;
  for (const char* text : {"MULTIPOLYGON(((0 0, 1 0, 1 1, 0 1, 0 0)))", "GEOMETRYCOLLECTION EMPTY",
                           "POINT EMPTY", "POLYGON EMPTY", "LINESTRING EMPTY"}) {
    SCOPED_TRACE(text);
    util::Result<Geometry> query = parse_wkt(ctx, text);
    ASSERT_TRUE(query.ok());
    EXPECT_FALSE(IntersectsQuery(ctx, std::move(*query)).can_match());
  }
}

}  // namespace
}  // namespace mavel::spatial
