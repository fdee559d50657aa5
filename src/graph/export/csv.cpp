/*
 * Writes the nodes and the connections of a NodeChoice as two CSV texts. Rows are streamed into
 * each TextOut's buffer, and each finished row is recorded. Titles that are not strings are
 * rendered to text first and then escaped like strings.
 */
#include "graph/export/csv.h"

#include <string_view>

#include "graph/export/value_text.h"

namespace mavel::graph_export {

using namespace std::string_view_literals;

void write_csv_nodes(const NodeChoice& choice, TextOut& out) {
  std::string& buf = out.buffer();
  // Reused across rows, so a non-string title needs no new string for each row.
  std::string title;
  out.append("id,type,title\n");
  choice.for_each_node([&](uint32_t index, const schema::NodeData& node) {
    append_decimal(buf, index);
    buf.push_back(',');
    append_escape_csv(buf, node.node_type.view());
    buf.push_back(',');
    if (node.title.is_string()) {
      append_escape_csv(buf, node.title.as_string());
    } else {
      title.clear();
      append_value_text(title, node.title);
      append_escape_csv(buf, title);
    }
    buf.push_back('\n');
    // The callback returns false once the output has failed.
    out.record_done();
    return !out.failed();
  });
}

void write_csv_edges(const NodeChoice& choice, TextOut& out) {
  std::string& buf = out.buffer();
  out.append("source,target,type\n");
  choice.for_each_edge([&](uint32_t source, uint32_t target, const schema::EdgeData& edge) {
    append_decimal(buf, source);
    buf.push_back(',');
    append_decimal(buf, target);
    buf.push_back(',');
    append_escape_csv(buf, edge.connection_type.view());
    buf.push_back('\n');
    out.record_done();
    // The callback returns false once the output has failed.
    return !out.failed();
  });
}

std::pair<std::string, std::string> to_csv(const schema::DirGraph& graph,
                                           const schema::CurrentSelection* selection) {
  NodeChoice choice(graph, selection);
  // Each text starts with a 32 KiB buffer (32 << 10 = 32768 bytes).
  TextOut nodes(size_t{32} << 10);
  write_csv_nodes(choice, nodes);
  TextOut edges(size_t{32} << 10);
  write_csv_edges(choice, edges);
  return {nodes.take(), edges.take()};
}

}  // namespace mavel::graph_export
