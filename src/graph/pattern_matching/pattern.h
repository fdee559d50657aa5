#pragma once
// Records of a parsed pattern: a chain of node elements joined by edge
// elements. Built by parse_pattern (parser.h), run by PatternExecutor
// (matcher.h); the Cypher front end builds them through the same parser and
// may add property conditions of its own.
//
// A Pattern owns everything it holds; nothing refers into a store.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "datatypes/values/values.h"

namespace mavel::pattern_matching {

using values::Value;

// A property condition: the value is given in the pattern, or named as a
// parameter (without the '$') that the matcher looks up when it runs.
// WhereEquals is never written in a pattern: the Cypher planner moves a WHERE
// equality into the pattern with it, and it keeps WHERE's own equality
// (filtering_methods::values_equal: Int64 5, UniqueId 5 and Float64 5.0 are
// equal) so that moving the condition never changes a query's answer.
// WhereIn is never written either: the planner adds it beside a WHERE that stays, for a
// membership test of the WHERE (by values_equal against any of `values`) that a lookup
// can answer; it holds exactly where that part of the WHERE holds.
struct PropertyMatcher {
  enum class Kind : uint8_t { Equals, EqualsParam, WhereEquals, WhereIn };
  Kind kind = Kind::Equals;
  Value value;                // Equals, WhereEquals
  std::string parameter;      // EqualsParam
  std::vector<Value> values;  // WhereIn

  static PropertyMatcher equals(Value v) { return {Kind::Equals, std::move(v), {}, {}}; }
  static PropertyMatcher where_equals(Value v) { return {Kind::WhereEquals, std::move(v), {}, {}}; }
  static PropertyMatcher equals_param(std::string name) {
    return {Kind::EqualsParam, Value(), std::move(name), {}};
  }
  static PropertyMatcher where_in(std::vector<Value> values) {
    return {Kind::WhereIn, Value(), {}, std::move(values)};
  }
};

// The property conditions of one element: each key at most once, in the
// order first written (setting a key again replaces its matcher in place).
// Callers must not rely on the order: it is an implementation choice.
class PropertyMatchers {
 public:
  using Entry = std::pair<std::string, PropertyMatcher>;

  // Adds the entry, or replaces the matcher of an existing key.
  void set(std::string key, PropertyMatcher matcher);
  // The matcher of `key`, or nullptr.
  const PropertyMatcher* find(std::string_view key) const;
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // Keys compared by set and find on this thread so far (bounds the work of
  // parsing in tests).
  static uint64_t key_comparisons_for_testing();

 private:
  // Past this many entries, keys are found through `positions_`.
  static constexpr size_t kScanned = 16;
  ptrdiff_t position(std::string_view key) const;

  std::vector<Entry> entries_;
  // Key -> position in entries_, kept once entries_ outgrows kScanned.
  absl::flat_hash_map<std::string, uint32_t> positions_;
};

enum class EdgeDirection : uint8_t { Outgoing, Incoming, Both };

// The direction of an arrow seen from its other end.
constexpr EdgeDirection turned(EdgeDirection d) {
  if (d == EdgeDirection::Outgoing) return EdgeDirection::Incoming;
  if (d == EdgeDirection::Incoming) return EdgeDirection::Outgoing;
  return d;
}

struct NodePattern {
  std::optional<std::string> variable;
  std::optional<std::string> node_type;
  // Absent: no braces written; present but empty: "{}" (every node passes).
  std::optional<PropertyMatchers> properties;
};

// Minimum and maximum number of hops of a variable-length edge.
struct HopRange {
  uint64_t min = 1;
  uint64_t max = 10;
  friend bool operator==(const HopRange&, const HopRange&) = default;
};

struct EdgePattern {
  // Binds the connection, or the path of a variable-length edge.
  std::optional<std::string> variable;
  std::optional<std::string> connection_type;
  EdgeDirection direction = EdgeDirection::Both;
  // Tested on every connection the edge traverses.
  std::optional<PropertyMatchers> properties;
  // Absent for a plain single-hop edge.
  std::optional<HopRange> var_length;
};

using PatternElement = std::variant<NodePattern, EdgePattern>;

struct Pattern {
  // As parsed: a node, then zero or more (edge, node) pairs.
  std::vector<PatternElement> elements;
};

// The same chain written from its last element: the elements in reverse order and each
// edge's arrow turned, so that it has the same matches, each listed last element first.
Pattern reversed(const Pattern& pattern);

// The hop count written when "*" has no maximum of its own.
inline constexpr uint64_t kDefaultMaxHops = 10;

// A compact one-line dump of a pattern, for tests and debugging:
// (n:Person {name=String("A")})-[e:KNOWS*1..3]->(m); parameters print as $p.
std::string dump_pattern(const Pattern& pattern);

}  // namespace mavel::pattern_matching
