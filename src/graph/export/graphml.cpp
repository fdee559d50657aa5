/*
 * Writes the GraphML document: a header declaring six data keys, one node element per chosen node,
 * one edge element per chosen connection, then the footer. Each entry is built directly in the
 * TextOut buffer. One scratch string is shared by the helpers for values that must be converted or
 * serialised before escaping, and every use clears it first. After each entry, record_done() lets
 * a streaming export spill, and a false return stops the walk once output has failed.
 */
#include "graph/export/graphml.h"

#include <string_view>

#include "graph/export/value_text.h"

namespace mavel::graph_export {

using namespace std::string_view_literals;
namespace {

// The key ids declared here are the key= values of the data elements below; node_properties and
// edge_properties carry compact JSON.
constexpr const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\"\n"
    "         xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    "         xsi:schemaLocation=\"http://graphml.graphdrawing.org/xmlns\n"
    "         http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd\">\n"
    "  <key id=\"node_type\" for=\"node\" attr.name=\"type\" attr.type=\"string\"/>\n"
    "  <key id=\"node_title\" for=\"node\" attr.name=\"title\" attr.type=\"string\"/>\n"
    "  <key id=\"node_id\" for=\"node\" attr.name=\"id\" attr.type=\"string\"/>\n"
    "  <key id=\"node_properties\" for=\"node\" attr.name=\"properties\" "
    "attr.type=\"string\"/>\n"
    "  <key id=\"edge_type\" for=\"edge\" attr.name=\"connection_type\" attr.type=\"string\"/>\n"
    "  <key id=\"edge_properties\" for=\"edge\" attr.name=\"properties\" "
    "attr.type=\"string\"/>\n"
    "  <graph id=\"G\" edgedefault=\"directed\">\n";

constexpr const char kFooter[] = "  </graph>\n</graphml>\n";

// Appends `text` escaped, going through a scratch string only when the value
// itself must first be turned into text.
void append_value_escaped(std::string& out, std::string& scratch, const values::Value& v) {
  // A string is escaped straight from the stored text, without a copy.
  if (v.is_string()) {
    append_escape_xml(out, v.as_string());
    return;
  }
  scratch.clear();
  append_value_text(scratch, v);
  append_escape_xml(out, scratch);
}

// A connection's properties as escaped JSON.
void append_properties_escaped(std::string& out, std::string& scratch,
                               const property_map::PropertyMap& properties) {
  scratch.clear();
  // The JSON is built in full first because its quotes must then become &quot; in the XML.
  append_properties_json(scratch, properties);
  append_escape_xml(out, scratch);
}

}  // namespace

void write_graphml(const NodeChoice& choice, TextOut& out) {
  std::string& buf = out.buffer();
  std::string scratch;
  out.append(kHeader);
  choice.for_each_node([&](uint32_t index, const schema::NodeData& node) {
    // A node id is "n" plus the store index, so index 7 gives "n7"; the edge ends below use the
    // same form.
    buf += "    <node id=\"n"sv;
    append_decimal(buf, index);
    buf += "\">\n      <data key=\"node_type\">"sv;
    append_escape_xml(buf, node.node_type.view());
    buf += "</data>\n      <data key=\"node_title\">"sv;
    append_value_escaped(buf, scratch, node.title);
    buf += "</data>\n      <data key=\"node_id\">"sv;
    append_value_escaped(buf, scratch, node.id);
    buf += "</data>\n"sv;
    // The properties' JSON is "{}" exactly when the node has none.
    scratch.clear();
    // The scratch string can be reused here because the helpers above have finished with it.
    append_properties_json(scratch, choice.graph().props(node));
    // Any property yields at least {"k":null}, which is longer than "{}", so the data element is
    // written only for a node that has properties.
    if (scratch.size() > 2) {
      buf += "      <data key=\"node_properties\">"sv;
      append_escape_xml(buf, scratch);
      buf += "</data>\n"sv;
    }
    buf += "    </node>\n"sv;
    out.record_done();
    return !out.failed();
  });
  uint64_t counter = 0;
  choice.for_each_edge([&](uint32_t source, uint32_t target, const schema::EdgeData& edge) {
    buf += "    <edge id=\"e"sv;
    // Connection ids count written connections from 0 ("e0", "e1", and so on) in walk order.
    append_decimal(buf, static_cast<int64_t>(counter++));
    buf += "\" source=\"n"sv;
    append_decimal(buf, source);
    buf += "\" target=\"n"sv;
    append_decimal(buf, target);
    buf += "\">\n"sv;
    buf += "      <data key=\"edge_type\">"sv;
    append_escape_xml(buf, edge.connection_type.view());
    buf += "</data>\n"sv;
    // Connection properties are a map, so emptiness is checked directly rather than by the length
    // of the JSON.
    if (!edge.properties.empty()) {
      buf += "      <data key=\"edge_properties\">"sv;
      append_properties_escaped(buf, scratch, edge.properties);
      buf += "</data>\n"sv;
    }
    buf += "    </edge>\n"sv;
    out.record_done();
    return !out.failed();
  });
  out.append(kFooter);
}

std::string to_graphml(const schema::DirGraph& graph, const schema::CurrentSelection* selection) {
  NodeChoice choice(graph, selection);
  TextOut out(size_t{64} << 10);
  write_graphml(choice, out);
  return out.take();
}

}  // namespace mavel::graph_export
