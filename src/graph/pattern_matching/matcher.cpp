/*
 * Runs patterns against the graph store. Each entry point first checks that the pattern alternates
 * node, edge, node and ends on a node, then hands it to a MatchRun, which reports each match to a
 * sink. for_each_match can reuse a run held in KeptRuns: it restarts that run when the run still
 * serves this executor and pattern, and otherwise replaces it. for_each_match_in_blocks builds one
 * run on its first block and restarts it for each later block. execute gathers every match through
 * materialize, which turns each position into a node, edge or path binding, and binding_names maps
 * variable names to those positions.
 */
#include "graph/pattern_matching/matcher.h"

#include <fmt/format.h>

#include <algorithm>

#include "graph/filtering_methods/filtering_methods.h"
#include "graph/pattern_matching/compiled.h"
#include "graph/pattern_matching/match_run.h"
#include "graph/pattern_matching/var_length.h"
#include "util/safe_growth.h"

namespace mavel::pattern_matching {

using internal::CompiledNode;
using internal::VarLengthSearch;

namespace {

// An empty pattern passes; otherwise position 0 and every even position must be a node, and every
// odd position an edge. For example, (a)-[e] has two elements, so at i=1 the check i+1 >= 2 fails.
util::Status check_structure(const Pattern& pattern) {
  const auto& el = pattern.elements;
  if (el.empty()) return util::Status::Ok();
  if (!std::holds_alternative<NodePattern>(el[0])) {
    return util::runtime_error(
        "Pattern must start with a node in parentheses. Example: (n:Person) or ()");
  }
  // Only odd positions are visited; each even position after 0 is checked as i+1 of the edge
  // before it.
  for (size_t i = 1; i < el.size(); i += 2) {
    if (!std::holds_alternative<EdgePattern>(el[i])) {
      return util::runtime_error(
          "Expected edge pattern after node. Use -[:TYPE]-> for outgoing, <-[:TYPE]- for "
          "incoming.");
    }
    if (i + 1 >= el.size()) {
      return util::runtime_error(
          "Edge pattern must be followed by a node pattern. Example: ()-[:KNOWS]->(n:Person)");
    }
    if (!std::holds_alternative<NodePattern>(el[i + 1])) {
      return util::runtime_error(
          "Expected node pattern after edge. Complete the pattern with a node: "
          "()-[:EDGE]->(node)");
    }
  }
  return util::Status::Ok();
}

}  // namespace

// ---- MatchView -----------------------------------------------------------------

bool MatchView::is_path(size_t pos) const {
  // True only when searches are attached and this position has a variable-length search; for any
  // other edge position the slot holds a plain connection.
  return searches_ != nullptr && (*searches_)[pos] != nullptr;
}

// Reads the search without a null test, so it is called only where is_path(pos) holds, as
// materialize does.
uint64_t MatchView::hops(size_t pos) const { return (*searches_)[pos]->hops((*slots_)[pos]); }

void MatchView::path_steps(size_t pos, std::vector<PathStep>& out) const {
  (*searches_)[pos]->steps((*slots_)[pos], out);
}

// ---- BindingNames ------------------------------------------------------------------

std::optional<uint32_t> BindingNames::find(std::string_view name) const {
  // A linear scan, which is enough because binding_names keeps one entry per distinct name.
  for (const auto& [n, pos] : entries) {
    if (n == name) return pos;
  }
  return std::nullopt;
}

// Each name keeps the index of its first appearance in entries, but its position is that of the
// last element carrying it. An unnamed variable-length edge gets a made-up name from its 1-based
// position, so an edge at i=1 gets "__anon_vlpath_2".
BindingNames binding_names(const Pattern& pattern) {
  BindingNames names;
  absl::flat_hash_map<std::string, size_t> at;
  // The table never grows while it is filled, and a key is made before it
  // goes in: an allocation that fails leaves no half-made entry behind.
  util::reserve_safely(at, pattern.elements.size());
  // The key is a copy, so `name` is still whole when it is moved into entries; the map's value is
  // that entry's index.
  auto bind = [&](std::string name, uint32_t pos) {
    std::string key = name;
    auto [it, fresh] = at.try_emplace(std::move(key), names.entries.size());
    if (fresh) {
      names.entries.emplace_back(std::move(name), pos);
    } else {
      // For a repeated name, only the position changes: in (n)-[e]->(n), n is bound to 0 and then
      // to 2.
      names.entries[it->second].second = pos;
    }
  };
  for (size_t i = 0; i < pattern.elements.size(); ++i) {
    const PatternElement& el = pattern.elements[i];
    if (const auto* node = std::get_if<NodePattern>(&el)) {
      if (node->variable) bind(*node->variable, static_cast<uint32_t>(i));
      continue;
    }
    const auto& edge = std::get<EdgePattern>(el);
    if (edge.variable) {
      bind(*edge.variable, static_cast<uint32_t>(i));
    } else if (edge.var_length) {
      bind(fmt::format("__anon_vlpath_{}", i + 1), static_cast<uint32_t>(i));
    }
  }
  return names;
}

const MatchBinding* PatternMatch::find(std::string_view name) const {
  if (!names) return nullptr;
  std::optional<uint32_t> pos = names->find(name);
  // A position past this match's elements gives nullptr, just as an unknown name does.
  return pos && *pos < elements.size() ? &elements[*pos] : nullptr;
}

// ---- KeptRuns ----------------------------------------------------------------------

KeptRuns::KeptRuns(bool maps_vary) : maps_vary_(maps_vary) {}
KeptRuns::~KeptRuns() = default;

// ---- PatternExecutor ---------------------------------------------------------------

PatternExecutor PatternExecutor::make(const schema::DirGraph& graph,
                                      std::optional<uint64_t> max_matches) {
  PatternExecutor ex;
  ex.graph = &graph;
  ex.max_matches = max_matches;
  return ex;
}

PatternExecutor PatternExecutor::make_lightweight_with_params(const schema::DirGraph& graph,
                                                              std::optional<uint64_t> max_matches,
                                                              Params params) {
  PatternExecutor ex = make(graph, max_matches);
  ex.params = std::move(params);
  ex.lightweight = true;
  return ex;
}

util::Status PatternExecutor::for_each_match(const Pattern& pattern, MatchSink sink) const {
  MG_RETURN_IF_ERROR(check_structure(pattern));
  if (pattern.elements.empty()) return util::Status::Ok();
  // When the from-last path returns a status, that status is the answer; nullopt falls through to
  // the forward run.
  if (std::optional<util::Status> done = for_each_match_from_last(pattern, sink)) return *done;
  // Without KeptRuns, or while the kept run is busy (a call made from inside its own sink), a
  // fresh run is built on the stack.
  if (keep_runs == nullptr || keep_runs->busy_) {
    internal::MatchRun run(*this, pattern);
    return run.run(sink);
  }
  std::unique_ptr<internal::MatchRun>& kept = keep_runs->run_;
  // serves compares addresses and refuses runs compiled against names the store lacked. restart
  // recompiles node conditions when the kept maps vary.
  if (kept != nullptr && kept->serves(*this, pattern)) {
    kept->restart(keep_runs->maps_vary_);
  } else {
    // The old run is destroyed before the new one is built.
    kept.reset();
    kept = std::make_unique<internal::MatchRun>(*this, pattern);
  }
  // busy_ stays set while the run reports, so a nested call takes the branch at 381 instead of
  // restarting this run under itself.
  internal::BusyMark busy(keep_runs->busy_);
  return kept->run(sink);
}

util::Status PatternExecutor::for_each_match_from(const Pattern& pattern, const ChainStart& start,
                                                  MatchSink sink) const {
  MG_RETURN_IF_ERROR(check_structure(pattern));
  if (pattern.elements.empty()) return util::Status::Ok();
  // For a chain started from its last end, the run walks the reversed copy and is told so, letting
  // element checks map positions back to written order.
  if (!start.from_last) return internal::MatchRun(*this, pattern, &start.nodes).run(sink);
  const Pattern turned = reversed(pattern);
  return internal::MatchRun(*this, turned, &start.nodes, true).run(sink);
}

util::Status PatternExecutor::for_each_match_in_blocks(const Pattern& pattern,
                                                       std::vector<uint32_t>& starts,
                                                       absl::FunctionRef<bool()> next_block,
                                                       MatchSink sink) const {
  MG_RETURN_IF_ERROR(check_structure(pattern));
  if (pattern.elements.empty()) return util::Status::Ok();
  // The run reads `starts` by address, so the caller can refill it between blocks; later blocks
  // only restart it and never recompile node conditions.
  std::optional<internal::MatchRun> run;
  bool stopped = false;
  // Records whether the sink asked to stop, so the loop ends after that block instead of asking
  // for another.
  auto pass = [&](const MatchView& view) {
    stopped = !sink(view);
    return !stopped;
  };
  while (next_block()) {
    if (run) {
      run->restart(false);
    } else {
      run.emplace(*this, pattern, &starts);
    }
    MG_RETURN_IF_ERROR(run->run(pass));
    if (stopped) break;
  }
  return util::Status::Ok();
}

util::Result<std::vector<PatternMatch>> PatternExecutor::execute(const Pattern& pattern) const {
  std::vector<PatternMatch> out;
  // One shared name table serves every materialized match.
  auto names = std::make_shared<const BindingNames>(binding_names(pattern));
  MG_RETURN_IF_ERROR(for_each_match(pattern, [&](const MatchView& view) {
    out.push_back(materialize(view, names));
    return true;
  }));
  return out;
}

PatternMatch PatternExecutor::materialize(const MatchView& view,
                                          const std::shared_ptr<const BindingNames>& names) const {
  PatternMatch m;
  m.names = names;
  m.elements.reserve(view.size());
  for (size_t pos = 0; pos < view.size(); ++pos) {
    if (view.is_node(pos)) {
      m.elements.emplace_back(node_to_binding(view.node(pos)));
    } else if (view.is_path(pos)) {
      PathBinding p;
      // The neighbours at pos-1 and pos+1 are the nodes at either end, since edge positions are
      // odd and the chain ends on a node.
      p.source = view.node(pos - 1);
      p.target = view.node(pos + 1);
      p.hops = view.hops(pos);
      view.path_steps(pos, p.path);
      m.elements.emplace_back(std::move(p));
    } else {
      EdgeBinding e;
      e.edge_index = view.edge(pos);
      e.source = view.node(pos - 1);
      e.target = view.node(pos + 1);
      // The edge's type and properties are copied out of the store into the binding.
      const schema::EdgeData* data = graph->edge(e.edge_index);
      e.connection_type = data->connection_type;
      e.properties = data->properties;
      m.elements.emplace_back(std::move(e));
    }
  }
  return m;
}

// The variable's bound node, when bound_nodes has one, narrows the candidates, and every candidate
// is collected without stopping.
std::vector<uint32_t> PatternExecutor::find_matching_nodes(const NodePattern& node) const {
  CompiledNode c;
  c.filter = internal::compile_node_filter(node, params);
  if (node.variable) {
    auto b = bound_nodes.find(*node.variable);
    if (b != bound_nodes.end()) c.bound = b->second;
  }
  std::vector<uint32_t> out;
  internal::for_each_candidate(*graph, node, c, params, [&](uint32_t i) {
    out.push_back(i);
    return true;
  });
  return out;
}

bool PatternExecutor::node_matches_properties(uint32_t node,
                                              const PropertyMatchers& properties) const {
  // Wraps the matchers in an otherwise empty node pattern so the node filter compiler does the
  // test.
  NodePattern np;
  np.properties = properties;
  return internal::node_index_passes(*graph, node, internal::compile_node_filter(np, params));
}

bool PatternExecutor::value_matches(const Value& value, const PropertyMatcher& matcher) const {
  // Equals compares with ==, while WhereEquals and WhereIn go through values_equal. Any other kind
  // is looked up as a parameter and is false when that parameter is missing.
  if (matcher.kind == PropertyMatcher::Kind::Equals) return value == matcher.value;
  if (matcher.kind == PropertyMatcher::Kind::WhereEquals) {
    return filtering_methods::values_equal(value, matcher.value);
  }
  if (matcher.kind == PropertyMatcher::Kind::WhereIn) {
    return std::any_of(matcher.values.begin(), matcher.values.end(),
                       [&](const Value& v) { return filtering_methods::values_equal(value, v); });
  }
  auto it = params.find(matcher.parameter);
  return it != params.end() && value == it->second;
}

NodeBinding PatternExecutor::node_to_binding(uint32_t node) const {
  NodeBinding b;
  b.index = node;
  // Lightweight executors bind only the index and skip the store lookup.
  if (lightweight) return b;
  const schema::NodeData* n = graph->node(node);
  // A missing node is bound with "Unknown" as both its type and its title.
  if (n == nullptr) {
    static const Symbol kUnknown("Unknown");
    b.node_type = kUnknown;
    b.title = "Unknown";
    return b;
  }
  b.node_type = n->node_type;
  b.title = title_text(n->title);
  b.id = n->id;
  b.properties = graph->props(*n).to_map();
  return b;
}

// Ids and integers become decimal text, floats use float_display_text, strings are copied, and any
// other kind falls back to debug_text.
std::string title_text(const Value& title) {
  switch (title.kind()) {
    case Value::Kind::UniqueId:
      return std::to_string(title.as_unique_id());
    case Value::Kind::Int64:
      return std::to_string(title.as_int64());
    case Value::Kind::Float64:
      return values::float_display_text(title.as_float64());
    case Value::Kind::String:
      return std::string(title.as_string());
    default:
      return title.debug_text();
  }
}

}  // namespace mavel::pattern_matching
