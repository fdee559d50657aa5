/*
 * The export and export_string calls write the graph, or only the current selection, in a named
 * format, either to a file or to a returned string. Each reads its arguments, resolves the format,
 * lets graph_export::choose_selection pick the selection (or none) from selection_only, and hands
 * the store and that choice to the graph_export writer.
 */
#include "graph/mod/schema_export/methods_export.h"

#include <optional>
#include <string>

#include "datatypes/py_out/py_out.h"
#include "graph/export/export_file.h"
#include "graph/export/node_choice.h"
#include "graph/mod/binder.h"
#include "graph/mod/storage/methods_io.h"

namespace mavel::mod {

PyObject* py_export(KnowledgeGraphObject* self, PyObject* const* args) {
  const std::string path = to_str(args[0], "path");
  const std::optional<std::string> format_name = to_opt_str(args[1], "format");
  const std::optional<bool> selection_only = to_opt_bool(args[2], "selection_only");
  // An explicit format name wins; without one the format is worked out from the path, and an
  // unknown name raises through unwrap before any file is touched.
  const graph_export::Format format = format_name.has_value()
                                          ? unwrap(graph_export::file_format_named(*format_name))
                                          : graph_export::format_from_path(path);
  const schema::CurrentSelection* selection =
      graph_export::choose_selection(self->kg.current_selection(), selection_only);
  // Python streams tied to the path are flushed before the file is written.
  flush_python_streams_for(path);
  // check_path reports a failed write against the path argument.
  check_path(graph_export::export_to_file(self->kg.store(), selection, path, format), args[0]);
  return none();
}

PyObject* py_export_string(KnowledgeGraphObject* self, PyObject* const* args) {
  const std::string format_name = to_str(args[0], "format");
  const std::optional<bool> selection_only = to_opt_bool(args[1], "selection_only");
  const graph_export::Format format = unwrap(graph_export::string_format_named(format_name));
  const schema::CurrentSelection* selection =
      graph_export::choose_selection(self->kg.current_selection(), selection_only);
  const std::string text = graph_export::export_to_string(self->kg.store(), selection, format);
  // If the call was cancelled while exporting, this raises instead of returning the text, which is
  // then dropped.
  throw_if_cancelled();
  return release(py_out::text_to_py(text));
}

}  // namespace mavel::mod
