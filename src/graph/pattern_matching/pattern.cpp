#include "graph/pattern_matching/pattern.h"

#include <fmt/format.h>

namespace mavel::pattern_matching {

void PropertyMatchers::set(std::string key, PropertyMatcher matcher) {
  for (Entry& e : entries_) {
    if (e.first == key) {
      e.second = std::move(matcher);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(matcher));
}

const PropertyMatcher* PropertyMatchers::find(std::string_view key) const {
  for (const Entry& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

namespace {

void append_properties(std::string& out, const std::optional<PropertyMatchers>& props) {
  if (!props) return;
  out += " {";
  bool first = true;
  for (const auto& [key, m] : *props) {
    if (!first) out += ", ";
    first = false;
    out += key;
    // A WHERE equality moved in by the Cypher planner shows as "==".
    out += m.kind == PropertyMatcher::Kind::WhereEquals ? "==" : "=";
    if (m.kind == PropertyMatcher::Kind::EqualsParam) {
      out += '$';
      out += m.parameter;
    } else {
      out += m.value.debug_text();
    }
  }
  out += '}';
}

void append_node(std::string& out, const NodePattern& n) {
  out += '(';
  if (n.variable) out += *n.variable;
  if (n.node_type) out += ':' + *n.node_type;
  append_properties(out, n.properties);
  out += ')';
}

void append_edge(std::string& out, const EdgePattern& e) {
  out += e.direction == EdgeDirection::Incoming ? "<-[" : "-[";
  if (e.variable) out += *e.variable;
  if (e.connection_type) out += ':' + *e.connection_type;
  if (e.var_length) out += fmt::format("*{}..{}", e.var_length->min, e.var_length->max);
  append_properties(out, e.properties);
  out += e.direction == EdgeDirection::Outgoing ? "]->" : "]-";
}

}  // namespace

std::string dump_pattern(const Pattern& pattern) {
  std::string out;
  for (const PatternElement& element : pattern.elements) {
    if (const auto* node = std::get_if<NodePattern>(&element)) {
      append_node(out, *node);
    } else {
      append_edge(out, std::get<EdgePattern>(element));
    }
  }
  return out;
}

}  // namespace mavel::pattern_matching
