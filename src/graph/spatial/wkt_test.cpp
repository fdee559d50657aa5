// Reading WKT: the kinds texts read as, the lexical check in front of GEOS,
// and the "Invalid WKT: " errors, none of which may print anything.

#include "graph/spatial/wkt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/spatial/centroid.h"

namespace mavel::spatial {
namespace {

// One text and the kind parse_wkt must give for it.
struct KindCase {
  const char* text;
  GeometryKind kind;
};

// Covers case-insensitive tags, Z, M and ZM dimensions, blanks around the text, and the empty
// forms: POINT EMPTY becomes MultiPoint, while LINESTRING EMPTY and POLYGON EMPTY keep their
// kinds.
TEST(ParseWkt, ReadsEachKind) {
  const std::vector<KindCase> cases = {
      {"POINT(4 60)", GeometryKind::Point},
      {"point (4 60)", GeometryKind::Point},
      {"POINT Z (1 2 3)", GeometryKind::Point},
      {"POINT M (1 2 3)", GeometryKind::Point},
      {"POINT ZM (1 2 3 4)", GeometryKind::Point},
      {"POINT EMPTY", GeometryKind::MultiPoint},
      {"MULTIPOINT((0 0), (2 2))", GeometryKind::MultiPoint},
      {"MULTIPOINT(0 0, 2 2)", GeometryKind::MultiPoint},
      {"LINESTRING(0 0, 1 1)", GeometryKind::LineString},
      {"LINESTRING EMPTY", GeometryKind::LineString},
      {"POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))", GeometryKind::Polygon},
      {"POLYGON EMPTY", GeometryKind::Polygon},
      {"MULTILINESTRING((0 0, 1 1), (2 2, 3 3))", GeometryKind::MultiLineString},
      {"MULTIPOLYGON(((0 0, 1 0, 1 1, 0 0)))", GeometryKind::MultiPolygon},
      {"GEOMETRYCOLLECTION(POINT(1 1))", GeometryKind::GeometryCollection},
      {"GEOMETRYCOLLECTION EMPTY", GeometryKind::GeometryCollection},
      {"  POINT(1.5e1 -.5)\n", GeometryKind::Point},
  };
  GeosContext ctx;
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.text);
    util::Result<Geometry> g = parse_wkt(ctx, c.text);
    // ASSERT leaves the whole test on failure, so the kind is never read from a failed result.
    ASSERT_TRUE(g.ok()) << g.error().message;
    EXPECT_EQ(g->kind, c.kind);
  }
}

// `text` is a std::string so that a case can hold an embedded NUL, given with an explicit length
// of 11.
struct InvalidCase {
  std::string text;
  const char* message;  // nullptr: GEOS's own description, not checked
};

// Messages are pinned only where their wording is fixed. For "POINT(1 2))" the second ')' at
// offset 10 arrives after the geometry has closed, so it reports trailing text, not imbalance. For
// "POI\0NT(1 2)" the token scan stops at the NUL, and the NUL check comes before anything else.
TEST(ParseWkt, RefusesWhatIsNotWkt) {
  const std::vector<InvalidCase> cases = {
      {"", nullptr},
      {"garbage", "Invalid WKT: ParseException: Unknown type: 'GARBAGE'"},
      {"POINT(1 2", nullptr},
      {"POLYGON((0 0, 1 0, 1 1))", nullptr},  // ring not closed
      {"LINESTRING(0 0)", nullptr},
      {"CIRCULARSTRING(0 0, 1 1, 2 0)", nullptr},
      {"POINT(0x10 1)", "Invalid WKT: '0x10' is not a decimal number"},
      {"POINT(1_0 1)", "Invalid WKT: '1_0' is not a decimal number"},
      {"POINT(1 2) extra", "Invalid WKT: unexpected text after the geometry at offset 11"},
      {"POINT(1 2))", "Invalid WKT: unexpected text after the geometry at offset 10"},
      {"POINT EMPTY x", "Invalid WKT: unexpected text after the geometry at offset 12"},
      {")", "Invalid WKT: unbalanced ')' at offset 0"},
      {std::string("POINT(1 2)\0", 11), "Invalid WKT: text holds a NUL character"},
      {std::string("POI\0NT(1 2)", 11), "Invalid WKT: text holds a NUL character"},
      {"POINT(1 \xC3\xA9)", "Invalid WKT: unexpected token '\xC3\xA9'"},
      {"LINEARRING(0 0, 1 0, 1 1, 0 0)",
       "Invalid WKT: LINEARRING is not a supported geometry type"},
      {"GEOMETRYCOLLECTION(POINT(1 1), GEOMETRYCOLLECTION(LINEARRING(0 0, 1 0, 1 1, 0 0)))",
       "Invalid WKT: LINEARRING is not a supported geometry type"},
  };
  GeosContext ctx;
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.text);
    // stderr is captured around the read alone, so any message GEOS prints during a failure fails
    // the test.
    testing::internal::CaptureStderr();
    util::Result<Geometry> g = parse_wkt(ctx, c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(g.ok());
    const std::string& message = g.error().message;
    // rfind from position 0 is a prefix test.
    EXPECT_EQ(message.rfind("Invalid WKT: ", 0), 0u) << message;
    // A description must follow the prefix; parse_wkt substitutes its own when GEOS leaves the
    // error text empty.
    EXPECT_GT(message.size(), std::string("Invalid WKT: ").size());
    EXPECT_EQ(message.find('\n'), std::string::npos);
    if (c.message != nullptr) {
      EXPECT_EQ(message, c.message);
    }
  }
}

// The point's own parenthesis adds one level, so the depth is levels + 1: kMaxWktDepth - 1 levels
// gives exactly 1000, the deepest text the check allows.
std::string nested_collections(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "GEOMETRYCOLLECTION(";
  text += "POINT(1 1)";
  text.append(static_cast<size_t>(levels), ')');
  return text;
}

TEST(ParseWkt, CapsNestingBeforeGeosSeesTheText) {
  GeosContext ctx;
  util::Result<Geometry> deepest = parse_wkt(ctx, nested_collections(kMaxWktDepth - 1));
  ASSERT_TRUE(deepest.ok()) << deepest.error().message;
  EXPECT_EQ(deepest->kind, GeometryKind::GeometryCollection);
  // Far past the stack GEOS's recursive reader would need.
  util::Result<Geometry> too_deep = parse_wkt(ctx, nested_collections(200000));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().message, "Invalid WKT: geometry nested deeper than 1000 levels");
  // Unclosed parentheses are caught by the same count.
  EXPECT_FALSE(parse_wkt(ctx, std::string(100000, '(')).ok());
}

// parse_wkt clears the context's last error before each read, so a description left by one failed
// text cannot reach a later message.
TEST(ParseWkt, OneContextReadsManyTextsAndRecoversAfterErrors) {
  GeosContext ctx;
  EXPECT_FALSE(parse_wkt(ctx, "POINT(1 2").ok());
  util::Result<Geometry> ok = parse_wkt(ctx, "POINT(1 2)");
  ASSERT_TRUE(ok.ok());
  util::Result<Geometry> bad = parse_wkt(ctx, "LINESTRING(0 0)");
  ASSERT_FALSE(bad.ok());
  // The error names this failure, not the earlier one.
  EXPECT_EQ(bad.error().message.find("end of stream"), std::string::npos);
}

}  // namespace
}  // namespace mavel::spatial

namespace mavel::spatial {
namespace {

// Random texts over the WKT alphabet: every one either reads or gives an
// "Invalid WKT: " error, and nothing is printed.
TEST(ParseWkt, RandomTextsNeverCrash) {
  // The pieces include forms outside plain WKT (nan, inf, 1e, a lone point, LINEARRING) so that
  // texts fail at every stage, not only in the lexical check.
  static constexpr const char* kPieces[] = {"POINT",
                                            "LINESTRING",
                                            "POLYGON",
                                            "MULTIPOINT",
                                            "MULTIPOLYGON",
                                            "GEOMETRYCOLLECTION",
                                            "EMPTY",
                                            "Z",
                                            "M",
                                            "(",
                                            ")",
                                            ",",
                                            " ",
                                            "0",
                                            "1.5",
                                            "-2e3",
                                            "nan",
                                            "inf",
                                            "LINEARRING",
                                            "1e",
                                            ".",
                                            "\t"};
  // The fixed seed makes the same 3000 texts on every run; each step is a 64-bit linear
  // congruential update, and the top 31 bits are returned.
  uint64_t state = 42;
  auto next = [&state]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>(state >> 33);
  };
  GeosContext ctx;
  testing::internal::CaptureStderr();
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Up to 23 pieces per text, and the empty text when n is 0.
    const size_t n = next() % 24;
    for (size_t i = 0; i < n; ++i) text += kPieces[next() % std::size(kPieces)];
    util::Result<Geometry> g = parse_wkt(ctx, text);
    if (!g.ok()) {
      // The first text whose error lacks the prefix stops the test and is printed with the
      // failure.
      ASSERT_EQ(g.error().message.rfind("Invalid WKT: ", 0), 0u) << text;
    }
  }
  // One capture spans all rounds, so a print from any read fails the test once.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace mavel::spatial
