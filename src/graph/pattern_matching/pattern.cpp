/*
 * Keeps an element's property conditions in a vector that is searched by a linear scan, and adds a
 * hash index once there are more than kScanned entries. It also turns a pattern into one-line
 * debug text, or into the same chain read backwards. set and find both go through position, which
 * adds every key comparison to a per-thread counter for tests. dump_pattern walks the elements in
 * order and sends each node to append_node and each edge to append_edge, and both of these call
 * append_properties for the braces.
 */
#include "graph/pattern_matching/pattern.h"

#include <fmt/format.h>

namespace mavel::pattern_matching {

namespace {
// Per-thread, so a test reads only the comparisons made on its own thread; nothing here resets it.
thread_local uint64_t t_key_comparisons = 0;
}  // namespace

uint64_t PropertyMatchers::key_comparisons_for_testing() { return t_key_comparisons; }

ptrdiff_t PropertyMatchers::position(std::string_view key) const {
  // Once the index exists it holds every key, so one hash probe counts as one comparison; before
  // that, each scanned entry counts as one.
  if (!positions_.empty()) {
    ++t_key_comparisons;
    auto it = positions_.find(absl::string_view(key.data(), key.size()));
    return it == positions_.end() ? -1 : static_cast<ptrdiff_t>(it->second);
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    ++t_key_comparisons;
    if (entries_[i].first == key) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

void PropertyMatchers::set(std::string key, PropertyMatcher matcher) {
  ptrdiff_t i = position(key);
  if (i >= 0) {
    entries_[static_cast<size_t>(i)].second = std::move(matcher);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(matcher));
  // A long map (written by a program) finds its keys by hash from here on.
  if (!positions_.empty()) {
    positions_.emplace(entries_.back().first, static_cast<uint32_t>(entries_.size() - 1));
  } else if (entries_.size() > kScanned) {
    for (size_t j = 0; j < entries_.size(); ++j) {
      positions_.emplace(entries_[j].first, static_cast<uint32_t>(j));
    }
  }
}

const PropertyMatcher* PropertyMatchers::find(std::string_view key) const {
  ptrdiff_t i = position(key);
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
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
    } else if (m.kind == PropertyMatcher::Kind::WhereIn) {
      out += " in [";
      for (size_t k = 0; k < m.values.size(); ++k) {
        if (k > 0) out += ", ";
        out += m.values[k].debug_text();
      }
      out += ']';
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
  // Incoming opens with "<-[", Outgoing closes with "]->", and Both gets neither arrowhead, so it
  // prints as "-[...]-".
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

Pattern reversed(const Pattern& pattern) {
  Pattern out;
  out.elements.assign(pattern.elements.rbegin(), pattern.elements.rend());
  for (PatternElement& element : out.elements) {
    // Reversing the order alone would leave each arrow pointing backwards, so each is turned:
    // (a)-[]->(b) becomes (b)<-[]-(a), while turned leaves Both as it is.
    if (auto* edge = std::get_if<EdgePattern>(&element)) edge->direction = turned(edge->direction);
  }
  return out;
}

}  // namespace mavel::pattern_matching
