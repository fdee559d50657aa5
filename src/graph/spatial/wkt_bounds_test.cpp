// The plain-form box of a WKT text: which texts get one and what it holds.

#include "graph/spatial/wkt_bounds.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mavel::spatial {
namespace {

TEST(PlainWktBounds, BoxesEveryXAndYAndNothingElse) {
  struct Case {
    const char* text;
    Bounds want;
  };
  const Case cases[] = {
      {"POLYGON((0 0, 2 0, 2 3, 0 3, 0 0))", {0, 0, 2, 3}},
      // Z values and M values are not part of the box.
      {" multipolygon Z (((1 2 90, 3 4 -90, 1 2 0)), ((-5 1e1 0, 0 0 0)))", {-5, 0, 3, 10}},
      {"LINESTRING ZM (1 2 3 4,5 6 7 8)", {1, 2, 5, 6}},
      {"POINT(+1.5 -.5)", {1.5, -0.5, 1.5, -0.5}},
      {"POINT(\t7.  8E-1\n)", {7, 0.8, 7, 0.8}},
      // Unbalanced or otherwise unreadable texts of the plain form still get a box.
      {"POINT(1 2", {1, 2, 1, 2}},
  };
  for (const Case& c : cases) {
    std::optional<Bounds> got = plain_wkt_bounds(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->min_x, c.want.min_x) << c.text;
    EXPECT_EQ(got->min_y, c.want.min_y) << c.text;
    EXPECT_EQ(got->max_x, c.want.max_x) << c.text;
    EXPECT_EQ(got->max_y, c.want.max_y) << c.text;
  }
}

TEST(PlainWktBounds, OtherFormsGetNoBox) {
  for (const char* text : {"", "POINT EMPTY", "POLYGON EMPTY", "(1 2)", "POINT(1)", "POINT(1, 2 3)",
                           "GEOMETRYCOLLECTION(POINT(1 2))", "POINT(nan 1)", "POINT(1 inf)",
                           "POINT(0x10 1)", "POINT(1e400 0)", "POINT(1 2)junk", "POINT(1-2 3)",
                           "POINT(. 1)", "POINT(1e 2)", "POINT(1 2),(3)"}) {
    EXPECT_FALSE(plain_wkt_bounds(text).has_value()) << text;
  }
}

TEST(PlainWktBounds, BoxesMeetAtTheirEdges) {
  const Bounds a{0, 0, 1, 1};
  EXPECT_TRUE(a.meets(Bounds{1, 1, 2, 2}));
  EXPECT_TRUE(a.meets(Bounds{0.5, 0.5, 0.5, 0.5}));
  EXPECT_FALSE(a.meets(Bounds{1.5, 0, 2, 1}));
  EXPECT_FALSE(a.meets(Bounds{0, -2, 1, -0.5}));
}

}  // namespace
}  // namespace mavel::spatial
