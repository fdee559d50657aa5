// WKT filters over a store filled directly: which node values count as
// geometries, repeated nodes, and the query error that comes before any node.

#include "graph/spatial/geometry_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "graph/spatial/predicates.h"
#include "graph/spatial/wkt.h"

namespace mavel::spatial {
namespace {

using schema::CurrentSelection;
using schema::DirGraph;
using schema::NewNode;
using schema::NodeData;
using schema::PropertyMap;
using values::Value;

constexpr const char* kSquare = "POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))";

// Each node gets an id equal to the current node count, the title "n", type "P" and one property,
// and the function returns the node's index.
uint32_t add_node(DirGraph& g, const char* field, Value value) {
  PropertyMap map;
  map.set(field, std::move(value));
  auto r =
      g.add_node(NewNode(Value::int64(g.node_count()), Value::string("n"), "P", std::move(map)));
  EXPECT_TRUE(r.ok());
  return r.value();
}

class GeometryFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    square_ = add_node(g_, "geometry", Value::string(kSquare));
    point_ = add_node(g_, "geometry", Value::string("POINT(0.5 0.5)"));
    number_ = add_node(g_, "geometry", Value::float64(1.0));
    broken_ = add_node(g_, "geometry", Value::string("POLYGON((0 0, 1 0"));
    elsewhere_ = add_node(g_, "shape", Value::string(kSquare));
    gone_ = add_node(g_, "geometry", Value::string(kSquare));
    // gone_ stays listed in the selection below, so the filters must skip a vacant slot.
    ASSERT_TRUE(g_.remove_node(gone_));
    // The square twice (two parents), every other kind of node once.
    sel_.last_level()->add_selection(1u, {square_, point_, number_, broken_});
    // The second group repeats square_ and adds a node whose property has another name, the
    // removed node, and 999, an index beyond every slot.
    sel_.last_level()->add_selection(2u, {square_, elsewhere_, gone_, 999});
  }

  DirGraph g_;
  CurrentSelection sel_;
  uint32_t square_ = 0, point_ = 0, number_ = 0, broken_ = 0, elsewhere_ = 0, gone_ = 0;
};

TEST_F(GeometryFilters, OnlyReadableTextsCountAndRepeatsStay) {
  // Only the square's polygon contains the point. The POINT, the Float64 value and the broken text
  // give nothing, and square_ appears once per listing.
  EXPECT_EQ(contains_point(g_, sel_, "geometry", 0.5, 0.5),
            (std::vector<uint32_t>{square_, square_}));
  // Only elsewhere_ holds a "shape" property, and it is listed once.
  EXPECT_EQ(contains_point(g_, sel_, "shape", 0.5, 0.5), (std::vector<uint32_t>{elsewhere_}));
  EXPECT_TRUE(contains_point(g_, sel_, "no such field", 0.5, 0.5).empty());

  util::Result<std::vector<uint32_t>> hit =
      intersects_geometry(g_, sel_, "geometry", "POINT(0.5 0.5)");
  ASSERT_TRUE(hit.ok());
  std::vector<uint32_t> got = *hit;
  // Sorting makes the comparison independent of listing order; square_ (index 0) sorts before
  // point_ (index 1).
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<uint32_t>{square_, square_, point_}));

  // Both centroids sit at (0.5, 0.5), which is 0 km from the centre and so within 1 km.
  std::vector<uint32_t> near = near_point_km_from_geometry(g_, sel_, "geometry", 0.5, 0.5, 1.0);
  std::sort(near.begin(), near.end());
  EXPECT_EQ(near, (std::vector<uint32_t>{square_, square_, point_}));
}

TEST_F(GeometryFilters, UnreadableQueryFailsEvenWithoutNodes) {
  CurrentSelection empty;
  // The selection is empty, yet the query is parsed first, so the error still comes back.
  util::Result<std::vector<uint32_t>> r = intersects_geometry(g_, empty, "geometry", "POINT(");
  ASSERT_FALSE(r.ok());
  // rfind with position 0 tests for the prefix only.
  EXPECT_EQ(r.error().message.rfind("Invalid WKT: ", 0), 0u);
}

// Texts whose box misses the query are passed over unread: the answers must be those of
// reading every text. Coordinates on a small grid put query points on vertices and edges.
TEST(GeometryFilterBoxes, AnswersEqualReadingEveryText) {
  // The fixed seed makes every run produce the same texts and queries.
  std::mt19937 rng(7);
  auto n = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto xy = [&] { return std::to_string(n(-3, 3)) + " " + std::to_string(n(-3, 3)); };
  DirGraph g;
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    // Corners stay within -3..4; for example, x = 2 with w = 2 reaches 4.
    const int x = n(-3, 2), y = n(-3, 2), w = n(1, 2), h = n(1, 2);
    // The ring visits (x,y), (x+w,y) and (x+w,y+h) and then closes back at (x,y), so it forms a
    // right triangle.
    const std::string r = std::to_string(x) + " " + std::to_string(y) + ", " +
                          std::to_string(x + w) + " " + std::to_string(y) + ", " +
                          std::to_string(x + w) + " " + std::to_string(y + h) + ", " +
                          std::to_string(x) + " " + std::to_string(y);
    switch (n(0, 5)) {
      case 0:
        texts.push_back("POLYGON((" + r + "))");
        break;
      case 1:
        texts.push_back("MULTIPOLYGON Z (((" + r + ")), ((" + r + ")))");
        break;
      case 2:
        texts.push_back("POINT(" + xy() + ")");
        break;
      case 3:
        texts.push_back("LINESTRING(" + xy() + ", " + xy() + ")");
        break;
      case 4:
        texts.push_back("GEOMETRYCOLLECTION(POINT(" + xy() + "))");
        break;
      default:
        // The outer closing parenthesis is missing, so the parse fails.
        texts.push_back("POLYGON((" + r + ")");  // unreadable
    }
    add_node(g, "geometry", Value::string(texts.back()));
  }
  CurrentSelection sel;
  std::vector<uint32_t> all(texts.size());
  // In a fresh graph, node indices follow insertion order, so index i holds texts[i].
  for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  sel.last_level()->add_selection(std::nullopt, all);

  GeosContext ctx;
  for (int q = 0; q < 40; ++q) {
    // Half steps across -4..4 put query points on grid vertices, on edge midpoints and outside
    // every shape.
    const double px = n(-8, 8) / 2.0, py = n(-8, 8) / 2.0;
    std::vector<uint32_t> want;
    for (uint32_t i = 0; i < texts.size(); ++i) {
      util::Result<Geometry> geometry = parse_wkt(ctx, texts[i]);
      if (geometry.ok() && spatial::contains_point(ctx, *geometry, px, py)) want.push_back(i);
    }
    // The filter takes (lat, lon), that is (py, px), while the direct check takes (x, y).
    EXPECT_EQ(contains_point(g, sel, "geometry", py, px), want) << px << " " << py;

    std::string query;
    if (q % 3 == 0) {
      query = "POINT(" + xy() + ")";
    } else if (q % 3 == 1) {
      query = "LINESTRING(" + xy() + ", " + xy() + ")";
    } else {
      const std::string first = xy();
      // The ring repeats its first point to close; random vertices can make it degenerate, which
      // the ASSERT below only requires to parse.
      query = "POLYGON((" + first + ", " + xy() + ", " + xy() + ", " + first + "))";
    }
    util::Result<Geometry> query_geometry = parse_wkt(ctx, query);
    ASSERT_TRUE(query_geometry.ok()) << query;
    const IntersectsQuery matcher(ctx, std::move(*query_geometry));
    want.clear();
    // When can_match is false, want stays empty, matching intersects_geometry's early empty
    // result.
    for (uint32_t i = 0; i < texts.size() && matcher.can_match(); ++i) {
      util::Result<Geometry> geometry = parse_wkt(ctx, texts[i]);
      if (geometry.ok() && matcher.matches(ctx, *geometry)) want.push_back(i);
    }
    util::Result<std::vector<uint32_t>> got = intersects_geometry(g, sel, "geometry", query);
    ASSERT_TRUE(got.ok());
    // Each node is listed once in index order, so no sort is needed here.
    EXPECT_EQ(*got, want) << query;
  }
}

}  // namespace
}  // namespace mavel::spatial
