// WKT filters over a store filled directly: which node values count as
// geometries, repeated nodes, and the query error that comes before any node.

#include "graph/spatial/geometry_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mavel::spatial {
namespace {

using schema::CurrentSelection;
using schema::DirGraph;
using schema::NodeData;
using schema::PropertyMap;
using values::Value;

constexpr const char* kSquare = "POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))";

uint32_t add_node(DirGraph& g, const char* field, Value value) {
  PropertyMap map;
  map.set(field, std::move(value));
  auto r =
      g.add_node(NodeData(Value::int64(g.node_count()), Value::string("n"), "P", std::move(map)));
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
    ASSERT_TRUE(g_.remove_node(gone_).has_value());
    // The square twice (two parents), every other kind of node once.
    sel_.last_level()->add_selection(1u, {square_, point_, number_, broken_});
    sel_.last_level()->add_selection(2u, {square_, elsewhere_, gone_, 999});
  }

  DirGraph g_;
  CurrentSelection sel_;
  uint32_t square_ = 0, point_ = 0, number_ = 0, broken_ = 0, elsewhere_ = 0, gone_ = 0;
};

TEST_F(GeometryFilters, OnlyReadableTextsCountAndRepeatsStay) {
  EXPECT_EQ(contains_point(g_, sel_, "geometry", 0.5, 0.5),
            (std::vector<uint32_t>{square_, square_}));
  EXPECT_EQ(contains_point(g_, sel_, "shape", 0.5, 0.5), (std::vector<uint32_t>{elsewhere_}));
  EXPECT_TRUE(contains_point(g_, sel_, "no such field", 0.5, 0.5).empty());

  util::Result<std::vector<uint32_t>> hit =
      intersects_geometry(g_, sel_, "geometry", "POINT(0.5 0.5)");
  ASSERT_TRUE(hit.ok());
  std::vector<uint32_t> got = *hit;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<uint32_t>{square_, square_, point_}));

  std::vector<uint32_t> near = near_point_km_from_geometry(g_, sel_, "geometry", 0.5, 0.5, 1.0);
  std::sort(near.begin(), near.end());
  EXPECT_EQ(near, (std::vector<uint32_t>{square_, square_, point_}));
}

TEST_F(GeometryFilters, UnreadableQueryFailsEvenWithoutNodes) {
  CurrentSelection empty;
  util::Result<std::vector<uint32_t>> r = intersects_geometry(g_, empty, "geometry", "POINT(");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("Invalid WKT: ", 0), 0u);
}

}  // namespace
}  // namespace mavel::spatial
