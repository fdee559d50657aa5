// Coordinate filters and measures over a store filled directly: how
// coordinates are read, the exact distances, the inclusive tests, and the
// selection a filter leaves behind.

#include "graph/spatial/coordinate_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph/schema/selection_testing.h"
#include "graph/spatial/coordinates.h"
#include "graph/spatial/node_set.h"

namespace mavel::spatial {
namespace {

using schema::CurrentSelection;
using schema::DirGraph;
using schema::NewNode;
using schema::NodeData;
using schema::PropertyMap;
using values::Value;

using schema::testing::parentless;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A null value leaves the property unset, so the node lacks that coordinate. The node count serves
// as the new node's id.
uint32_t add_node(DirGraph& g, Value lat, Value lon) {
  PropertyMap map;
  if (!lat.is_null()) map.set("latitude", std::move(lat));
  if (!lon.is_null()) map.set("longitude", std::move(lon));
  auto r =
      g.add_node(NewNode(Value::int64(g.node_count()), Value::string("n"), "P", std::move(map)));
  EXPECT_TRUE(r.ok());
  return r.value();
}

uint32_t add_at(DirGraph& g, double lat, double lon) {
  return add_node(g, Value::float64(lat), Value::float64(lon));
}

// A fresh selection whose last level holds the given nodes in one parentless group.
CurrentSelection select(std::vector<uint32_t> nodes) {
  CurrentSelection s;
  s.last_level()->add_selection(std::nullopt, std::move(nodes));
  return s;
}

struct CoordinateCase {
  Value value;
  std::optional<double> expected;  // nullopt: no coordinate
};

// Whole-text decimals, integers and floats are read. Surrounding spaces, commas, hex and texts
// without digits are refused.
TEST(CoordinateValue, ReadsFloatsIntegersAndDecimalTexts) {
  const std::vector<CoordinateCase> cases = {
      {Value::float64(60.5), 60.5},
      {Value::int64(5), 5.0},
      {Value::int64(9007199254740993), 9007199254740992.0},  // nearest double
      {Value::string("60.5"), 60.5},
      {Value::string("-1e2"), -100.0},
      {Value::string("+.5"), 0.5},
      {Value::string("5."), 5.0},
      {Value::string("INF"), kInf},
      {Value::string("-Infinity"), -kInf},
      {Value::string("60,5"), std::nullopt},
      {Value::string(" 60.5"), std::nullopt},
      {Value::string("60.5 "), std::nullopt},
      {Value::string("1,000"), std::nullopt},
      {Value::string("0x10"), std::nullopt},
      {Value::string(""), std::nullopt},
      {Value::string("."), std::nullopt},
      {Value::string("e5"), std::nullopt},
      {Value::unique_id(5), std::nullopt},
      {Value::boolean(true), std::nullopt},
      {Value::null(), std::nullopt},
  };
  for (const CoordinateCase& c : cases) {
    SCOPED_TRACE(c.value.debug_text());
    std::optional<double> got = coordinate_value(c.value);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    }
  }
  // NaN never equals itself, so it is checked with isnan instead of through the table.
  std::optional<double> nan = coordinate_value(Value::string("nan"));
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(CoordinateReader, NeedsBothPropertiesOnALiveNode) {
  DirGraph g;
  const uint32_t text_and_int = add_node(g, Value::string("60.5"), Value::int64(5));
  const uint32_t no_lon = add_node(g, Value::float64(1.0), Value::null());
  const uint32_t bool_lat = add_node(g, Value::boolean(true), Value::float64(1.0));
  const uint32_t removed = add_at(g, 1.0, 1.0);
  // Removing the node makes reads on it fail even though its properties were set.
  ASSERT_TRUE(g.remove_node(removed));

  const CoordinateReader reader("latitude", "longitude");
  double lat = 0;
  double lon = 0;
  ASSERT_TRUE(reader.read(g, text_and_int, &lat, &lon));
  EXPECT_EQ(lat, 60.5);
  EXPECT_EQ(lon, 5.0);
  EXPECT_FALSE(reader.read(g, no_lon, &lat, &lon));
  EXPECT_FALSE(reader.read(g, bool_lat, &lat, &lon));
  EXPECT_FALSE(reader.read(g, removed, &lat, &lon));
  // Index 1000 is past the four nodes that were added.
  EXPECT_FALSE(reader.read(g, 1000, &lat, &lon));
  // A name no node ever had is not an error.
  const CoordinateReader unknown("no such latitude field", "longitude");
  EXPECT_FALSE(unknown.read(g, text_and_int, &lat, &lon));
}

TEST(CoordinateReader, FollowsTheNodeTypeFromNodeToNode) {
  // Nodes of four types in turn, each type with its own columns in its own order (enough
  // rows for dense ones, one with gaps): each node is read from its own type's columns.
  DirGraph g;
  std::vector<uint32_t> nodes;
  auto add = [&](const char* type, PropertyMap map) {
    auto r =
        g.add_node(NewNode(Value::int64(g.node_count()), Value::string("n"), type, std::move(map)));
    ASSERT_TRUE(r.ok());
    nodes.push_back(r.value());
  };
  constexpr int kRounds = 90;
  for (int i = 0; i < kRounds; ++i) {
    PropertyMap p;
    // Every fifth P node (i = 0, 5, 10, ...) lacks longitude, so its read fails.
    if (i % 5 != 0) p.set("longitude", Value::float64(i));
    p.set("latitude", Value::float64(-i));
    add("P", std::move(p));
    PropertyMap q;
    // Q nodes have latitude only, so every read on them fails.
    q.set("latitude", Value::int64(i));
    add("Q", std::move(q));
    PropertyMap r;
    // R latitudes are texts that parse, and their longitudes are integers.
    r.set("latitude", Value::string(std::to_string(i)));
    r.set("longitude", Value::int64(2 * i));
    add("R", std::move(r));
    add("E", PropertyMap());
  }
  const CoordinateReader reader("latitude", "longitude");
  for (int i = 0; i < kRounds; ++i) {
    double lat = 0;
    double lon = 0;
    // Four nodes are added per round, so nodes[4*i] is round i's P node.
    ASSERT_EQ(reader.read(g, nodes[4 * i], &lat, &lon), i % 5 != 0) << i;
    if (i % 5 != 0) {
      EXPECT_EQ(lat, -i);
      EXPECT_EQ(lon, i);
    }
    EXPECT_FALSE(reader.read(g, nodes[4 * i + 1], &lat, &lon)) << i;
    ASSERT_TRUE(reader.read(g, nodes[4 * i + 2], &lat, &lon)) << i;
    EXPECT_EQ(lat, i);
    EXPECT_EQ(lon, 2 * i);
    EXPECT_FALSE(reader.read(g, nodes[4 * i + 3], &lat, &lon)) << i;
  }
}

TEST(Haversine, MatchesTheGreatCircleValues) {
  // One degree of latitude along a meridian: 6371 * pi / 180.
  EXPECT_NEAR(HaversineCentre(61.0, 5.0).distance_km(60.0, 5.0), 111.19492664455873, 1e-9);
  EXPECT_EQ(HaversineCentre(60.0, 5.0).distance_km(60.0, 5.0), 0.0);
  // Antipodes: half the circumference.
  EXPECT_NEAR(HaversineCentre(0.0, 180.0).distance_km(0.0, 0.0), 20015.086796020572, 1e-9);
  // Rounding puts the haversine term of this pair at 1.0000000000000002;
  // unclamped, asin gives NaN and the node would silently drop out.
  const double d = HaversineCentre(85.74577602624232, 139.16055771412914)
                       .distance_km(-85.74577602624232, -40.83944228587086);
  EXPECT_FALSE(std::isnan(d));
  EXPECT_NEAR(d, 20015.086796020572, 1e-9);
  // A NaN input gives a NaN distance, which then fails the filter's comparison.
  EXPECT_TRUE(std::isnan(HaversineCentre(0.0, 0.0).distance_km(kNaN, 0.0)));
}

TEST(CoordinateFilters, TestsAreInclusiveAndNaNKeepsNodesOut) {
  DirGraph g;
  // edge sits exactly on the box's lat 10 boundary, while outside lies 0.5 beyond it.
  const uint32_t edge = add_at(g, 10.0, 5.0);
  const uint32_t inside = add_at(g, 5.0, 5.0);
  const uint32_t outside = add_at(g, 10.5, 5.0);
  const uint32_t nan_node = add_at(g, kNaN, 5.0);
  const CurrentSelection s = select({edge, inside, outside, nan_node});

  EXPECT_EQ(within_bounds(g, s, "latitude", "longitude", 0, 10, 0, 10),
            (std::vector<uint32_t>{edge, inside}));
  // No wrap-around: an inverted box keeps nothing.
  EXPECT_TRUE(within_bounds(g, s, "latitude", "longitude", 0, 10, 10, 0).empty());
  EXPECT_TRUE(within_bounds(g, s, "latitude", "longitude", kNaN, 10, 0, 10).empty());

  // A distance limit of 0 keeps only the node exactly at the centre.
  EXPECT_EQ(near_point(g, s, "latitude", "longitude", 5.0, 5.0, 0.0),
            (std::vector<uint32_t>{inside}));
  // edge lies exactly 5 away and passes, while outside at 5.5 does not.
  EXPECT_EQ(near_point(g, s, "latitude", "longitude", 5.0, 5.0, 5.0),
            (std::vector<uint32_t>{edge, inside}));
  EXPECT_TRUE(near_point(g, s, "latitude", "longitude", 5.0, 5.0, kNaN).empty());
}

TEST(CoordinateFilters, NearPointKmAroundOneDegree) {
  DirGraph g;
  const uint32_t a = add_at(g, 61.0, 5.0);
  const CurrentSelection s = select({a});
  // One degree is about 111.19 km, which lies between the limits 111 and 112.
  EXPECT_TRUE(near_point_km(g, s, "latitude", "longitude", 60.0, 5.0, 111.0).empty());
  EXPECT_EQ(near_point_km(g, s, "latitude", "longitude", 60.0, 5.0, 112.0),
            (std::vector<uint32_t>{a}));
}

TEST(CoordinateFilters, NodeListComesFromTheLastLevelWithRepetitions) {
  DirGraph g;
  const uint32_t a = add_at(g, 1.0, 1.0);
  const uint32_t b = add_at(g, 3.0, 3.0);
  CurrentSelection s;
  // The groups are keyed by parents a and b, and together they list b, b, a.
  s.last_level()->add_selection(a, {b});
  s.last_level()->add_selection(b, {b, a});
  std::vector<uint32_t> kept = within_bounds(g, s, "latitude", "longitude", 0, 5, 0, 5);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<uint32_t>{a, b, b}));
  // b counts twice in the mean: (1 + 3 + 3) / 3.
  std::optional<MeanPosition> mean = calculate_centroid(g, s, "latitude", "longitude");
  ASSERT_TRUE(mean.has_value());
  EXPECT_DOUBLE_EQ(mean->latitude, 7.0 / 3.0);

  // An empty last level lists nothing (not the whole graph), and so does a
  // selection without levels.
  CurrentSelection fresh;
  // An empty last level lists nothing, so the filter keeps nothing and the measures give no value.
  EXPECT_TRUE(within_bounds(g, fresh, "latitude", "longitude", 0, 5, 0, 5).empty());
  EXPECT_FALSE(get_bounds(g, fresh, "latitude", "longitude").has_value());
  fresh.levels.clear();
  EXPECT_FALSE(calculate_centroid(g, fresh, "latitude", "longitude").has_value());
}

TEST(CoordinateMeasures, BoundsIgnoreNaNAndKeepStartValuesOverNaNAlone) {
  DirGraph g;
  const uint32_t a = add_at(g, 2.0, -3.0);
  const uint32_t b = add_at(g, -1.0, 7.0);
  const uint32_t n = add_at(g, kNaN, kNaN);

  std::optional<Bounds> one = get_bounds(g, select({a}), "latitude", "longitude");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->min_lat, 2.0);
  EXPECT_EQ(one->max_lat, 2.0);
  EXPECT_EQ(one->min_lon, -3.0);
  EXPECT_EQ(one->max_lon, -3.0);

  // n comes first, yet its NaNs do not displace the starting values before a and b are read.
  std::optional<Bounds> mixed = get_bounds(g, select({n, a, b}), "latitude", "longitude");
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->min_lat, -1.0);
  EXPECT_EQ(mixed->max_lat, 2.0);
  EXPECT_EQ(mixed->min_lon, -3.0);
  EXPECT_EQ(mixed->max_lon, 7.0);

  const double kMax = std::numeric_limits<double>::max();
  // The NaN node still counts as seen, so a box is returned holding only the starting values.
  std::optional<Bounds> nan_only = get_bounds(g, select({n}), "latitude", "longitude");
  ASSERT_TRUE(nan_only.has_value());
  EXPECT_EQ(nan_only->min_lat, kMax);
  EXPECT_EQ(nan_only->max_lat, -kMax);
}

TEST(FilterResult, ClearsTheSelectionToOneGroupAndOneStep) {
  CurrentSelection s;
  s.last_level()->add_selection(std::nullopt, {1, 2});
  s.add_level();
  s.last_level()->add_selection(4u, {5});
  s.add_plan_step(schema::PlanStep("TYPE_FILTER", std::string("P"), 2));

  // set_filter_result collapses the selection to a single level holding this list, repetitions
  // included. It clears that level's operations and leaves one plan step without a node type,
  // whose estimated and actual rows both equal the list size.
  set_filter_result(s, "NEAR_POINT_KM", {7, 7, 3});
  ASSERT_EQ(s.levels.size(), 1u);
  EXPECT_EQ(s.current_level, 0u);
  const schema::SelectionLevel& level = s.levels.front();
  ASSERT_EQ(level.selections.size(), 1u);
  EXPECT_EQ(parentless(level), (std::vector<uint32_t>{7, 7, 3}));
  EXPECT_TRUE(level.operations.empty());
  ASSERT_EQ(s.execution_plan.size(), 1u);
  const schema::PlanStep& step = s.execution_plan.front();
  EXPECT_EQ(step.operation, "NEAR_POINT_KM");
  EXPECT_FALSE(step.node_type.has_value());
  EXPECT_EQ(step.estimated_rows, 3u);
  EXPECT_EQ(step.actual_rows, std::optional<uint64_t>(3));

  // An empty list still leaves one level with an empty group and an estimate of 0.
  set_filter_result(s, "WITHIN_BOUNDS", {});
  EXPECT_TRUE(parentless(s.levels.front()).empty());
  EXPECT_EQ(s.execution_plan.front().estimated_rows, 0u);
}

}  // namespace
}  // namespace mavel::spatial
