#pragma once
// The export entry points behind KnowledgeGraph.export / export_string:
// format names, the format read from a file name, CSV file naming, and
// writing a document to a file or a text.
//
// Files are written through io_operations::write_file_safely: a regular file
// is replaced only once the whole document is written (permission bits kept,
// a symlink's target replaced), FIFOs, devices and /dev/stdout are written in
// place. The document is streamed through one buffer, never held whole.

#include <optional>
#include <string>
#include <utility>

#include "graph/schema/schema.h"
#include "graph/schema/selection.h"
#include "util/result.h"

namespace mavel::graph_export {

enum class Format { GraphML, Gexf, D3Json, Csv };

// The format of a name given to export: "graphml", "gexf", "d3", "json" or
// "csv" (exact case); ValueError naming the five otherwise.
util::Result<Format> file_format_named(const std::string& name);
// The format of a name given to export_string (no "csv"); ValueError naming
// the four otherwise.
util::Result<Format> string_format_named(const std::string& name);
// The format an export without a format name takes from the path's end:
// ".graphml", ".gexf", ".json", ".csv" (exact case), else GraphML.
Format format_from_path(const std::string& path);

// The nodes and connections file names of a CSV export: a trailing ".csv" of
// the path is replaced by "_nodes.csv" / "_edges.csv"; a path without it gets
// those appended.
std::pair<std::string, std::string> csv_file_names(const std::string& path);

// Writes the export to `path` (two files for CSV: nodes first; when it fails
// the connections file is not attempted). IOError "{strerror} (os error {n})".
util::Status export_to_file(const schema::DirGraph& graph,
                            const schema::CurrentSelection* selection, const std::string& path,
                            Format format);

// The document as one text (not for CSV).
std::string export_to_string(const schema::DirGraph& graph,
                             const schema::CurrentSelection* selection, Format format);

}  // namespace mavel::graph_export
