// Centroids of WKT texts by kind, and the texts of their failures.

#include "graph/spatial/centroid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mavel::spatial {
namespace {

struct CentroidCase {
  const char* text;
  double latitude;
  double longitude;
};

TEST(WktCentroid, ByKindWithin1e12) {
  // Worked values: the holed square has area 16 centred at 2 and the hole has area 1 centred at 1,
  // so both coordinates are 31/15. The multilinestring's lengths 2 and 1 give a longitude of (2·1
  // + 1·0)/3 = 2/3.
  const std::vector<CentroidCase> cases = {
      {"POINT(4 60)", 60.0, 4.0},
      {"POINT Z (4 60 100)", 60.0, 4.0},
      {"POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))", 0.5, 0.5},
      {"MULTIPOINT((0 0), (2 2))", 1.0, 1.0},
      {"MULTIPOINT((0 0), (0 0), (3 3))", 1.0, 1.0},  // a mean, not a set
      // Length-weighted: the long segment dominates.
      {"MULTILINESTRING((0 0, 2 0), (0 1, 0 2))", 0.5, 2.0 / 3.0},
      {"LINESTRING(0 0, 2 0, 2 2)", 0.5, 1.5},
      // Holes are subtracted: a 4x4 square without the unit square around (1, 1).
      {"POLYGON((0 0, 4 0, 4 4, 0 4, 0 0), (0.5 0.5, 1.5 0.5, 1.5 1.5, 0.5 1.5, 0.5 0.5))",
       (16 * 2.0 - 1 * 1.0) / 15, (16 * 2.0 - 1 * 1.0) / 15},
      {"MULTIPOLYGON(((0 0, 1 0, 1 1, 0 1, 0 0)), ((2 0, 3 0, 3 1, 2 1, 2 0)))", 0.5, 1.5},
  };
  for (const CentroidCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Every call parses on a fresh context, so the cases share no GEOS state.
    util::Result<LatLon> got = wkt_centroid(c.text);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_NEAR(got->latitude, c.latitude, 1e-12);
    EXPECT_NEAR(got->longitude, c.longitude, 1e-12);
  }
}

// A collection holding a point fails too, because its kind is checked before its contents.
TEST(WktCentroid, CollectionsAndEmptyGeometriesHaveNone) {
  for (const char* text :
       {"GEOMETRYCOLLECTION(POINT(1 1))", "GEOMETRYCOLLECTION EMPTY", "POINT EMPTY",
        "MULTIPOINT EMPTY", "LINESTRING EMPTY", "POLYGON EMPTY", "MULTIPOLYGON EMPTY"}) {
    SCOPED_TRACE(text);
    util::Result<LatLon> got = wkt_centroid(text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "Could not calculate centroid for geometry");
  }
  // A point with one coordinate fails parsing, and rfind at position 0 checks only the "Invalid
  // WKT: " prefix.
  util::Result<LatLon> unreadable = wkt_centroid("POINT(1)");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message.rfind("Invalid WKT: ", 0), 0u);
}

}  // namespace
}  // namespace mavel::spatial
