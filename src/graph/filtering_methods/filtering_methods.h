#pragma once
// The filtering core of the selection engine: value comparison, condition
// tests, filters, sorts and limits over a selection's last level.
//
// Comparison (compare_values, values_equal, matches_condition) is the one set
// of rules every part of the system orders and equates values by; the Cypher
// executor uses it too. These three are pure: they keep no state, never fail
// and allocate nothing (reading a date text included).
//
// Selection operations work on the last level of a CurrentSelection against a
// store that is only read. These calls read a level that no call has narrowed
// as every live node of the store in slot order
// (SelectionLevel::scope(FreshLevel::AllNodes)); once a narrowing call has
// written a level, an empty level means "no nodes". Every operation here
// marks the level narrowed.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datatypes/filter_condition.h"
#include "datatypes/values/values.h"
#include "graph/schema/schema.h"
#include "util/result.h"

namespace mavel::filtering_methods {

using values::ConditionMap;
using values::FilterCondition;
using values::Value;

// (field name, ascending) pairs; the first pair is the primary key.
using SortFields = std::vector<std::pair<std::string, bool>>;

// ---------------------------------------------------------------------------
// Comparison rules

// The ordering of `a` relative to `b`, or unordered when the pair is
// incomparable. Null is below everything else; UniqueId and Int64 compare as
// exact integers, two Float64 by IEEE rules (NaN unordered), an integer and a
// Float64 by their exact values (values::compare_int_double, never through the
// integer's nearest double);
// texts by unsigned bytes; false < true; dates by day; a date against a text
// that reads as a date (read_date_text) by day; every other pair is unordered.
std::partial_ordering compare_values(const Value& a, const Value& b);

// Equality across the numeric kinds: same kind compares payloads (IEEE for
// floats), UniqueId/Int64 when the integer is that id, an integer and a Float64
// when the float is exactly that integer (whole, finite, within Int64's range:
// Int64 2^53 + 1 does not equal Float64 2^53). Any other pair of kinds is never
// equal. Symmetric, and transitive apart from NaN (which equals nothing), so it
// is the equality of grouping, DISTINCT, joins and lookups as well.
bool values_equal(const Value& a, const Value& b);

// A hash that agrees with values_equal: equal values hash alike (a float equal
// to an integer hashes as that integer; both zeros alike; all NaNs alike).
size_t values_equal_hash(const Value& v);

// True when the present value `v` meets the condition (order conditions use
// compare_values, equality and membership values_equal, text tests need two
// texts and never convert).
bool matches_condition(const Value& v, const FilterCondition& c);

// Reads a whole text as a calendar date with the patterns year-month-day,
// year/month/day, day-month-year and month/day/year, in that order; the first
// pattern that reads the whole text wins. Fields are one or two digits (the
// year up to four, or up to six after a sign); blanks around fields are
// skipped. False when no pattern reads the text.
bool read_date_text(std::string_view text, values::Date* out);

// ---------------------------------------------------------------------------
// Node lists

// True for a condition map whose only entry is an equality of "type" with a
// text: the one form in which "type" names the node type, not a property.
bool is_type_condition(const ConditionMap& conditions);

// The input nodes that meet every condition, in input order with duplicates
// kept; indices that are not live nodes are dropped. A node that lacks a field
// meets only IsNull for it. A lone "type" equality with a text selects nodes of
// that node type. Equality conditions are answered from a property or
// composite index of the input's single node type where one fits; the answer
// is always exactly what the scan gives.
std::vector<uint32_t> filter_nodes_by_conditions(const schema::DirGraph& graph,
                                                 std::vector<uint32_t> nodes,
                                                 const ConditionMap& conditions);
// The same for a list it does not own (the input stays as it is).
std::vector<uint32_t> filter_nodes_by_conditions(const schema::DirGraph& graph,
                                                 std::span<const uint32_t> nodes,
                                                 const ConditionMap& conditions);

// The tag of a one-group level (schema::OneTypeTag) when it still speaks of `graph`: the
// store holds the type lists the tag holds, so no node was added or removed since.
inline const schema::OneTypeTag* current_one_type(const schema::SelectionGroups& groups,
                                                  const schema::DirGraph& graph) {
  const schema::OneTypeTag* tag = groups.one_type();
  return tag != nullptr && tag->lists.get() == graph.type_lists_id() ? tag : nullptr;
}

// filter_nodes_by_conditions over the one group of `groups`. Where the level carries a
// current tag and an equality has a lookup (the id, the title, a property or composite
// index), the answer comes from the lookup's nodes, placed in the group's order without
// reading the group node by node; otherwise the group's list is filtered as above.
std::vector<uint32_t> filter_group_by_conditions(const schema::DirGraph& graph,
                                                 const schema::SelectionGroups& groups,
                                                 const ConditionMap& conditions);

// The same nodes, stably sorted by the fields: per pair of nodes the first
// field where both have a value and the values compare unequal decides
// (ascending or descending); absent and incomparable values skip the field;
// all fields skipped or equal keeps input order. Finishes for any data, and
// is exact whenever that rule is a consistent order on the list.
std::vector<uint32_t> sort_nodes_by_fields(const schema::DirGraph& graph,
                                           std::vector<uint32_t> nodes, const SortFields& fields);

// The first `k` nodes of sort_nodes_by_fields(graph, nodes, fields), in that
// order, without sorting the rest when every field's values compare by keys.
std::vector<uint32_t> sort_nodes_first_k(const schema::DirGraph& graph,
                                         std::span<const uint32_t> nodes, const SortFields& fields,
                                         size_t k);

// Filters (when `conditions` is given), sorts (when `fields` is given), then
// keeps the first `limit` entries (when given).
std::vector<uint32_t> process_nodes(const schema::DirGraph& graph, std::vector<uint32_t> nodes,
                                    const ConditionMap* conditions, const SortFields* fields,
                                    std::optional<size_t> limit);

// ---------------------------------------------------------------------------
// Operations on the last selection level (each fails only with
// "No active selection level")

// Filters, sorts and limits every group; emptied groups are dropped. On an
// all-nodes level a lone "type" equality with a text takes the type list
// directly (recording Filter only). Records Filter, then Sort when given.
util::Status filter_nodes(schema::CurrentSelection& selection, const schema::DirGraph& graph,
                          ConditionMap conditions, std::optional<SortFields> fields,
                          std::optional<size_t> limit);

// Keeps the nodes without any connection (include true) or with at least one
// (include false) in every group, then sorts and limits. Records
// Custom "filter_orphans(include={})", then Sort when given.
util::Status filter_orphan_nodes(schema::CurrentSelection& selection, const schema::DirGraph& graph,
                                 bool include, std::optional<SortFields> fields,
                                 std::optional<size_t> limit);

// Sorts every group (all live nodes on an all-nodes level); records Sort.
util::Status sort_nodes(schema::CurrentSelection& selection, const schema::DirGraph& graph,
                        SortFields fields);

// Records Sort like sort_nodes but leaves the order to compute: the level
// keeps its groups as they are (all live nodes in slot order as the
// parentless group on an all-nodes level) and the selection holds the fields
// as its pending sort. An earlier pending sort is completed first.
util::Status sort_nodes_pending(schema::CurrentSelection& selection, const schema::DirGraph& graph,
                                SortFields fields);

// Sorts every group of the last level by the pending sort, if any, and drops
// it: afterwards the selection is what sort_nodes would have left.
void complete_pending_sort(schema::CurrentSelection& selection, const schema::DirGraph& graph);

// Keeps the first `limit` nodes of every group (the first `limit` live nodes
// in slot order on an all-nodes level); records nothing. Under a pending sort
// it keeps the first `limit` nodes each group's full sort would give, in that
// order, and drops the pending sort.
util::Status limit_nodes_per_group(schema::CurrentSelection& selection,
                                   const schema::DirGraph& graph, size_t limit);

// ---------------------------------------------------------------------------
// Selection calls with their plan steps

// A type filter: starts a new plan, filters by node type, then appends the
// step TYPE_FILTER (estimate: the type's list length).
util::Status type_filter(schema::CurrentSelection& selection, const schema::DirGraph& graph,
                         const std::string& node_type, std::optional<SortFields> fields,
                         std::optional<size_t> limit);

// A condition filter followed by the step FILTER (estimate: the level's node
// count before the call).
util::Status filter(schema::CurrentSelection& selection, const schema::DirGraph& graph,
                    ConditionMap conditions, std::optional<SortFields> fields,
                    std::optional<size_t> limit);

// Keeps nodes whose period [from_field, to_field] contains `date` (texts, read
// as dates only against DateTime values); appends VALID_AT. When both field
// names are equal only the end condition remains.
util::Status valid_at(schema::CurrentSelection& selection, const schema::DirGraph& graph,
                      const std::string& date, const std::string& from_field,
                      const std::string& to_field);

// Keeps nodes whose period overlaps [start_date, end_date]; appends VALID_DURING.
util::Status valid_during(schema::CurrentSelection& selection, const schema::DirGraph& graph,
                          const std::string& start_date, const std::string& end_date,
                          const std::string& from_field, const std::string& to_field);

// The plan as "OP[ type] (rows nodes)" steps joined by " -> ", rows being the
// actual rows when set, else the estimate; "No query operations recorded"
// for an empty plan.
std::string explain(const schema::CurrentSelection& selection);

// The error text of an operation on a selection without levels.
inline constexpr const char* kNoActiveLevel = "No active selection level";

}  // namespace mavel::filtering_methods
