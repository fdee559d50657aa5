/*
 * Writes a NodeChoice as one JSON object holding a "nodes" array of property objects and a "links"
 * array. Link endpoints are positions in the nodes array, not graph indices. Nodes are written
 * first; a Positions table is then built by a second walk over the same nodes, and edges are
 * written through it. Records go straight into the TextOut buffer, with separators placed by a
 * first-item flag.
 */
#include "graph/export/d3_json.h"

#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "graph/export/value_text.h"

namespace mavel::graph_export {

using namespace std::string_view_literals;
namespace {

// These literal pieces indent items by four spaces and put a separator before every item except
// the first.
constexpr const char kNodesOpen[] = "{\n  \"nodes\": [\n    ";
constexpr const char kSeparator[] = ",\n    ";
constexpr const char kLinksOpen[] = "\n  ],\n  \"links\": [\n    ";
constexpr const char kClose[] = "\n  ]\n}";

// Node index -> position among the written nodes: a dense table for the
// whole graph, a hash map for a selection (which may be tiny in a big store).
class Positions {
 public:
  explicit Positions(const NodeChoice& choice) : whole_(choice.is_whole_graph()) {
    // Sized to every node slot, so any written index can be looked up directly.
    if (whole_) dense_.resize(choice.graph().node_slot_count());
    if (!whole_) sparse_.reserve(choice.node_count());
    uint32_t next = 0;
    choice.for_each_node([&](uint32_t index, const schema::NodeData&) {
      if (whole_) {
        // Positions count up in walk order, so written nodes 3, 7 and 9 get 0, 1 and 2, and an
        // edge 7→9 becomes source 1, target 2.
        dense_[index] = next++;
      } else {
        sparse_.emplace(index, next++);
      }
      return true;
    });
  }
  // Only asked for written nodes.
  uint32_t of(uint32_t index) const { return whole_ ? dense_[index] : sparse_.at(index); }

 private:
  bool whole_;
  std::vector<uint32_t> dense_;
  absl::flat_hash_map<uint32_t, uint32_t> sparse_;
};

// These keys are written from the node's own fields, so properties with the same names are skipped
// to avoid duplicate keys.
bool is_fixed_key(std::string_view key) { return key == "id" || key == "type" || key == "title"; }

void append_node(std::string& buf, const schema::DirGraph& graph, const schema::NodeData& node) {
  buf += "{\"id\":"sv;
  append_json_value(buf, node.id);
  buf += ",\"type\":"sv;
  append_json_string(buf, node.node_type.view());
  buf += ",\"title\":"sv;
  append_json_value(buf, node.title);
  // Properties follow the three fixed fields, in the order graph.props yields them.
  for (auto [key, value] : graph.props(node)) {
    if (is_fixed_key(key)) continue;
    buf.push_back(',');
    append_json_string(buf, key);
    buf.push_back(':');
    append_json_value(buf, value);
  }
  buf.push_back('}');
}

void append_link(std::string& buf, uint32_t source, uint32_t target, const schema::EdgeData& edge) {
  buf += "{\"source\":"sv;
  append_decimal(buf, source);
  buf += ",\"target\":"sv;
  append_decimal(buf, target);
  buf += ",\"type\":"sv;
  append_json_string(buf, edge.connection_type.view());
  const auto& props = edge.properties;
  for (size_t i = 0; i < props.size(); ++i) {
    buf.push_back(',');
    append_json_string(buf, props.key_at(i));
    buf.push_back(':');
    append_json_value(buf, props.value_at(i));
  }
  buf.push_back('}');
}

}  // namespace

void write_d3_json(const NodeChoice& choice, TextOut& out) {
  std::string& buf = out.buffer();
  out.append(kNodesOpen);
  bool first = true;
  choice.for_each_node([&](uint32_t, const schema::NodeData& node) {
    if (!first) buf += kSeparator;
    first = false;
    append_node(buf, choice.graph(), node);
    out.record_done();
    return !out.failed();
  });
  out.append(kLinksOpen);
  // Positions are built only if the nodes part succeeded; the links opening and closing pieces are
  // appended either way.
  if (!out.failed()) {
    const Positions positions(choice);
    first = true;
    choice.for_each_edge([&](uint32_t source, uint32_t target, const schema::EdgeData& edge) {
      if (!first) buf += kSeparator;
      first = false;
      // Links carry positions among the written nodes, which differ from graph indices whenever
      // the written nodes are not exactly 0, 1, 2 and so on.
      append_link(buf, positions.of(source), positions.of(target), edge);
      out.record_done();
      return !out.failed();
    });
  }
  out.append(kClose);
}

std::string to_d3_json(const schema::DirGraph& graph, const schema::CurrentSelection* selection) {
  NodeChoice choice(graph, selection);
  TextOut out(size_t{32} << 10);
  write_d3_json(choice, out);
  return out.take();
}

}  // namespace mavel::graph_export
