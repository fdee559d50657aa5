/*
 * Maps format names and file endings to the four export formats, and sends an export either to one
 * text or to files. For a file, a NodeChoice is built once and a writer streams into a TextOut
 * over the sink that io_operations::write_file_safely provides; the result of the write is the
 * status from out.finish(). CSV has no single writer. It is split into a nodes file and a
 * connections file, written in that order from the same NodeChoice.
 */
#include "graph/export/export_file.h"

#include <fmt/format.h>

#include "graph/export/csv.h"
#include "graph/export/d3_json.h"
#include "graph/export/gexf.h"
#include "graph/export/graphml.h"
#include "graph/export/node_choice.h"
#include "graph/export/text_out.h"
#include "graph/io_operations/safe_write.h"

namespace mavel::graph_export {
namespace {

std::optional<Format> format_named(const std::string& name) {
  if (name == "graphml") return Format::GraphML;
  if (name == "gexf") return Format::Gexf;
  // Both "d3" and "json" name the D3 JSON format.
  if (name == "d3" || name == "json") return Format::D3Json;
  if (name == "csv") return Format::Csv;
  return std::nullopt;
}

using Writer = void (*)(const NodeChoice&, TextOut&);

// Csv yields nullptr because a CSV export needs two writers; export_to_file handles Csv before it
// calls this.
Writer writer_of(Format format) {
  switch (format) {
    case Format::GraphML:
      return write_graphml;
    case Format::Gexf:
      return write_gexf;
    case Format::D3Json:
      return write_d3_json;
    case Format::Csv:
      break;
  }
  return nullptr;
}

// The lambda builds a TextOut over the sink, runs the writer and returns finish(), so the first
// sink error or a cancellation becomes the status of the write.
util::Status stream_to_file(const NodeChoice& choice, const std::string& path, Writer writer) {
  return io_operations::write_file_safely(path, [&](util::ByteSink& sink) {
    TextOut out(sink);
    writer(choice, out);
    return out.finish();
  });
}

}  // namespace

util::Result<Format> file_format_named(const std::string& name) {
  if (auto f = format_named(name)) return *f;
  return util::value_error(
      fmt::format("Unknown export format: '{}'. Supported: graphml, gexf, d3, json, csv", name));
}

util::Result<Format> string_format_named(const std::string& name) {
  auto f = format_named(name);
  // format_named accepts csv, but it is refused here because a CSV export is two files and cannot
  // be one text.
  if (f.has_value() && *f != Format::Csv) return *f;
  return util::value_error(
      fmt::format("Unknown export format: '{}'. Supported: graphml, gexf, d3, json", name));
}

Format format_from_path(const std::string& path) {
  if (path.ends_with(".graphml")) return Format::GraphML;
  if (path.ends_with(".gexf")) return Format::Gexf;
  if (path.ends_with(".json")) return Format::D3Json;
  if (path.ends_with(".csv")) return Format::Csv;
  // Any other ending, such as ".xml" or an uppercase ".JSON", falls back to GraphML.
  return Format::GraphML;
}

std::pair<std::string, std::string> csv_file_names(const std::string& path) {
  std::string stem = path;
  // Only the file name's own ending counts: "dir.csv/out" has none.
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  // For "out/data.csv" the four-byte ending is cut, giving "out/data_nodes.csv" and
  // "out/data_edges.csv"; "graph" gives "graph_nodes.csv" and "graph_edges.csv".
  if (path.ends_with(".csv") && path.size() - name_start >= 4) stem.resize(path.size() - 4);
  return {stem + "_nodes.csv", stem + "_edges.csv"};
}

util::Status export_to_file(const schema::DirGraph& graph,
                            const schema::CurrentSelection* selection, const std::string& path,
                            Format format) {
  const NodeChoice choice(graph, selection);
  if (format != Format::Csv) return stream_to_file(choice, path, writer_of(format));
  const auto [nodes_path, edges_path] = csv_file_names(path);
  // If writing the nodes file fails, this returns at once and the connections file is never
  // written.
  MG_RETURN_IF_ERROR(stream_to_file(choice, nodes_path, write_csv_nodes));
  return stream_to_file(choice, edges_path, write_csv_edges);
}

std::string export_to_string(const schema::DirGraph& graph,
                             const schema::CurrentSelection* selection, Format format) {
  switch (format) {
    case Format::GraphML:
      return to_graphml(graph, selection);
    case Format::Gexf:
      return to_gexf(graph, selection);
    case Format::D3Json:
      return to_d3_json(graph, selection);
    case Format::Csv:
      break;
  }
  // Csv reaches here and yields an empty text; string_format_named never returns Csv.
  return {};
}

}  // namespace mavel::graph_export
