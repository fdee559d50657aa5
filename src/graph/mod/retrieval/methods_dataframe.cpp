#include "graph/mod/retrieval/methods_dataframe.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "datatypes/py_out/frame_columns.h"
#include "datatypes/py_out/py_out.h"
#include "graph/data_retrieval/data_retrieval.h"
#include "graph/mod/binder.h"
#include "util/prefetch.h"

namespace mavel::mod {
namespace {

// Rows ahead of the one being converted whose node slot is requested early: selected
// nodes lie scattered over the store, so each row would otherwise wait on its own cache
// misses. (Their properties lie in columns, read in row order.)
constexpr size_t kSlotLookahead = util::kPrefetchDistance;

// The node indices that give rows: live entries of the last level, groups
// in retrieval order, each list in order (an entry listed twice gives two
// rows). Only liveness is read here, not the nodes.
std::vector<uint32_t> row_nodes(const schema::DirGraph& graph,
                                const schema::CurrentSelection& selection) {
  std::vector<uint32_t> rows;
  const schema::SelectionLevel* level = selection.last_level();
  if (level == nullptr) return rows;
  rows.reserve(level->node_count());
  for (const data_retrieval::GroupRef& g : data_retrieval::ordered_groups(*level)) {
    for (uint32_t i : g.nodes) {
      if (graph.is_live_node(i)) rows.push_back(i);
    }
  }
  return rows;
}

}  // namespace

PyObject* py_to_df(KnowledgeGraphObject* self, PyObject* const* args) {
  const bool include_type = to_bool_or(args[0], "include_type", true);
  const bool include_id = to_bool_or(args[1], "include_id", true);
  // pandas is imported before the rows are read: an import can run any
  // Python code, and the rows point into the store.
  nb::module_ pandas = nb::module_::import_("pandas");
  nb::object frame_type = pandas.attr("DataFrame");
  const schema::DirGraph& graph = self->kg.store();
  const std::vector<uint32_t> rows = row_nodes(graph, self->kg.current_selection());
  if (rows.empty()) return release(frame_type());

  py_out::NodeFrameColumns columns(rows.size(), include_type, include_id);
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r + kSlotLookahead < rows.size()) graph.graph().prefetch_node(rows[r + kSlotLookahead]);
    columns.add_row(r, graph, *graph.node(rows[r]));
  }
  nb::dict data = py_out::new_dict();
  nb::list names = py_out::new_list();
  columns.finish(data, names);
  return release(frame_type(data, nb::arg("columns") = names));
}

}  // namespace mavel::mod
