// Tests of node sorting: the pairwise field rule (ties fall through to the
// next field, absent and incomparable values skip a field) and a randomized
// sort of mixed kinds that must finish, permute, and order consistent data
// exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "graph/filtering_methods/filtering_methods.h"

namespace mavel::filtering_methods {
namespace {

using schema::DirGraph;
using schema::NewNode;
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
        g.add_node(NewNode(Value::string(r.title), Value::string(r.title), "T", std::move(map)))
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

enum Class { kNumber, kText, kNull, kOther };

// `count` nodes whose "v" is of every kind the sort meets, with many ties
// (small integers, quarters of both signs, short texts, Null, NaN, absent),
// and a tie-breaking "w" in {-2..2}; node i gets slot i and its class in
// `cls`.
DirGraph make_mixed_graph(size_t count, std::mt19937& rng, std::vector<Class>& cls) {
  std::uniform_int_distribution<int> kind(0, 6), small(-50, 50), letter(0, 5);
  DirGraph g;
  for (size_t i = 0; i < count; ++i) {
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
    EXPECT_TRUE(g.add_node(NewNode(Value::unique_id(static_cast<uint32_t>(i)), Value::null(), "T",
                                   std::move(map)))
                    .ok());
  }
  return g;
}

// 20,000 values of every kind the sort meets. The whole list has no
// consistent order; it must still come back as a permutation. Each subset
// whose values are mutually comparable must come back exactly as a stable
// sort under the reference order gives.
TEST(SortNodesByFields, RandomMixedKinds) {
  constexpr size_t kCount = 20000;
  std::mt19937 rng(2024);
  std::vector<Class> cls;
  DirGraph g = make_mixed_graph(kCount, rng, cls);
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
      const schema::PropRef rx = g.props(nx).get("v");
      const schema::PropRef ry = g.props(ny).get("v");
      const Value& vx = *rx;
      const Value& vy = *ry;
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
      const int64_t wx = g.props(nx).get("w")->as_int64();
      const int64_t wy = g.props(ny).get("w")->as_int64();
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

// The first k of a sort are exactly the full sort's first k: on keyed lists
// (numbers and Null, texts, two keyed fields) through the heap, on mixed
// lists through the full sort, for k around every threshold.
TEST(SortNodesFirstK, PrefixOfTheFullSort) {
  constexpr size_t kCount = 6000;
  std::mt19937 rng(77);
  std::vector<Class> cls;
  DirGraph g = make_mixed_graph(kCount, rng, cls);
  std::vector<uint32_t> all(kCount);
  for (uint32_t i = 0; i < kCount; ++i) all[i] = i;
  std::shuffle(all.begin(), all.end(), rng);
  std::vector<uint32_t> numbers, texts;
  for (uint32_t i : all) {
    if (cls[i] == kNumber || cls[i] == kNull) numbers.push_back(i);
    if (cls[i] == kText) texts.push_back(i);
  }
  numbers.push_back(kCount + 5);  // a stale index: absent, so the full sort decides
  const std::vector<std::pair<const char*, std::vector<uint32_t>>> lists = {
      {"mixed", all}, {"numbers", numbers}, {"texts", texts}, {"numbers, live only", {}}};
  for (const auto& [what, given] : lists) {
    std::vector<uint32_t> list = given;
    if (list.empty()) list.assign(numbers.begin(), numbers.end() - 1);
    for (const SortFields& fields :
         {SortFields{{"v", true}}, SortFields{{"v", false}}, SortFields{{"w", true}, {"v", false}},
          SortFields{{"v", false}, {"w", true}}, SortFields{{"none", true}}}) {
      const std::vector<uint32_t> full = sort_nodes_by_fields(g, list, fields);
      const size_t n = list.size();
      for (size_t k : {size_t{0}, size_t{1}, size_t{2}, size_t{50}, size_t{100}, n / 4 - 1, n / 4,
                       n - 1, n, n + 3}) {
        const std::vector<uint32_t> expected(full.begin(), full.begin() + std::min(k, n));
        EXPECT_EQ(sort_nodes_first_k(g, list, fields, k), expected)
            << what << " k=" << k << " first field " << fields[0].first << " " << fields[0].second;
      }
    }
  }
}

// A pending sort ends in the same selection as the sort: completed by a
// reader, or cut by a limit (every group and the recorded operations).
TEST(PendingSort, SameSelectionAsTheSort) {
  constexpr size_t kCount = 3000;
  std::mt19937 rng(5);
  std::vector<Class> cls;
  DirGraph g = make_mixed_graph(kCount, rng, cls);
  // Groups by parent (the map's own iteration order differs from table to
  // table), and the number of recorded operations.
  const auto level_of = [](const schema::CurrentSelection& sel) {
    const schema::SelectionLevel& level = *sel.last_level();
    std::map<int64_t, std::vector<uint32_t>> groups;
    for (const schema::GroupView& g : level.selections)
      groups[g.parent ? *g.parent : -1].assign(g.nodes.begin(), g.nodes.end());
    return std::make_tuple(groups, level.operations.size(),
                           level.scope(schema::FreshLevel::AllNodes));
  };
  for (bool all_nodes : {false, true}) {
    schema::CurrentSelection base;
    if (!all_nodes) {
      std::vector<std::vector<uint32_t>> groups(7);
      for (uint32_t i = 0; i < kCount; ++i) {
        if (cls[i] != kText) groups[rng() % groups.size()].push_back(i);
      }
      for (uint32_t p = 0; p < groups.size(); ++p) {
        base.last_level()->add_selection(p == 0 ? schema::ParentKey{} : p, groups[p]);
      }
      base.last_level()->mark_narrowed();
    }
    for (const SortFields& fields : {SortFields{{"v", false}}, SortFields{{"w", true}, {"v", true}},
                                     SortFields{{"v", true}, {"w", false}}}) {
      schema::CurrentSelection sorted = base, pending = base;
      ASSERT_TRUE(sort_nodes(sorted, g, fields).ok());
      ASSERT_TRUE(sort_nodes_pending(pending, g, fields).ok());
      ASSERT_TRUE(pending.pending_sort.has_value());
      for (size_t limit : {size_t{0}, size_t{1}, size_t{30}, size_t{5000}}) {
        schema::CurrentSelection a = sorted, b = pending;
        ASSERT_TRUE(limit_nodes_per_group(a, g, limit).ok());
        ASSERT_TRUE(limit_nodes_per_group(b, g, limit).ok());
        EXPECT_FALSE(b.pending_sort.has_value());
        EXPECT_EQ(level_of(a), level_of(b)) << "limit " << limit;
      }
      // A second sort over a pending one sorts the completed order.
      schema::CurrentSelection twice = sorted, twice_pending = pending;
      complete_pending_sort(pending, g);
      EXPECT_FALSE(pending.pending_sort.has_value());
      EXPECT_EQ(level_of(sorted), level_of(pending));
      ASSERT_TRUE(sort_nodes(twice, g, {{"w", false}}).ok());
      ASSERT_TRUE(sort_nodes_pending(twice_pending, g, {{"w", false}}).ok());
      complete_pending_sort(twice_pending, g);
      EXPECT_EQ(level_of(twice), level_of(twice_pending));
    }
  }
}

}  // namespace
}  // namespace mavel::filtering_methods
