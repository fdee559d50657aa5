#pragma once
// Python forms of retrieved nodes: node dicts straight from the store, and
// the flat or grouped result of get_nodes.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "datatypes/py_out/node_property_reader.h"
#include "datatypes/py_out/py_objects.h"
#include "graph/data_retrieval/data_retrieval.h"
#include "graph/schema/schema.h"
#include "util/few_keyed.h"

namespace mavel::py_out {

namespace nb = nanobind;

// Makes node dicts for one call, sharing one str object per property name
// (and one for each of "id", "title", "type") between all the dicts it makes.
// The store must not change while a maker is in use (see NodePropertyReader).
class NodeDictMaker {
 public:
  // The node as the dict Python sees: "id", "title", "type", then every
  // property in the node's order; a property named "id", "title" or "type"
  // replaces the value of that key, which keeps its place. Throws
  // nb::python_error when the interpreter cannot allocate.
  nb::dict operator()(const schema::DirGraph& graph, const schema::NodeData& node);
  // Appends the dicts of the live nodes among `nodes` to `out`, at most
  // `limit` in all (counting what `out` already holds).
  void append_live(const schema::DirGraph& graph, std::span<const uint32_t> nodes, size_t limit,
                   nb::list& out);

 private:
  // A dict holding the keys of a node of `table` that has every column, in the dict's
  // order, each with None: copying it gives a dict of the final size at once, where
  // inserting key by key grows the table on the way.
  const nb::dict& template_for(const schema::NodeColumns& table);

  nb::str id_ = new_str("id");
  nb::str title_ = new_str("title");
  nb::str type_ = new_str("type");
  NodePropertyReader properties_;
  util::FewKeyed<const schema::NodeColumns*, nb::dict> templates_;
  std::vector<nb::object> cells_;  // one node's values, reused from node to node
};

// The dict of one node (a one-off NodeDictMaker).
nb::dict node_to_pydict(const schema::DirGraph& graph, const schema::NodeData& node);

// The result of get_nodes from collected groups:
// - exactly one group and flattening on (None counts as on): the list of its
//   node dicts, or with parent_info and a parent index a dict "id" (when
//   known), "title", "type" (when known), "nodes";
// - otherwise a dict with one entry per group, in group order, keyed by the
//   parent's id ("id"), node index ("idx") or title (anything else), with
//   "no_id" / "no_idx" / "no_title" for a missing one. A key that is already
//   taken gets "_2", "_3", ... appended until it is unused, so no group ever
//   replaces another. The value is the node list, or with parent_info and a
//   parent index a dict "id", "title", "type", "children".
nb::object level_nodes_to_pydict(const schema::DirGraph& graph,
                                 const std::vector<data_retrieval::LevelNodes>& groups,
                                 const std::optional<std::string>& parent_type,
                                 std::optional<bool> parent_info,
                                 std::optional<bool> flatten_single_parent);

// The key text of a parent id in the grouped form: integers in decimal, a
// float in its plain shortest form (1.0 gives "1"), a text as it is, any
// other kind in its debug text (Boolean(true)).
std::string parent_id_key(const values::Value& id);

}  // namespace mavel::py_out
