#pragma once
// KnowledgeGraph: the record behind every Python KnowledgeGraph object, and
// the Python object that holds it.
//
// Ownership: `inner` (the store) and `selection` are shared, reference-counted
// handles; many objects may point at one store or selection. Neither is ever
// changed while another object can see it: a body that changes one first
// calls store_mut() / selection_mut(), which give this object a private deep
// copy when the target is shared and use it in place otherwise. `reports` and
// `last_mutation_stats` belong to one object alone and are copied with it.
//
// Which call needs what:
//   narrowing (type_filter, filter, ...): KnowledgeGraph copy = self->kg.clone();
//       change copy.selection_mut(); return wrap(std::move(copy));
//   store change in place (add_nodes, create_index, ...): self->kg.store_mut();
//   store change returning a new object (update, ...): self->kg.store_mut(),
//       then KnowledgeGraph::around_store(self->kg.inner, <selection>, <reports>);
//   new independent object (to_subgraph, load): KnowledgeGraph(std::move(store)).

#include <nanobind/nanobind.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "graph/reporting/reporting.h"
#include "graph/schema/schema.h"

namespace mavel::mod {

// The state of one Python KnowledgeGraph object. Copying it (clone) shares
// the store and the selection and copies the reports and the counters.
class KnowledgeGraph {
 public:
  // An empty store, a fresh selection (one empty level), an empty report
  // ring with operation index 0 and no mutation counters.
  KnowledgeGraph();
  // A new object around `store`, with a fresh selection, an empty report ring
  // and no counters (to_subgraph, load).
  explicit KnowledgeGraph(schema::DirGraph&& store);
  // A new object sharing `store` and `selection`, with `reports` and no
  // counters (the calls that return a new object around a changed store).
  static KnowledgeGraph around_store(schema::GraphHandle store, schema::CowSelection selection,
                                     reporting::OperationReports reports);

  KnowledgeGraph(const KnowledgeGraph&) = default;
  KnowledgeGraph& operator=(const KnowledgeGraph&) = default;
  KnowledgeGraph(KnowledgeGraph&&) noexcept = default;
  KnowledgeGraph& operator=(KnowledgeGraph&&) noexcept = default;

  // The copy every method uses to make a new object: two reference-count
  // increments and a copy of at most 10 reports; no graph data is copied.
  KnowledgeGraph clone() const { return *this; }

  // Read access to the store and the selection (never copies). The
  // selection comes with its pending sort completed.
  const schema::DirGraph& store() const { return *inner; }
  const schema::CurrentSelection& current_selection() const;

  // Write access: deep-copies the store (with all its indexes and caches)
  // when another object still holds it, else returns it in place. Completes
  // the selection's pending sort first, against the store it was made on.
  schema::DirGraph& store_mut();
  // Write access to the selection, copy-on-write like store_mut(), with its
  // pending sort completed.
  schema::CurrentSelection& selection_mut();
  // Write access that leaves a pending sort pending: only for the calls that
  // take it over (sort_nodes_pending, limit_nodes_per_group).
  schema::CurrentSelection& selection_mut_pending();
  // Resets this object's selection to one empty level (private first), as
  // clear() and the add calls do; other holders keep theirs.
  void clear_selection();

  schema::GraphHandle inner;
  schema::CowSelection selection;
  reporting::OperationReports reports;
  std::optional<reporting::MutationStats> last_mutation_stats;

 private:
  KnowledgeGraph(schema::GraphHandle store, schema::CowSelection selection,
                 reporting::OperationReports reports)
      : inner(std::move(store)), selection(std::move(selection)), reports(std::move(reports)) {}
};

// The Python object. `access_state` is the binder's access flag (binder.h).
struct KnowledgeGraphObject {
  PyObject_HEAD KnowledgeGraph kg;
  uint32_t access_state;
};

// Creates the class "KnowledgeGraph" (a heap type: not subclassable, no
// __dict__, no weak references, only __new__ taking no arguments, __module__
// "builtins") with the given members. Returns a new reference, or nullptr with
// an error set. The most recently created class is the one wrap() makes
// objects of.
PyObject* create_graph_type(PyMethodDef* methods, PyGetSetDef* getsets);

// True when `obj` is a KnowledgeGraph object made by this module (of any
// class create_graph_type made).
bool is_graph_object(PyObject* obj);

// A new Python KnowledgeGraph object holding `kg` (new reference). Throws
// ErrorAlreadySet (binder.h) when the interpreter cannot allocate it.
PyObject* wrap(KnowledgeGraph kg);

}  // namespace mavel::mod
