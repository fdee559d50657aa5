// The KnowledgeGraph class: every method and attribute, gathered from the tables of the
// groups (loading/, selection/, retrieval/, storage/, calculations/, schema_export/,
// algorithms/, query/, spatial/) in the order the class registers them. Each group's table
// sits beside its bodies and docstrings and lists its rows in this order too; the class's
// order interleaves the groups, so it is written here once, as runs of each group's rows.
// Do not reorder rows or change parameter lists (they are the Python signatures).

#include "graph/mod/method_table.h"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "graph/mod/algorithms/table.h"
#include "graph/mod/binder.h"
#include "graph/mod/calculations/table.h"
#include "graph/mod/knowledge_graph.h"
#include "graph/mod/loading/table.h"
#include "graph/mod/query/table.h"
#include "graph/mod/retrieval/table.h"
#include "graph/mod/schema_export/table.h"
#include "graph/mod/selection/table.h"
#include "graph/mod/spatial/table.h"
#include "graph/mod/storage/table.h"

namespace mavel::mod {

namespace {

// A stretch of the class's member order: the next `count` rows of one group's table.
struct Run {
  std::span<const MethodSpec> group;
  size_t count;
};

constexpr Run kClassOrder[] = {
    {kLoadingMembers, 7},       // add_nodes .. add_connections_internal
    {kSelectionMembers, 7},     // type_filter .. valid_during
    {kLoadingMembers, 1},       // update
    {kRetrievalMembers, 7},     // get_nodes .. get_node_by_id
    {kStorageMembers, 5},       // build_id_indices .. node_type_counts
    {kRetrievalMembers, 2},     // get_connections .. get_titles
    {kSelectionMembers, 1},     // explain
    {kRetrievalMembers, 2},     // get_properties .. unique_values
    {kSelectionMembers, 1},     // traverse
    {kLoadingMembers, 1},       // selection_to_new_connections
    {kSelectionMembers, 1},     // children_properties_to_list
    {kCalculationsMembers, 3},  // statistics .. count
    {kStorageMembers, 2},       // get_schema .. get_selection
    {kSelectionMembers, 1},     // clear
    {kStorageMembers, 4},       // save .. get_report_history
    {kSelectionMembers, 4},     // union .. symmetric_difference
    {kSchemaExportMembers, 5},  // define_schema .. get_schema_definition
    {kAlgorithmsMembers, 15},   // shortest_path .. label_propagation
    {kSelectionMembers, 3},     // expand .. subgraph_stats
    {kSchemaExportMembers, 2},  // export .. export_string
    {kStorageMembers, 11},      // create_index .. composite_index_stats
    {kQueryMembers, 2},         // match_pattern .. cypher
    {kStorageMembers, 1},       // last_mutation_stats
    {kSpatialMembers, 9},       // within_bounds .. wkt_centroid
};

consteval size_t member_count() {
  size_t n = 0;
  for (const Run& run : kClassOrder) n += run.count;
  return n;
}

// A group is known by the name of its first row: comparing the addresses of two tables is
// no constant expression under the undefined-behaviour sanitizer.
consteval std::string_view group_key(const Run& run) { return run.group.front().name; }

// The rows of kClassOrder's runs, one after another. Every row of every group is taken once
// and in its table's order; anything else is a throw, which fails the build.
consteval std::array<MethodSpec, member_count()> in_class_order() {
  std::array<MethodSpec, member_count()> out{};
  std::array<std::string_view, std::size(kClassOrder)> groups{};
  std::array<size_t, std::size(kClassOrder)> taken{};
  size_t group_count = 0;
  size_t n = 0;
  for (const Run& run : kClassOrder) {
    size_t g = 0;
    while (g < group_count && groups[g] != group_key(run)) ++g;
    if (g == group_count) groups[group_count++] = group_key(run);
    if (taken[g] + run.count > run.group.size()) throw "a run reaches past its group's table";
    for (size_t i = 0; i < run.count; ++i) out[n++] = run.group[taken[g]++];
  }
  for (const Run& run : kClassOrder) {
    size_t g = 0;
    while (groups[g] != group_key(run)) ++g;
    if (taken[g] != run.group.size()) throw "a group's rows are missing from the class order";
  }
  return out;
}

constexpr std::array<MethodSpec, member_count()> kKnowledgeGraphMembers = in_class_order();

}  // namespace

PyObject* create_knowledge_graph_class() {
  using Members = MemberTable<kKnowledgeGraphMembers>;
  return create_graph_type(Members::methods(), Members::getsets());
}

}  // namespace mavel::mod
