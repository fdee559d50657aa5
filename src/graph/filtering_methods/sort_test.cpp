// Tests of node sorting: the pairwise field rule (ties fall through to the
// next field, absent and incomparable values skip a field) and a randomized
// sort of mixed kinds that must finish, permute, and order consistent data
// exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "graph/filtering_methods/filtering_methods.h"

namespace mavel::filtering_methods {
namespace {

using schema::DirGraph;
using schema::NodeData;
using schema::PropertyMap;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Row {
  const char* title;
  std::vector<std::pair<const char*, Value>> props;
};

// Adds the rows in order; node i gets slot i.
DirGraph make_graph(std::vector<Row> rows) {
  DirGraph g;
  for (Row& r : rows) {
    PropertyMap map;
    for (auto& [k, v] : r.props) map.set(k, std::move(v));
    EXPECT_TRUE(
        g.add_node(NodeData(Value::string(r.title), Value::string(r.title), "T", std::move(map)))
            .ok());
  }
  return g;
}

std::vector<std::string> titles(const DirGraph& g, const std::vector<uint32_t>& nodes) {
  std::vector<std::string> out;
  for (uint32_t i : nodes) {
    const NodeData* n = g.node(i);
    out.push_back(n == nullptr ? "-" : std::string(n->title.as_string()));
  }
  return out;
}

TEST(SortNodesByFields, PairwiseRule) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    SortFields fields;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {"equal first field falls through to the second",
       {{"x", {{"dept", Value::string("b")}, {"name", Value::string("x")}}},
        {"z", {{"dept", Value::string("a")}, {"name", Value::string("z")}}},
        {"y", {{"dept", Value::string("a")}, {"name", Value::string("y")}}}},
       {{"dept", true}, {"name", true}},
       {"y", "z", "x"}},
      {"descending puts the largest first and Null last",
       {{"n", {{"v", Value::null()}}},
        {"1", {{"v", Value::int64(1)}}},
        {"2.5", {{"v", Value::float64(2.5)}}},
        {"u2", {{"v", Value::unique_id(2)}}}},
       {{"v", false}},
       {"2.5", "u2", "1", "n"}},
      {"ascending puts Null first",
       {{"1", {{"v", Value::int64(1)}}}, {"n", {{"v", Value::null()}}}},
       {{"v", true}},
       {"n", "1"}},
      {"an absent first field lets the second decide",
       {{"a", {{"v", Value::int64(1)}, {"w", Value::int64(2)}}}, {"b", {{"w", Value::int64(1)}}}},
       {{"v", true}, {"w", true}},
       {"b", "a"}},
      {"a NaN pair skips the field",
       {{"a", {{"v", Value::float64(kNaN)}, {"w", Value::int64(2)}}},
        {"b", {{"v", Value::int64(1)}, {"w", Value::int64(1)}}}},
       {{"v", true}, {"w", true}},
       {"b", "a"}},
      {"a text beside a number skips the field; all skipped keeps input order",
       {{"a", {{"v", Value::string("1")}}}, {"b", {{"v", Value::int64(0)}}}},
       {{"v", true}},
       {"a", "b"}},
      {"equal values keep input order",
       {{"p", {{"v", Value::int64(1)}}},
        {"q", {{"v", Value::float64(1.0)}}},
        {"r", {{"v", Value::unique_id(1)}}},
        {"s", {{"v", Value::int64(0)}}}},
       {{"v", true}},
       {"s", "p", "q", "r"}},
      {"dates sort with texts that read as dates",
       {{"late", {{"v", Value::string("2021-01-01")}}},
        {"mid", {{"v", Value::string("06/15/2020")}}},
        {"early", {{"v", Value::date([] {
                      values::Date d;
                      values::Date::from_ymd(2020, 1, 1, &d);
                      return d;
                    }())}}}},
       {{"v", true}},
       {"early", "mid", "late"}},
      {"integers beyond 2^53 keep their exact order",
       {{"2^53+1", {{"v", Value::int64(9007199254740993)}}},
        {"2^53", {{"v", Value::int64(9007199254740992)}}},
        {"-2^53", {{"v", Value::int64(-9007199254740992)}}},
        {"-2^53-1", {{"v", Value::int64(-9007199254740993)}}}},
       {{"v", true}},
       {"-2^53-1", "-2^53", "2^53", "2^53+1"}},
      {"integers beyond 2^53 as a later field",
       {{"b", {{"k", Value::int64(1)}, {"v", Value::int64(9007199254740993)}}},
        {"a", {{"k", Value::int64(1)}, {"v", Value::int64(9007199254740992)}}}},
       {{"k", true}, {"v", true}},
       {"a", "b"}},
      {"title and id fields",
       {{"b", {}}, {"a", {}}, {"c", {}}},
       {{"title", false}},
       {"c", "b", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DirGraph g = make_graph(c.rows);
    std::vector<uint32_t> nodes;
    for (uint32_t i = 0; i < c.rows.size(); ++i) nodes.push_back(i);
    EXPECT_EQ(titles(g, sort_nodes_by_fields(g, nodes, c.fields)), c.order);
  }
}

TEST(SortNodesByFields, StaleIndicesGetNoValues) {
  DirGraph g = make_graph({{"a", {{"v", Value::int64(2)}}}, {"b", {{"v", Value::int64(1)}}}});
  EXPECT_EQ(titles(g, sort_nodes_by_fields(g, {77, 0, 1}, {{"v", true}})),
            (std::vector<std::string>{"-", "b", "a"}));
}

// 20,000 values of every kind the sort meets. The whole list has no
// consistent order; it must still come back as a permutation. Each subset
// whose values are mutually comparable must come back exactly as a stable
// sort under the reference order gives.
TEST(SortNodesByFields, RandomMixedKinds) {
  constexpr size_t kCount = 20000;
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> kind(0, 6), small(-50, 50), letter(0, 5);
  DirGraph g;
  enum Class { kNumber, kText, kNull, kOther };
  std::vector<Class> cls;
  for (size_t i = 0; i < kCount; ++i) {
    PropertyMap map;
    Class c = kOther;
    switch (kind(rng)) {
      case 0:
        map.set("v", Value::int64(small(rng)));
        c = kNumber;
        break;
      case 1: {  // quarters of both signs, negative zero included
        const double q = small(rng) / 4.0;
        map.set("v", Value::float64((rng() & 1) != 0 ? q : -q));
        c = kNumber;
        break;
      }
      case 2:
        map.set("v", Value::unique_id(static_cast<uint32_t>(small(rng) + 50)));
        c = kNumber;
        break;
      case 3: {
        std::string s;
        for (int k = letter(rng); k >= 0; --k) s += "aB\xC3\xA9z0"[letter(rng)];
        map.set("v", Value::string(s));
        c = kText;
        break;
      }
      case 4:
        map.set("v", Value::null());
        c = kNull;
        break;
      case 5:
        map.set("v", Value::float64(kNaN));
        break;
      default:
        break;  // no "v" at all
    }
    map.set("w", Value::int64(small(rng) % 3));
    cls.push_back(c);
    ASSERT_TRUE(g.add_node(NodeData(Value::unique_id(static_cast<uint32_t>(i)), Value::null(), "T",
                                    std::move(map)))
                    .ok());
  }
  std::vector<uint32_t> all(kCount);
  for (uint32_t i = 0; i < kCount; ++i) all[i] = i;
  std::shuffle(all.begin(), all.end(), rng);

  for (int variant = 0; variant < 4; ++variant) {
    const bool asc = variant % 2 == 0;
    const bool with_w = variant < 2;  // without it, equal keys keep input order
    const SortFields fields = with_w ? SortFields{{"v", asc}, {"w", !asc}} : SortFields{{"v", asc}};
    std::vector<uint32_t> sorted = sort_nodes_by_fields(g, all, fields);
    std::vector<uint32_t> a = sorted, b = all;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    ASSERT_EQ(a, b) << "not a permutation";

    // Reference order for the consistent subsets: exact keys, Null lowest.
    auto key_less = [&](uint32_t x, uint32_t y) {
      const NodeData& nx = *g.node(x);
      const NodeData& ny = *g.node(y);
      const Value& vx = *nx.properties.get("v");
      const Value& vy = *ny.properties.get("v");
      const auto first = [&](const Value& v) {
        return v.is_null()                        ? -1e300L
               : v.kind() == Value::Kind::Float64 ? static_cast<long double>(v.as_float64())
               : v.kind() == Value::Kind::Int64   ? static_cast<long double>(v.as_int64())
                                                  : static_cast<long double>(v.as_unique_id());
      };
      if (vx.is_string() && vy.is_string() && vx.as_string() != vy.as_string()) {
        return asc ? vx.as_string() < vy.as_string() : vx.as_string() > vy.as_string();
      }
      if (!(vx.is_string() && vy.is_string()) && first(vx) != first(vy)) {
        return asc ? first(vx) < first(vy) : first(vx) > first(vy);
      }
      if (!with_w) return false;
      const int64_t wx = nx.properties.get("w")->as_int64();
      const int64_t wy = ny.properties.get("w")->as_int64();
      return asc ? wx > wy : wx < wy;
    };
    for (Class subset : {kNumber, kText}) {
      std::vector<uint32_t> part;
      for (uint32_t i : all) {
        if (cls[i] == subset || (subset == kNumber && cls[i] == kNull)) part.push_back(i);
      }
      std::vector<uint32_t> expected = part;
      std::stable_sort(expected.begin(), expected.end(), key_less);
      EXPECT_EQ(sort_nodes_by_fields(g, part, fields), expected)
          << "subset " << subset << " variant " << variant;
    }
  }
}

}  // namespace
}  // namespace mavel::filtering_methods
