// Condition filtering of node lists: the type path, the index paths and the
// scan.
//
// Indexes are variant-exact (Int64 30 and Float64 30.0 are different keys)
// while conditions equate numbers across kinds, so an index path probes every
// numeric key equal to the operand (at most three: values_equal is exact, so a
// number equals one integer at most). An `in` list is looked up the same way,
// each listed value through the id index, the title lookup or a property
// index, and the scan tests it against the list held as a set (value_set.h).
// Index answers only nominate candidates: each candidate is re-tested by the
// scan test, and the result keeps the input's order and duplicates, so an
// index never changes what a filter returns.

#include "graph/filtering_methods/filtering_methods.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <type_traits>

#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include "datatypes/values/exact_numbers.h"
#include "graph/filtering_methods/prefetch.h"
#include "graph/filtering_methods/property_cursor.h"
#include "graph/filtering_methods/value_set.h"
#include "graph/lookups.h"
#include "util/work_count.h"

namespace mavel::filtering_methods {
namespace {

using schema::DirGraph;
using schema::NodeData;
using Kind = values::Value::Kind;
using CondKind = values::FilterCondition::Kind;

// Where a condition reads its field from.
enum class FieldSource : uint8_t { kId, kTitle, kProperty, kNeverPresent };

// An order test against numeric operands read as doubles. For a Float64
// value compare_values is the IEEE comparison of the two doubles (NaN
// unordered), so the test needs neither the general comparison nor its
// kind dispatch.
enum class FloatTest : uint8_t { kNone, kGreater, kGreaterEqual, kLess, kLessEqual, kBetween };

struct PreparedCondition {
  const std::string* key;
  const FilterCondition* condition;
  FieldSource source;
  interner::Symbol symbol;  // kProperty only
  PropertyCursor cursor;    // kProperty only
  FloatTest float_test = FloatTest::kNone;
  double low = 0.0;   // the operand, or Between's lower bound
  double high = 0.0;  // Between's upper bound
  // Set when every operand of the float test is an Int64 or a UniqueId, or when every one
  // is a Float64: an Int64 value then compares with them as an integer, or (while its
  // double is exact) as a double.
  bool integer_operands = false;
  bool float_operands = false;
  int64_t int_low = 0;
  int64_t int_high = 0;
  // An In condition's list as a set: one probe per value instead of a pass over the list.
  std::shared_ptr<const ValueSet> members{};
};

// The exact integer of an Int64 or UniqueId operand.
bool integer_operand(const Value& v, int64_t* out) {
  if (v.kind() == Kind::Int64) {
    *out = v.as_int64();
    return true;
  }
  if (v.kind() == Kind::UniqueId) {
    *out = v.as_unique_id();
    return true;
  }
  return false;
}

// How the test's operands meet an Int64 value (see PreparedCondition).
void prepare_integer_test(PreparedCondition& p, const Value& low, const Value& high) {
  p.integer_operands = integer_operand(low, &p.int_low) && integer_operand(high, &p.int_high);
  p.float_operands = low.kind() == Kind::Float64 && high.kind() == Kind::Float64;
}

// A numeric operand whose double is itself, so that a Float64 value compares with the
// double exactly as compare_values compares it with the operand.
bool exact_as_double(const Value& v) {
  return v.kind() != Kind::Int64 || values::int_is_exact_double(v.as_int64());
}

// The float test of a condition, when its operands are all numbers that doubles hold exactly.
void prepare_float_test(PreparedCondition& p) {
  const FilterCondition& c = *p.condition;
  switch (c.kind()) {
    case CondKind::GreaterThan:
    case CondKind::GreaterThanEquals:
    case CondKind::LessThan:
    case CondKind::LessThanEquals:
      if (!c.operand().is_number() || !exact_as_double(c.operand())) return;
      p.low = values::number_as_double(c.operand());
      p.float_test = c.kind() == CondKind::GreaterThan         ? FloatTest::kGreater
                     : c.kind() == CondKind::GreaterThanEquals ? FloatTest::kGreaterEqual
                     : c.kind() == CondKind::LessThan          ? FloatTest::kLess
                                                               : FloatTest::kLessEqual;
      prepare_integer_test(p, c.operand(), c.operand());
      return;
    case CondKind::Between:
      if (!c.lower().is_number() || !c.upper().is_number() || !exact_as_double(c.lower()) ||
          !exact_as_double(c.upper())) {
        return;
      }
      p.low = values::number_as_double(c.lower());
      p.high = values::number_as_double(c.upper());
      p.float_test = FloatTest::kBetween;
      prepare_integer_test(p, c.lower(), c.upper());
      return;
    default:
      return;
  }
}

template <typename T>
[[gnu::always_inline]] inline bool passes_order_test(T v, FloatTest test, T low, T high) {
  switch (test) {
    case FloatTest::kGreater:
      return v > low;
    case FloatTest::kGreaterEqual:
      return v >= low;
    case FloatTest::kLess:
      return v < low;
    case FloatTest::kLessEqual:
      return v <= low;
    case FloatTest::kBetween:
      return v >= low && v <= high;
    case FloatTest::kNone:
      break;
  }
  return false;
}

[[gnu::always_inline]] inline bool passes_float_test(double v, const PreparedCondition& p) {
  return passes_order_test(v, p.float_test, p.low, p.high);
}

// The test of a present value by the comparison rules, with an In list held as a set.
[[gnu::noinline]] bool general_passes(const Value& v, const PreparedCondition& p) {
  if (p.members) return p.members->contains(v);
  return matches_condition(v, *p.condition);
}

// The condition test of an Int64 value. Against float operands the integer's double stands
// for it only while that double is exact (|v| <= 2^53 always is).
[[gnu::always_inline]] inline bool integer_passes(int64_t v, const PreparedCondition& p) {
  constexpr int64_t kTwo53 = int64_t{1} << 53;
  if (p.integer_operands) return passes_order_test(v, p.float_test, p.int_low, p.int_high);
  if (p.float_operands && v >= -kTwo53 && v <= kTwo53) {
    return passes_float_test(static_cast<double>(v), p);
  }
  return general_passes(Value::int64(v), p);
}

// Conditions in key order (the map's own order is unspecified), with property
// names resolved once. A name never interned is a property no node has.
std::vector<PreparedCondition> prepare(const ConditionMap& conditions) {
  std::vector<PreparedCondition> out;
  out.reserve(conditions.size());
  for (const auto& [key, condition] : conditions) {
    PreparedCondition p{&key, &condition, FieldSource::kProperty, {}, {}};
    prepare_float_test(p);
    if (condition.kind() == CondKind::In) p.members = std::make_shared<ValueSet>(condition.list());
    if (key == "id") {
      p.source = FieldSource::kId;
    } else if (key == "title") {
      p.source = FieldSource::kTitle;
    } else if (auto sym = interner::Symbol::find(key)) {
      p.symbol = *sym;
      p.cursor = PropertyCursor(*sym);
    } else {
      p.source = FieldSource::kNeverPresent;
    }
    out.push_back(p);
  }
  std::sort(out.begin(), out.end(),
            [](const PreparedCondition& a, const PreparedCondition& b) { return *a.key < *b.key; });
  return out;
}

// The test of a present value.
[[gnu::always_inline]] inline bool value_passes(const Value& v, const PreparedCondition& p) {
  if (p.float_test != FloatTest::kNone && v.kind() == Kind::Float64) {
    return passes_float_test(v.as_float64(), p);
  }
  return general_passes(v, p);
}

// A property's test read from its column. A typed column's number is tested in place: a
// Float64 value is the column's double, an Int64 value its integer, so the answer is the
// one the same test gives the value made from them.
[[gnu::always_inline]] inline bool property_passes(const DirGraph& graph, interner::Symbol type,
                                                   uint32_t row, PreparedCondition& p) {
  const schema::Column* column = p.cursor.column(graph, type);
  if (column == nullptr) return p.condition->kind() == CondKind::IsNull;
  return column->visit(row, [&](const auto& v) {
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, schema::Column::Absent>) {
      return p.condition->kind() == CondKind::IsNull;
    } else if constexpr (std::is_same_v<T, Value>) {
      return value_passes(v, p);
    } else if constexpr (std::is_same_v<T, double>) {
      if (p.float_test != FloatTest::kNone) return passes_float_test(v, p);
      return general_passes(Value::float64(v), p);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      return integer_passes(v, p);
    } else {
      return value_passes(Value::boolean(v), p);
    }
  });
}

// The test of one condition on one node.
[[gnu::always_inline]] inline bool condition_passes(const DirGraph& graph, const NodeData& node,
                                                    PreparedCondition& p) {
  switch (p.source) {
    case FieldSource::kProperty:
      return property_passes(graph, node.node_type, node.row, p);
    case FieldSource::kId:
      return value_passes(node.id, p);
    case FieldSource::kTitle:
      return value_passes(node.title, p);
    case FieldSource::kNeverPresent:
      break;
  }
  return p.condition->kind() == CondKind::IsNull;
}

// The same test of a node known only by its locator, for conditions that read no field
// of the slot (see reads_slot).
[[gnu::always_inline]] inline bool condition_passes(const DirGraph& graph,
                                                    const NodeData::Locator& node,
                                                    PreparedCondition& p) {
  if (p.source == FieldSource::kProperty)
    return property_passes(graph, node.node_type, node.row, p);
  return p.condition->kind() == CondKind::IsNull;
}

// Whether some condition reads the id or the title, which only the slot holds.
bool reads_slot(const std::vector<PreparedCondition>& prepared) {
  return std::any_of(prepared.begin(), prepared.end(), [](const PreparedCondition& p) {
    return p.source == FieldSource::kId || p.source == FieldSource::kTitle;
  });
}

// The scan test of one node (its slot or its locator): every condition, stopping at the
// first failure.
template <typename Node>
bool node_passes(const DirGraph& graph, const Node& node,
                 std::vector<PreparedCondition>& prepared) {
  for (PreparedCondition& p : prepared) {
    if (!condition_passes(graph, node, p)) return false;
  }
  return true;
}

// A type's column of numbers, held at hand for a run of its nodes.
struct NumberRun {
  interner::Symbol type;           // the type of the last node met
  const double* floats = nullptr;  // a column of doubles; else ints
  const int64_t* ints = nullptr;
  const uint64_t* present = nullptr;
  size_t rows = 0;  // rows below this have a presence bit and a number; 0 with no numbers

  void meet(const DirGraph& graph, interner::Symbol node_type, PreparedCondition& p) {
    type = node_type;
    const schema::Column* column = p.cursor.column(graph, node_type);
    const schema::Column::NumberView numbers =
        column == nullptr ? schema::Column::NumberView() : column->numbers();
    floats = numbers.floats;
    ints = numbers.ints;
    present = numbers.present;
    rows = numbers.end;
  }
};

// The general test of scan_number_range, kept out of its loop so that the loop stays small.
[[gnu::noinline]] bool passes_off_hand(const DirGraph& graph, const NodeData::Locator& node,
                                       PreparedCondition& p) {
  return condition_passes(graph, node, p);
}

// scan_range for a lone float test of a property over locators. While the nodes come from
// one type whose column holds numbers of one kind, the test reads the column's arrays kept
// at hand, with no branch on the answer: a number is read below `rows` whether or not its
// presence bit is set, and the bit decides. Other nodes take the general test.
size_t scan_number_range(const DirGraph& graph, LocatorWalk& walk, std::span<const uint32_t> nodes,
                         size_t begin, size_t end, PreparedCondition& only, uint32_t* out) {
  NumberRun run;
  size_t kept = 0;
  for (size_t p = begin; p < end; ++p) {
    const NodeData::Locator* node = walk.at(p);
    size_t take = 0;
    if (node != nullptr) {
      if (node->node_type != run.type || run.type.empty()) run.meet(graph, node->node_type, only);
      const uint32_t row = node->row;
      if (row < run.rows) {
        const size_t has = (run.present[row >> 6] >> (row & 63)) & 1;
        const bool passes = run.floats != nullptr ? passes_float_test(run.floats[row], only)
                                                  : integer_passes(run.ints[row], only);
        take = has & static_cast<size_t>(passes);
      } else {
        take = passes_off_hand(graph, *node, only) ? 1 : 0;
      }
    }
    __asm__("" : "+r"(take));  // as in scan_range
    out[kept] = nodes[p];
    kept += take;
  }
  return kept;
}

// Writes the passing nodes among positions [begin, end) of the walk's list
// to `out` in order and returns their count. `out` may be the list itself
// from `begin` on: a position is written only after it was read.
template <typename W>
size_t scan_range(const DirGraph& graph, W& walk, std::span<const uint32_t> nodes, size_t begin,
                  size_t end, std::vector<PreparedCondition>& prepared, uint32_t* out) {
  testing::work().filter_nodes_visited += end - begin;
  if constexpr (std::is_same_v<W, LocatorWalk>) {
    if (prepared.size() == 1 && prepared[0].source == FieldSource::kProperty &&
        prepared[0].float_test != FloatTest::kNone) {
      return scan_number_range(graph, walk, nodes, begin, end, prepared[0], out);
    }
  }
  size_t kept = 0;
  if (prepared.size() == 1) {  // the common case, with the test inlined
    PreparedCondition& only = prepared.front();
    for (size_t p = begin; p < end; ++p) {
      const auto* node = walk.at(p);
      // Written always and kept by count: about half the nodes of a range
      // test pass in no pattern, which a branch would mispredict. The empty
      // asm hides that the count is 0 or 1, so that the compiler does not
      // turn the count back into a branch.
      size_t take = node != nullptr && condition_passes(graph, *node, only) ? 1 : 0;
      __asm__("" : "+r"(take));
      out[kept] = nodes[p];
      kept += take;
    }
  } else {
    for (size_t p = begin; p < end; ++p) {
      const auto* node = walk.at(p);
      if (node != nullptr && node_passes(graph, *node, prepared)) out[kept++] = nodes[p];
    }
  }
  return kept;
}

// A list that kept few of its nodes should not hold on to the room of all.
void trim(std::vector<uint32_t>& nodes) {
  if (nodes.size() < nodes.capacity() / 4) nodes.shrink_to_fit();
}

// Keeps the passing nodes in place.
template <typename W>
std::vector<uint32_t> scan(const DirGraph& graph, std::vector<uint32_t> nodes,
                           std::vector<PreparedCondition>& prepared) {
  W walk(graph, nodes);
  nodes.resize(scan_range(graph, walk, nodes, 0, nodes.size(), prepared, nodes.data()));
  trim(nodes);
  return nodes;
}

// The passing nodes of a list read in place, gathered a stretch at a time:
// the answer's memory is written once, and only as far as it is used.
template <typename W>
std::vector<uint32_t> scan_view(const DirGraph& graph, std::span<const uint32_t> nodes,
                                std::vector<PreparedCondition>& prepared) {
  constexpr size_t kStretch = 1024;
  uint32_t stretch[kStretch];
  std::vector<uint32_t> out;
  out.reserve(nodes.size());
  W walk(graph, nodes);
  for (size_t begin = 0; begin < nodes.size(); begin += kStretch) {
    const size_t end = std::min(nodes.size(), begin + kStretch);
    const size_t kept = scan_range(graph, walk, nodes, begin, end, prepared, stretch);
    out.insert(out.end(), stretch, stretch + kept);
  }
  trim(out);
  return out;
}

using KeyVariants = absl::InlinedVector<Value, 3>;

// The most composite keys one filter may probe: every combination of the
// operands' equal keys is looked up, and a number has up to three of them,
// so this admits four numeric properties (3^4).
constexpr size_t kMaxCompositeProbes = 81;

// Every index key that values_equal finds equal to `x` (none for NaN).
KeyVariants equal_keys(const Value& x) { return lookups::cross_numeric_keys(x); }

// An equality or a membership: a condition met only by values equal to its operands.
bool is_lookup_kind(const PreparedCondition& p) {
  return p.condition->kind() == CondKind::Equals || p.condition->kind() == CondKind::In;
}

// The values a lookup condition's field must equal one of.
std::span<const Value> lookup_operands(const PreparedCondition& p) {
  if (p.condition->kind() == CondKind::In) return p.condition->list();
  return std::span(&p.condition->operand(), 1);
}

// An equality or membership a property index may answer.
bool is_indexable_equality(const PreparedCondition& p) {
  return p.source == FieldSource::kProperty && is_lookup_kind(p);
}

// An equality or membership the id index or the title lookup may answer.
bool is_field_equality(const PreparedCondition& p) {
  return (p.source == FieldSource::kId || p.source == FieldSource::kTitle) && is_lookup_kind(p);
}

// The node type shared by every live input node, or nothing (mixed types, no
// live node, or a type no lookup can serve: no index and no id or title equality).
std::optional<interner::Symbol> single_node_type(const DirGraph& graph,
                                                 std::span<const uint32_t> nodes,
                                                 bool field_equality) {
  std::optional<interner::Symbol> type;
  testing::work().filter_nodes_visited += nodes.size();
  for (uint32_t i : nodes) {
    const NodeData::Locator* node = graph.locate(i);
    if (node == nullptr) continue;
    if (!type) {
      type = node->node_type;
      if (!field_equality && !graph.has_indexes_for_type(type->view())) return std::nullopt;
    } else if (node->node_type != *type) {
      return std::nullopt;
    }
  }
  return type;
}

// The nodes of `type` that an equality condition's lookup finds (lookups.h), in type-list
// order: the first condition, in key order, whose lookup answers.
std::optional<std::vector<uint32_t>> lookup_candidates(
    const DirGraph& graph, interner::Symbol type, const std::vector<PreparedCondition>& prepared) {
  for (const PreparedCondition& p : prepared) {
    if (!is_indexable_equality(p) && !is_field_equality(p)) continue;
    const lookups::LookupField field = p.source == FieldSource::kId ? lookups::LookupField::Id
                                       : p.source == FieldSource::kTitle
                                           ? lookups::LookupField::Title
                                           : lookups::LookupField::Property;
    if (auto found = lookups::find_equal(graph, type, field, *p.key, lookup_operands(p),
                                         lookups::Equality::CrossNumeric)) {
      return found;
    }
  }
  return std::nullopt;
}

// True when `nodes` is the type's list as it stands, or its live nodes in its order (as a
// type filter takes them).
bool is_type_list(const DirGraph& graph, interner::Symbol type, std::span<const uint32_t> nodes) {
  // The list block itself, for the comparisons that need no node read: a level that reads
  // the type list in place (a type filter's) is the list itself.
  const std::vector<uint32_t>* list = graph.nodes_of_type(type);
  if (list == nullptr || nodes.size() > list->size()) return false;
  if (nodes.data() == list->data() && nodes.size() == list->size()) return true;
  testing::work().filter_nodes_visited += nodes.size();
  if (nodes.size() == list->size()) return std::equal(nodes.begin(), nodes.end(), list->begin());
  if (nodes.size() != graph.type_node_count(type)) return false;
  size_t j = 0;
  const bool same = graph.for_each_live_node(
      type, [&](uint32_t i) { return j < nodes.size() && nodes[j++] == i; });
  return same && j == nodes.size();
}

// The type of the first live node of the list, when the list is that type's list as the
// store holds it: its nodes are then of one type, each once, and a node's place in the
// list is its place in the type list. A comparison with the type list, which reads no node
// unless the list holds removal marks.
std::optional<interner::Symbol> whole_type_list(const DirGraph& graph,
                                                std::span<const uint32_t> nodes) {
  for (uint32_t i : nodes) {
    const NodeData::Locator* node = graph.locate(i);
    if (node == nullptr) continue;
    if (!is_type_list(graph, node->node_type, nodes)) return std::nullopt;
    return node->node_type;
  }
  return std::nullopt;
}

// The answer for a list that is a whole type list, from an equality's lookup: the found
// nodes in type-list order (the list's own order) that pass every condition.
std::optional<std::vector<uint32_t>> type_list_lookup(const DirGraph& graph,
                                                      std::span<const uint32_t> nodes,
                                                      std::vector<PreparedCondition>& prepared) {
  const std::optional<interner::Symbol> type = whole_type_list(graph, nodes);
  if (!type) return std::nullopt;
  std::optional<std::vector<uint32_t>> found = lookup_candidates(graph, *type, prepared);
  if (!found) return std::nullopt;
  std::vector<uint32_t> out;
  for (uint32_t i : *found) {
    const NodeData* node = graph.node(i);
    if (node != nullptr && node_passes(graph, *node, prepared)) out.push_back(i);
  }
  return out;
}

using Candidates = absl::flat_hash_set<uint32_t>;

// Candidates from the exact composite index over all equality conditions, or
// nothing when no such index fits or some operand cannot be probed.
std::optional<Candidates> composite_candidates(const DirGraph& graph, interner::Symbol type,
                                               const std::vector<PreparedCondition>& prepared) {
  std::vector<std::string> names;
  std::vector<KeyVariants> variants;
  size_t combinations = 1;
  for (const PreparedCondition& p : prepared) {
    if (!is_indexable_equality(p) || p.condition->kind() != CondKind::Equals) continue;
    const Value& operand = p.condition->operand();
    // A node whose combination is all Null is not filed, so a Null operand
    // could miss nodes: never answer it from a composite index.
    if (operand.is_null()) return std::nullopt;
    KeyVariants keys = equal_keys(operand);
    combinations *= std::max<size_t>(keys.size(), 1);
    names.push_back(*p.key);
    variants.push_back(std::move(keys));
  }
  if (names.size() < 2 || combinations > kMaxCompositeProbes) return std::nullopt;
  std::optional<schema::CompositeIndexMatch> match =
      graph.find_matching_composite_index(type.view(), names);
  if (!match || !match->exact) return std::nullopt;

  // Operand variants in the index's property order.
  std::vector<const KeyVariants*> ordered;
  for (const std::string& prop : match->properties) {
    const auto it = std::find(names.begin(), names.end(), prop);
    if (it == names.end()) return std::nullopt;
    ordered.push_back(&variants[it - names.begin()]);
  }
  Candidates out;
  bool answered = false;
  std::vector<size_t> pick(ordered.size(), 0);
  std::vector<Value> key(ordered.size());
  for (size_t n = 0; n < combinations; ++n) {
    bool empty_choice = false;
    for (size_t k = 0; k < ordered.size(); ++k) {
      if (ordered[k]->empty()) {
        empty_choice = true;
        break;
      }
      key[k] = (*ordered[k])[pick[k]];
    }
    if (!empty_choice) {
      if (auto list = graph.lookup_by_composite_index(type.view(), match->properties, key)) {
        answered = true;
        out.insert(list->begin(), list->end());
      }
    }
    for (size_t k = 0; k < ordered.size(); ++k) {  // next combination, odometer style
      if (++pick[k] < ordered[k]->size()) break;
      pick[k] = 0;
    }
  }
  if (!answered) return std::nullopt;
  return out;
}

// Candidates from the first single-property index that answers an equality
// condition (conditions in key order), or nothing.
std::optional<Candidates> single_index_candidates(const DirGraph& graph, interner::Symbol type,
                                                  const std::vector<PreparedCondition>& prepared) {
  for (const PreparedCondition& p : prepared) {
    if (!is_indexable_equality(p)) continue;
    if (graph.get_property_index(type.view(), *p.key) == nullptr) continue;
    Candidates out;
    bool answered = false;
    for (const Value& operand : lookup_operands(p)) {
      for (const Value& key : equal_keys(operand)) {
        if (auto list = graph.lookup_by_index_view(type.view(), *p.key, key)) {
          answered = true;
          out.insert(list->begin(), list->end());
        }
      }
    }
    if (answered) return out;
  }
  return std::nullopt;
}

std::vector<uint32_t> keep_candidates(const DirGraph& graph, std::span<const uint32_t> nodes,
                                      const Candidates& candidates,
                                      std::vector<PreparedCondition>& prepared) {
  std::vector<uint32_t> out;
  testing::work().filter_nodes_visited += nodes.size();
  for (uint32_t i : nodes) {
    if (!candidates.contains(i)) continue;
    const NodeData* node = graph.node(i);
    if (node != nullptr && node_passes(graph, *node, prepared)) out.push_back(i);
  }
  return out;
}

}  // namespace

bool is_type_condition(const ConditionMap& conditions) {
  if (conditions.size() != 1) return false;
  const auto& [key, c] = *conditions.begin();
  return key == "type" && c.kind() == CondKind::Equals && c.operand().is_string();
}

namespace {

// The type path and the index paths; nothing when the scan must answer.
std::optional<std::vector<uint32_t>> answer_without_scan(const DirGraph& graph,
                                                         std::span<const uint32_t> nodes,
                                                         const ConditionMap& conditions,
                                                         std::vector<PreparedCondition>& prepared) {
  if (is_type_condition(conditions)) {
    std::vector<uint32_t> out;
    const std::optional<interner::Symbol> type =
        interner::Symbol::find(conditions.begin()->second.operand().as_string());
    if (!type || graph.type_node_count(*type) == 0) return out;
    testing::work().filter_nodes_visited += nodes.size();
    for (uint32_t i : nodes) {
      if (graph.is_live_node_of_type(i, *type)) out.push_back(i);
    }
    return out;
  }
  const bool property_equality =
      std::any_of(prepared.begin(), prepared.end(), is_indexable_equality);
  const bool field_equality = std::any_of(prepared.begin(), prepared.end(), is_field_equality);
  if ((!property_equality && !field_equality) || lookups::scan_only_for_testing()) {
    return std::nullopt;
  }
  if (auto answer = type_list_lookup(graph, nodes, prepared)) return answer;
  std::optional<interner::Symbol> type = single_node_type(graph, nodes, field_equality);
  if (!type) return std::nullopt;
  std::optional<Candidates> candidates = composite_candidates(graph, *type, prepared);
  if (!candidates) candidates = single_index_candidates(graph, *type, prepared);
  if (!candidates) {
    if (auto found = lookup_candidates(graph, *type, prepared)) {
      candidates.emplace(found->begin(), found->end());
    }
  }
  if (candidates) return keep_candidates(graph, nodes, *candidates, prepared);
  return std::nullopt;
}

}  // namespace

std::vector<uint32_t> filter_nodes_by_conditions(const DirGraph& graph, std::vector<uint32_t> nodes,
                                                 const ConditionMap& conditions) {
  std::vector<PreparedCondition> prepared = prepare(conditions);
  if (auto answer = answer_without_scan(graph, nodes, conditions, prepared)) {
    return std::move(*answer);
  }
  if (reads_slot(prepared)) return scan<SlotWalk>(graph, std::move(nodes), prepared);
  return scan<LocatorWalk>(graph, std::move(nodes), prepared);
}

std::vector<uint32_t> filter_nodes_by_conditions(const DirGraph& graph,
                                                 std::span<const uint32_t> nodes,
                                                 const ConditionMap& conditions) {
  std::vector<PreparedCondition> prepared = prepare(conditions);
  if (auto answer = answer_without_scan(graph, nodes, conditions, prepared)) {
    return std::move(*answer);
  }
  if (reads_slot(prepared)) return scan_view<SlotWalk>(graph, nodes, prepared);
  return scan_view<LocatorWalk>(graph, nodes, prepared);
}

}  // namespace mavel::filtering_methods

namespace mavel::filtering_methods {
namespace {

// The nodes of `type` that some lookup finds for the conditions, each once: the id, title
// or property lookup first (as for a whole type list), then a composite or a single property
// index; nothing when none answers.
std::optional<std::vector<uint32_t>> found_by_lookup(const DirGraph& graph, interner::Symbol type,
                                                     std::vector<PreparedCondition>& prepared) {
  if (auto found = lookup_candidates(graph, type, prepared)) return found;
  std::optional<Candidates> candidates = composite_candidates(graph, type, prepared);
  if (!candidates) candidates = single_index_candidates(graph, type, prepared);
  if (candidates) return std::vector<uint32_t>(candidates->begin(), candidates->end());
  return std::nullopt;
}

// The group's node -> its place in the group, kept with the level for later filters: a slot
// array, so that each found node is placed by one read.
const std::vector<uint32_t>& group_places(const DirGraph& graph,
                                          const schema::SelectionGroups& groups) {
  if (const std::vector<uint32_t>* kept = groups.cached_positions()) return *kept;
  const std::span<const uint32_t> nodes = groups[0].nodes;
  testing::work().filter_nodes_visited += nodes.size();
  auto places = std::make_shared<std::vector<uint32_t>>(graph.node_slot_count(), schema::kNoIndex);
  for (size_t k = 0; k < nodes.size(); ++k) {
    if (nodes[k] < places->size()) (*places)[nodes[k]] = static_cast<uint32_t>(k);
  }
  const std::vector<uint32_t>& out = *places;
  groups.cache_positions(std::move(places));
  return out;
}

// The place in a group in type-list order of `node` (at `pos` in the type list): a binary
// search by the type-list positions of the group's nodes; nothing when the group lacks it.
std::optional<uint32_t> place_by_list_order(const DirGraph& graph, std::span<const uint32_t> nodes,
                                            uint32_t pos) {
  ++testing::work().filter_nodes_visited;
  size_t low = 0;
  size_t high = nodes.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const uint32_t at = graph.type_list_position(nodes[mid]);
    if (at == pos) return static_cast<uint32_t>(mid);
    if (at < pos) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return std::nullopt;
}

// (place in the group, node) of every found node the tagged group holds. Every found node
// is a live node of the tag's type in the store the tag speaks of, so a complete group
// holds it; a group in list order is searched; any other group is read once into its
// places (group_places), unless a complete group needs no order among one found node.
std::vector<std::pair<uint32_t, uint32_t>> place_found(const DirGraph& graph,
                                                       const schema::SelectionGroups& groups,
                                                       const schema::OneTypeTag& tag,
                                                       std::span<const uint32_t> found) {
  const std::span<const uint32_t> nodes = groups[0].nodes;
  const bool no_order_needed = tag.complete && found.size() <= 1;
  const std::vector<uint32_t>* places = nullptr;
  if (!tag.list_order && !no_order_needed) places = &group_places(graph, groups);
  std::vector<std::pair<uint32_t, uint32_t>> out;
  out.reserve(found.size());
  for (uint32_t i : found) {
    ++testing::work().filter_nodes_visited;
    if (!graph.is_live_node_of_type(i, tag.type)) continue;
    std::optional<uint32_t> place;
    if (places != nullptr) {
      if (i < places->size() && (*places)[i] != schema::kNoIndex) place = (*places)[i];
    } else if (no_order_needed) {
      place = 0;
    } else if (tag.complete) {
      place = graph.type_list_position(i);  // the group is the whole list in its order
    } else {
      place = place_by_list_order(graph, nodes, graph.type_list_position(i));
    }
    if (place && *place != schema::kNoIndex) out.emplace_back(*place, i);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<uint32_t> filter_group_by_conditions(const DirGraph& graph,
                                                 const schema::SelectionGroups& groups,
                                                 const ConditionMap& conditions) {
  const std::span<const uint32_t> nodes = groups[0].nodes;
  const schema::OneTypeTag* tag = current_one_type(groups, graph);
  if (tag == nullptr || is_type_condition(conditions) || lookups::scan_only_for_testing()) {
    return filter_nodes_by_conditions(graph, nodes, conditions);
  }
  std::vector<PreparedCondition> prepared = prepare(conditions);
  std::optional<std::vector<uint32_t>> found;
  if (std::any_of(prepared.begin(), prepared.end(), is_indexable_equality) ||
      std::any_of(prepared.begin(), prepared.end(), is_field_equality)) {
    found = found_by_lookup(graph, tag->type, prepared);
  }
  if (!found) return filter_nodes_by_conditions(graph, nodes, conditions);
  std::vector<uint32_t> out;
  for (const auto& [place, i] : place_found(graph, groups, *tag, *found)) {
    const NodeData* node = graph.node(i);
    if (node != nullptr && node_passes(graph, *node, prepared)) out.push_back(i);
  }
  return out;
}

}  // namespace mavel::filtering_methods
