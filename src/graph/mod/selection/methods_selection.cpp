/*
 * Python-facing bodies of the selection calls. Each narrowing call converts its arguments, then
 * goes through narrowed_copy (or, for sort and max_nodes, the pending selection of a clone) to run
 * one filtering_methods step against the shared store. clear changes the calling object itself,
 * and explain only reads its selection.
 */
#include "graph/mod/selection/methods_selection.h"

#include <optional>
#include <string>
#include <utility>

#include "datatypes/py_in/conditions.h"
#include "graph/filtering_methods/filtering_methods.h"
#include "graph/mod/binder.h"

namespace mavel::mod {
namespace {

using filtering_methods::SortFields;

// Field names used by valid_at and valid_during when no date field is given.
constexpr const char* kDefaultFromField = "date_from";
constexpr const char* kDefaultToField = "date_to";

// The optional sort argument of the filtering calls: None means no sort.
std::optional<SortFields> read_sort(PyObject* obj) {
  // A sort that is given is parsed with no ascending override, so the direction comes from the
  // sort value itself.
  if (is_absent(obj)) return std::nullopt;
  return py_in::parse_sort_fields(obj, std::nullopt, "sort");
}

// Runs `step` on a copy's private selection and returns the copy.
template <typename Step>
PyObject* narrowed_copy(KnowledgeGraphObject* self, Step step) {
  // If the step fails, check raises and the copy is dropped, so the caller's object is left as it
  // was.
  KnowledgeGraph copy = self->kg.clone();
  check(step(copy.selection_mut(), copy.store()));
  return wrap(std::move(copy));
}

}  // namespace

PyObject* py_type_filter(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string node_type = to_str(args[0], "node_type");
  // max_nodes is converted before sort, so when both are bad the max_nodes error is the one
  // raised.
  std::optional<size_t> limit = to_opt_usize(args[2], "max_nodes");
  std::optional<SortFields> sort = read_sort(args[1]);
  return narrowed_copy(self, [&](schema::CurrentSelection& sel, const schema::DirGraph& g) {
    return filtering_methods::type_filter(sel, g, node_type, std::move(sort), limit);
  });
}

PyObject* py_filter(KnowledgeGraphObject* self, PyObject* const* args) {
  nb::dict conditions_dict = to_dict(args[0], "conditions");
  std::optional<size_t> limit = to_opt_usize(args[2], "max_nodes");
  // Conditions are parsed into a ConditionMap before the sort, so a bad condition is reported
  // first.
  values::ConditionMap conditions = py_in::parse_conditions(conditions_dict.ptr(), "conditions");
  std::optional<SortFields> sort = read_sort(args[1]);
  return narrowed_copy(self, [&](schema::CurrentSelection& sel, const schema::DirGraph& g) {
    return filtering_methods::filter(sel, g, std::move(conditions), std::move(sort), limit);
  });
}

PyObject* py_filter_orphans(KnowledgeGraphObject* self, PyObject* const* args) {
  // Orphans are included when include_orphans is None.
  const bool include = to_opt_bool(args[0], "include_orphans").value_or(true);
  std::optional<size_t> limit = to_opt_usize(args[2], "max_nodes");
  std::optional<SortFields> sort = read_sort(args[1]);
  return narrowed_copy(self, [&](schema::CurrentSelection& sel, const schema::DirGraph& g) {
    return filtering_methods::filter_orphan_nodes(sel, g, include, std::move(sort), limit);
  });
}

// The sort is left pending: a following max_nodes then finds only the first
// nodes of each group, and any other reader completes it.
PyObject* py_sort(KnowledgeGraphObject* self, PyObject* const* args) {
  std::optional<bool> ascending = to_opt_bool(args[1], "ascending");
  SortFields fields = py_in::parse_sort_fields(args[0], ascending, "sort");
  // The pending access keeps an earlier sort pending instead of completing it, so the step stacks
  // on it as the comment above describes.
  KnowledgeGraph copy = self->kg.clone();
  check(filtering_methods::sort_nodes_pending(copy.selection_mut_pending(), copy.store(),
                                              std::move(fields)));
  return wrap(std::move(copy));
}

PyObject* py_max_nodes(KnowledgeGraphObject* self, PyObject* const* args) {
  // max_per_group is required, unlike the optional limits of the filtering calls.
  const size_t limit = to_usize(args[0], "max_per_group");
  KnowledgeGraph copy = self->kg.clone();
  // Like sort, this goes through the pending selection, so a sort just before it is not completed
  // first.
  check(
      filtering_methods::limit_nodes_per_group(copy.selection_mut_pending(), copy.store(), limit));
  return wrap(std::move(copy));
}

PyObject* py_valid_at(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string date = to_str(args[0], "date");
  // With both fields left as None, validity is read from "date_from" and "date_to".
  std::string from = to_opt_str(args[1], "date_from_field").value_or(kDefaultFromField);
  std::string to = to_opt_str(args[2], "date_to_field").value_or(kDefaultToField);
  return narrowed_copy(self, [&](schema::CurrentSelection& sel, const schema::DirGraph& g) {
    return filtering_methods::valid_at(sel, g, date, from, to);
  });
}

PyObject* py_valid_during(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string start = to_str(args[0], "start_date");
  std::string end = to_str(args[1], "end_date");
  std::string from = to_opt_str(args[2], "date_from_field").value_or(kDefaultFromField);
  std::string to = to_opt_str(args[3], "date_to_field").value_or(kDefaultToField);
  return narrowed_copy(self, [&](schema::CurrentSelection& sel, const schema::DirGraph& g) {
    return filtering_methods::valid_during(sel, g, start, end, from, to);
  });
}

// Unlike the narrowing calls, this changes the object it is called on and returns None rather than
// a copy.
PyObject* py_clear(KnowledgeGraphObject* self, PyObject* const*) {
  self->kg.clear_selection();
  return none();
}

PyObject* py_explain(KnowledgeGraphObject* self, PyObject* const*) {
  const std::string text = filtering_methods::explain(self->kg.current_selection());
  return release(py_out::new_str(text));
}

}  // namespace mavel::mod
