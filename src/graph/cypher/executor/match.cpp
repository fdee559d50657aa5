// MATCH and OPTIONAL MATCH: the comma-separated patterns of one clause are joined (each
// pattern extends the rows of the one before it, sharing variables), for each input row.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "graph/cypher/executor/chain_conditions.h"
#include "graph/cypher/executor/connection_prefilter.h"
#include "graph/cypher/executor/hash_join.h"
#include "graph/cypher/executor/pattern_runner.h"
#include "graph/cypher/executor/semi_join.h"
#include "graph/cypher/executor/slot_condition.h"
#include "graph/cypher/executor/strategy_report.h"
#include "graph/pattern_matching/compiled.h"
#include "util/check.h"
#include "util/work_count.h"

namespace mavel::cypher::executor {
namespace {

using pattern_matching::MatchView;
using pattern_matching::Pattern;

// The path variable assigned to pattern `index` (not shortestPath), or empty.
std::string_view path_variable_of(const ast::MatchClause& clause, size_t index) {
  for (const ast::PathAssignment& a : clause.path_assignments) {
    if (!a.is_shortest_path && a.pattern_index == index) return a.variable;
  }
  return {};
}

bool has_shortest_path(const ast::MatchClause& clause) {
  return !clause.path_assignments.empty() && clause.path_assignments.front().is_shortest_path;
}

// Runs `runner` from `row` and calls kept(view, scratch) for each match that passes `filter`
// (every match when there is none), until kept gives false. The filter reads one scratch row
// that each match overwrites (the same names every time), so a rejected match costs no row;
// `scratch` holds the match merged only when a filter is given. A filter's error ends the run.
template <typename Kept>
util::Status for_each_kept_match(const CypherExecutor& ex, PatternRunner& runner,
                                 const ResultRow& row, const RowFilter& filter,
                                 std::string_view path_var, Kept kept) {
  ResultRow scratch = row;
  util::Status filter_error;
  MG_RETURN_IF_ERROR(runner.run(row, [&](const MatchView& view) {
    if (!filter.empty()) {
      runner.merge(scratch, view, path_var);
      util::Result<bool> keep = filter.holds(ex, scratch);
      if (!keep.ok()) {
        filter_error = std::move(keep).error();
        return false;
      }
      if (!*keep) return true;
    }
    return kept(view, static_cast<const ResultRow&>(scratch));
  }));
  return filter_error;
}

// All rows that extend `row` by every pattern of the clause, joined left to right.
// `filter`, when given, is a WHERE that directly follows the MATCH: rows of the last pattern
// are tested as they are made, so rejected rows are never stored. Every row made, of the
// last pattern or an earlier one, is counted against `budget`; a stage is given back once
// the next one replaces it.
util::Status join_patterns(const CypherExecutor& ex, const ast::MatchClause& clause,
                           std::vector<PatternRunner>& runners, const ResultRow& row,
                           const RowFilter& filter, std::vector<ResultRow>& out,
                           io_operations::GrowthBudget& budget) {
  std::vector<ResultRow> working;
  uint64_t working_bytes = 0;
  for (size_t i = 0; i < runners.size(); ++i) {
    PatternRunner& runner = runners[i];
    const std::string_view path_var = path_variable_of(clause, i);
    std::vector<ResultRow> next;
    uint64_t next_bytes = 0;
    const bool last = i + 1 == runners.size();
    std::vector<ResultRow>& target = last ? out : next;
    util::Status stop;
    auto extend = [&](const ResultRow& base) -> util::Status {
      if (last && !filter.empty()) {
        MG_RETURN_IF_ERROR(for_each_kept_match(
            ex, runner, base, filter, path_var, [&](const MatchView&, const ResultRow& kept) {
              stop = push_counted(target, kept, budget, &next_bytes);
              return stop.ok();
            }));
        return stop;
      }
      MG_RETURN_IF_ERROR(runner.run(base, [&](const MatchView& view) {
        ResultRow r = base;
        runner.merge(r, view, path_var);
        stop = push_counted(target, std::move(r), budget, &next_bytes);
        return stop.ok();
      }));
      return stop;
    };
    if (i == 0) {
      MG_RETURN_IF_ERROR(extend(row));
    } else {
      runner.expect_rows(working.size());
      for (const ResultRow& base : working) MG_RETURN_IF_ERROR(extend(base));
    }
    budget.release(working_bytes);
    if (last) break;
    working = std::move(next);
    working_bytes = next_bytes;
    if (working.empty()) break;
  }
  return util::Status::Ok();
}

// Patterns joined depth first, one partial row per pattern at a time, so that the first
// `limit` rows are made without making any row after them; the rows and their order are
// those of join_patterns. The recursion is one level per pattern, so the caller keeps it
// for clauses of few patterns.
constexpr size_t kMaxDepthFirstPatterns = 64;

struct FirstRows {
  const CypherExecutor& ex;
  const ast::MatchClause& clause;
  std::vector<PatternRunner>& runners;
  const RowFilter& filter;
  std::vector<ResultRow>& out;
  size_t limit;
  io_operations::GrowthBudget& budget;

  util::Status join(size_t i, const ResultRow& base) {
    PatternRunner& runner = runners[i];
    const std::string_view path_var = path_variable_of(clause, i);
    const bool last = i + 1 == runners.size();
    util::Status stop;
    // The rows of one call differ only in the names this pattern binds, which every match
    // overwrites: one scratch row serves them all, and a row is copied only when kept.
    ResultRow r = base;
    MG_RETURN_IF_ERROR(runner.run(base, [&](const MatchView& view) {
      runner.merge(r, view, path_var);
      if (!last) {
        stop = join(i + 1, r);
        return stop.ok() && out.size() < limit;
      }
      if (!filter.empty()) {
        util::Result<bool> keep = filter.holds(ex, r);
        if (!keep.ok()) {
          stop = std::move(keep).error();
          return false;
        }
        if (!*keep) return true;
      }
      stop = push_counted(out, r, budget);
      return stop.ok() && out.size() < limit;
    }));
    return stop;
  }
};

// The rows of join_patterns counted, not made: the patterns joined depth first as in
// FirstRows, the last one's matches counted (from the table of matches where it answers a row
// and nothing is left to test on the complete rows). Every condition is tested on the rows
// where join_patterns would test it, in the same order.
struct CountedRows {
  const CypherExecutor& ex;
  const ast::MatchClause& clause;
  std::vector<PatternRunner>& runners;
  const RowFilter& filter;
  uint64_t n = 0;

  util::Status join(size_t i, const ResultRow& base) {
    PatternRunner& runner = runners[i];
    const bool last = i + 1 == runners.size();
    if (last && filter.empty()) {
      MG_ASSIGN_OR_RETURN(uint64_t k, runner.count(base));
      n += k;
      return util::Status::Ok();
    }
    const std::string_view path_var = path_variable_of(clause, i);
    util::Status stop;
    ResultRow r = base;
    MG_RETURN_IF_ERROR(runner.run(base, [&](const MatchView& view) {
      runner.merge(r, view, path_var);
      if (!last) {
        stop = join(i + 1, r);
        return stop.ok();
      }
      util::Result<bool> keep = filter.holds(ex, r);
      if (!keep.ok()) {
        stop = std::move(keep).error();
        return false;
      }
      n += *keep ? 1 : 0;
      return true;
    }));
    return stop;
  }
};

}  // namespace

EdgeBinding make_edge_binding(const schema::DirGraph& graph, uint32_t edge_index,
                              bool copy_properties) {
  EdgeBinding b;
  b.copied = copy_properties;
  b.edge_index = edge_index;
  if (auto ends = graph.edge_endpoints(edge_index)) {
    b.source = ends->source;
    b.target = ends->target;
  }
  if (const schema::EdgeData* data = graph.edge(edge_index)) {
    b.connection_type = data->connection_type;
    if (copy_properties) b.properties = data->properties;
  }
  return b;
}

// The conditions a FilterPlan gives one pattern, tested as the walk places the element that
// binds the last name each reads. The conditions on one name that SlotCondition compiles are
// tested together on the placed slot, before the others; the others read one scratch row:
// the input row, with the names the conditions read written over at each test. No condition
// tested here can fail (see FilterPlan) save by a stop request, so their order changes no
// answer.
class PushedCheck final : public pattern_matching::ElementCheck {
 public:
  PushedCheck(const CypherExecutor& ex, const std::vector<PushedConjunct>& conjuncts, size_t width)
      : ex_(ex),
        conjuncts_(conjuncts),
        forward_(width),
        backward_(width),
        slot_forward_(width),
        slot_backward_(width),
        by_verdict_(conjuncts.size(), 0) {
    std::vector<bool> compiles(conjuncts.size(), false);
    for (size_t k = 0; k < conjuncts.size(); ++k) {
      if (conjuncts[k].names.size() != 1) continue;
      const PushedName& n = conjuncts[k].names[0];
      compiles[k] = SlotCondition::compile(ex, *conjuncts[k].predicate, n.name, n.node) != nullptr;
    }
    for (size_t k = 0; k < conjuncts.size(); ++k) {
      uint32_t f = 0, b = UINT32_MAX;
      for (const PushedName& n : conjuncts[k].names) {
        f = std::max(f, n.first);
        b = std::min(b, n.last);
      }
      if (!compiles[k]) {
        forward_[f].push_back(k);
        backward_[b].push_back(k);
      }
    }
    // Per position and walk direction, the compiled conditions due there, one test per name.
    for (int reversed = 0; reversed < 2; ++reversed) {
      for (size_t pos = 0; pos < width; ++pos) {
        std::vector<size_t> due;
        for (size_t k = 0; k < conjuncts.size(); ++k) {
          if (!compiles[k]) continue;
          const PushedName& n = conjuncts[k].names[0];
          if ((reversed ? n.last : n.first) == pos) due.push_back(k);
        }
        std::vector<bool> taken(due.size(), false);
        for (size_t i = 0; i < due.size(); ++i) {
          if (taken[i]) continue;
          const PushedName& n = conjuncts[due[i]].names[0];
          std::vector<const ast::Predicate*> group;
          std::vector<size_t> members;
          for (size_t j = i; j < due.size(); ++j) {
            if (taken[j] || conjuncts[due[j]].names[0].name != n.name) continue;
            taken[j] = true;
            group.push_back(conjuncts[due[j]].predicate);
            members.push_back(due[j]);
          }
          std::unique_ptr<SlotCondition> c = SlotCondition::compile_all(ex, group, n.name, n.node);
          if (c == nullptr) {  // each compiles alone, so not met; tested on the row then
            for (size_t k : members) (reversed ? backward_ : forward_)[pos].push_back(k);
            continue;
          }
          (reversed ? slot_backward_ : slot_forward_)[pos].push_back({c.get(), pos});
          compiled_.push_back(std::move(c));
        }
      }
    }
  }

  void begin(const ResultRow& row) {
    scratch_ = row;
    error_ = util::Status::Ok();
    for (const std::unique_ptr<SlotCondition>& c : compiled_) c->reset();
    // A condition of one node whose verdicts are kept per node reads the verdict of the placed
    // node before the node is written into the scratch row, unless the row holds a value of
    // that name (NodeVerdicts::test then evaluates).
    by_verdict_.assign(conjuncts_.size(), 0);
    if (row_path_only()) return;
    for (size_t k = 0; k < conjuncts_.size(); ++k) {
      const PushedConjunct& c = conjuncts_[k];
      by_verdict_[k] = c.names.size() == 1 && c.names[0].node && !c.kept.name.empty() &&
                       c.kept.name == c.names[0].name && row.value(c.kept.name) == nullptr;
    }
  }
  util::Status take_error() { return std::exchange(error_, util::Status::Ok()); }

  // Sets `matcher`'s node marks from the compiled conditions on the pattern's connections
  // (connection_prefilter.h), once: they hold for every later run, the store staying as it is.
  util::Status mark_nodes(const Pattern& pattern, pattern_matching::PatternExecutor& matcher) {
    if (marked_) return util::Status::Ok();
    marked_ = true;
    std::vector<HopCondition> hops;
    for (size_t pos = 1; pos < slot_forward_.size(); pos += 2) {
      for (const SlotTest& t : slot_forward_[pos]) hops.push_back({pos, t.condition});
    }
    if (hops.empty()) return util::Status::Ok();
    MG_ASSIGN_OR_RETURN(marks_, mark_hop_ends(ex_, pattern, hops, matcher.stops_after));
    matcher.node_marks = marks_.get();
    return util::Status::Ok();
  }
  // For a pattern whose first node element, of type `type`, has compiled conditions: walks
  // the type's list in blocks (growing from a few hundred entries, so that a run stopped
  // early reads little), each block's live nodes tested by those conditions at once; the walk
  // then starts from the passing ones and tests only the other conditions there (those on
  // later elements as before). `first_hop` is the direction of the pattern's first hop
  // (nothing for a pattern of one node): the lists it walks are hinted to the cache ahead of
  // the walk. False when there is no such condition.
  bool begin_narrowing(interner::Symbol type,
                       std::optional<pattern_matching::EdgeDirection> first_hop) {
    if (slot_forward_.empty() || slot_forward_[0].empty() || narrowing_) return false;
    list_ = ex_.graph.nodes_of_type(type);
    if (list_ == nullptr) return false;
    try {
      const size_t most = std::min(kMostBlock, list_->size());
      starts_.reserve(most);
      firsts_.reserve(kHanded);
      if (held_ < most) {
        slots_ = std::make_unique_for_overwrite<uint32_t[]>(most);
        rows_ = std::make_unique_for_overwrite<uint32_t[]>(most);
        held_ = most;
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    type_ = type;
    first_hop_ = first_hop;
    next_ = 0;
    block_ = kFirstBlock;
    passing_ = handed_ = 0;
    narrowing_ = true;
    return true;
  }
  // Fills the narrowed walk's starts with the next passing candidates in list order, a few
  // at a time; false once the list is done, on a stop request, or once a test of the walk
  // failed.
  bool next_block() {
    if (!error_.ok()) return false;
    while (handed_ == passing_) {
      if (next_ >= list_->size()) return false;
      passing_ = pass_block();
      handed_ = 0;
      if (ex_.cancel.tick(block_)) return false;
      block_ = std::min(kMostBlock, block_ * 4);
    }
    const size_t n = std::min(kHanded, passing_ - handed_);
    starts_.assign(slots_.get() + handed_, slots_.get() + handed_ + n);
    handed_ += n;
    hint_lists();
    return true;
  }
  // The starts' connection lists lie anywhere: their heads, then the first connection of
  // each, then that connection's far node and the next connection, are asked of the memory
  // for all starts at once before the walk reads them one by one.
  void hint_lists() {
    if (!first_hop_) return;
    const auto& links = ex_.graph.graph();
    for (uint32_t v : starts_) links.prefetch_node_links(v);
    const bool in = *first_hop_ == pattern_matching::EdgeDirection::Incoming;
    firsts_.clear();
    for (uint32_t v : starts_) {
      const uint32_t e = in ? links.first_in_edge(v) : links.first_out_edge(v);
      if (e == stable_graph::kNoIndex) continue;
      links.prefetch_edge_links(e);
      firsts_.push_back(e);
    }
    for (uint32_t e : firsts_) {
      const stable_graph::Endpoints ends = links.linked_endpoints(e);
      __builtin_prefetch(ex_.graph.locate(in ? ends.source : ends.target));
      links.prefetch_edge_links(in ? links.next_in_edge(e) : links.next_out_edge(e));
    }
  }
  // Whether every condition the walk of the one node tests is compiled: a block's passing
  // candidates are then its matches.
  bool counts_alone() const { return forward_.size() == 1 && forward_[0].empty(); }
  // The number of passing candidates of the narrowed walk: from the rows of the type's table
  // where the one condition counts them there (SlotCondition::count_by_rows), else read block
  // by block as next_block() reads them; nullopt on a stop request.
  std::optional<uint64_t> count_narrowed() {
    if (slot_forward_[0].size() == 1) {
      std::optional<uint64_t> n = slot_forward_[0].front().condition->count_by_rows(
          type_, ex_.graph.type_node_count(type_));
      if (n || ex_.cancel.cancelled()) return n;
    }
    uint64_t n = 0;
    while (next_ < list_->size()) {
      n += pass_block();
      if (ex_.cancel.tick(block_)) return std::nullopt;
      block_ = std::min(kMostBlock, block_ * 4);
    }
    return n;
  }
  std::vector<uint32_t>& starts() { return starts_; }
  // The walk over the narrowed candidates is done.
  void release() { narrowing_ = false; }
  // Reads the next block of the list: its live nodes of the type that pass the compiled
  // conditions, at the front of slots_ (with their rows in rows_); returns how many.
  size_t pass_block() {
    uint32_t* const nodes = slots_.get();
    uint32_t* const rows = rows_.get();
    const interner::Symbol type = type_;
    const size_t end = std::min(list_->size(), next_ + block_);
    testing::work().start_entries_read += end - next_;
    const uint32_t* const list = list_->data();
    const schema::DirGraph& graph = ex_.graph;
    size_t live = 0;
    for (size_t i = next_; i < end; ++i) {
      const uint32_t v = list[i];
      const schema::NodeData::Locator* at = graph.locate(v);
      if (at == nullptr || at->node_type != type) continue;
      nodes[live] = v;
      rows[live] = at->row;
      ++live;
    }
    next_ = end;
    for (const SlotTest& t : slot_forward_[0]) {
      if (live == 0) break;
      live = t.condition->keep_of_type(type, nodes, rows, live);
    }
    return live;
  }
  bool failed() const { return !error_.ok(); }

  // A narrowed walk's starts passed the compiled conditions on the first node; with no other
  // condition there, they pass check() at it.
  bool passes_first(bool reversed) const override {
    return narrowing_ && !reversed && forward_[0].empty() && !row_path_only();
  }

  bool checks(size_t pos, bool reversed) const override {
    return !(reversed ? backward_ : forward_)[pos].empty() ||
           !(reversed ? slot_backward_ : slot_forward_)[pos].empty();
  }

  Verdict check(size_t pos, bool reversed,
                const pattern_matching::PlacedElements& placed) override {
    // The first node of a narrowed walk passed its compiled conditions already.
    if (!narrowing_ || pos != 0 || reversed) {
      for (const SlotTest& t : (reversed ? slot_backward_ : slot_forward_)[pos]) {
        if (!t.condition->holds(placed.at(t.at))) return Verdict::Skip;
      }
    }
    // The first element walked is a candidate met once per run: its verdicts are read only
    // where NodeVerdicts::test reads them.
    const bool reached = pos != (reversed ? forward_.size() - 1 : 0);
    for (size_t k : (reversed ? backward_ : forward_)[pos]) {
      const PushedConjunct& c = conjuncts_[k];
      if (reached && by_verdict_[k] && ex_.match_reads == nullptr) {
        const std::vector<uint8_t>& verdicts = c.kept.verdicts;
        const uint32_t at = placed.at(reversed ? c.names[0].last : c.names[0].first);
        if (at < verdicts.size() && verdicts[at] != 0) {
          if (ex_.cancel.tick() && !ex_.writing_row) {
            error_ = util::cancelled_error();
            return Verdict::Stop;
          }
          if (verdicts[at] != NodeVerdicts::kPass) return Verdict::Skip;
          continue;
        }
      }
      for (const PushedName& n : c.names) {
        const uint32_t at = placed.at(reversed ? n.last : n.first);
        if (n.node) {
          scratch_.node_bindings.insert_or_assign(n.name, at);
        } else {
          scratch_.edge_bindings.insert_or_assign(
              n.name, make_edge_binding(ex_.graph, at, ex_.copy_edge_properties));
        }
      }
      util::Result<bool> keep = c.test(ex_, scratch_);
      if (!keep.ok()) {
        error_ = std::move(keep).error();
        return Verdict::Stop;
      }
      if (!*keep) return Verdict::Skip;
    }
    return Verdict::Pass;
  }

 private:
  struct SlotTest {
    SlotCondition* condition;
    size_t at;  // the written position whose slot it reads
  };

  const CypherExecutor& ex_;
  const std::vector<PushedConjunct>& conjuncts_;
  // Per written position: the conditions tested on the scratch row there, in a walk as
  // written and from the last end.
  std::vector<std::vector<size_t>> forward_, backward_;
  // The same for the compiled ones, and the compiled conditions.
  std::vector<std::vector<SlotTest>> slot_forward_, slot_backward_;
  std::vector<std::unique_ptr<SlotCondition>> compiled_;
  bool marked_ = false;
  std::unique_ptr<pattern_matching::NodeMarks> marks_;
  ResultRow scratch_;
  // Per conjunct: its verdict is read before the scratch row is written (see begin).
  std::vector<uint8_t> by_verdict_;
  util::Status error_;
  // A narrowed walk (begin_narrowing): the type, its list, the next entry, the block size,
  // the block's passing candidates (the walk's starts), and the block's live nodes with their
  // rows as they are tested.
  static constexpr size_t kFirstBlock = 256;
  static constexpr size_t kMostBlock = 16384;
  interner::Symbol type_;
  const std::vector<uint32_t>* list_ = nullptr;
  size_t next_ = 0;
  size_t block_ = kFirstBlock;
  // The block's passing candidates, of which the first handed_ went to the walk, kHanded
  // at a time; the direction of the pattern's first hop.
  static constexpr size_t kHanded = 64;
  size_t passing_ = 0;
  size_t handed_ = 0;
  std::optional<pattern_matching::EdgeDirection> first_hop_;
  // The first connections of the handed starts (room for kHanded made in begin_narrowing).
  std::vector<uint32_t> firsts_;
  std::vector<uint32_t> starts_;
  std::unique_ptr<uint32_t[]> slots_, rows_;
  size_t held_ = 0;  // the length of both
  bool narrowing_ = false;
};

PatternRunner::PatternRunner(PatternRunner&&) noexcept = default;
PatternRunner::~PatternRunner() = default;

PatternRunner::PatternRunner(const CypherExecutor& ex, const Pattern& pattern,
                             const FilterPlan& plan, size_t index)
    : PatternRunner(ex, pattern) {
  if (index == 0) before_ = plan.before();
  if (!plan.pushed(index).empty()) {
    check_ = std::make_unique<PushedCheck>(ex, plan.pushed(index), pattern.elements.size());
    matcher_.element_check = check_.get();
  }
  if (!plan.seeks(index).empty()) {
    seeks_ = &plan.seeks(index);
    seek_pattern_ = std::make_unique<Pattern>(pattern);
    if (!row_path_only()) kept_seek_ = std::make_unique<pattern_matching::KeptRuns>(true);
    for (const Seek& s : *seeks_) {
      for (auto& element : seek_pattern_->elements) {
        auto* node = std::get_if<pattern_matching::NodePattern>(&element);
        if (node == nullptr || node->variable != s.variable) continue;
        if (!node->properties) node->properties.emplace();
        node->properties->set(s.key, pattern_matching::PropertyMatcher::where_in({Value::null()}));
      }
    }
  }
  join_allowed_ = seeks_ == nullptr && joinable(&plan.pushed(index));
  // The compiled conditions on the first node alone, to estimate its candidates that pass
  // (for this runner's table, or for the rows a later pattern's runner expects).
  const auto& first = std::get<pattern_matching::NodePattern>(pattern.elements.front());
  if (!row_path_only() && first.variable && first.node_type) {
    std::vector<const ast::Predicate*> on_first;
    for (const PushedConjunct& c : plan.pushed(index)) {
      if (c.names.size() == 1 && c.names[0].node && c.names[0].name == *first.variable) {
        on_first.push_back(c.predicate);
      }
    }
    if (!on_first.empty()) {
      first_condition_ = SlotCondition::compile_all(ex, on_first, *first.variable, true);
    }
  }
}

bool PatternRunner::set_seeks(const ResultRow& row) {
  for (const Seek& s : *seeks_) {
    util::Result<Value> read = ex_.evaluate_expression(*s.value, row);
    if (!read.ok()) return false;  // met again where the WHERE reads it
    const Value& v = *read;
    if (v.is_null() || (v.kind() == Value::Kind::Float64 && std::isnan(v.as_float64()))) {
      return false;
    }
    for (auto& element : seek_pattern_->elements) {
      auto* node = std::get_if<pattern_matching::NodePattern>(&element);
      if (node == nullptr || node->variable != s.variable) continue;
      node->properties->set(s.key, pattern_matching::PropertyMatcher::where_in({v}));
    }
  }
  return true;
}

PatternRunner::PatternRunner(const CypherExecutor& ex, const Pattern& pattern)
    : ex_(ex),
      pattern_(pattern),
      matcher_(pattern_matching::PatternExecutor::make_lightweight_with_params(
          ex.graph, std::nullopt, ex.params)),
      names_(std::make_shared<const pattern_matching::BindingNames>(
          pattern_matching::binding_names(pattern))) {
  for (const auto& entry : names_->entries) node_names_ += entry.second % 2 == 0 ? 1 : 0;
  matcher_.steps_used = &ex.pattern_steps;
  matcher_.memory_figure = ex.memory_figure;
  matcher_.close_by_membership = !row_path_only();
  matcher_.start_at_fixed_end = !row_path_only();
  matcher_.read_ahead = !row_path_only();
  if (!row_path_only()) kept_ = std::make_unique<pattern_matching::KeptRuns>();
  join_allowed_ = joinable(nullptr);
}

bool PatternRunner::joinable(const std::vector<PushedConjunct>* pushed) const {
  if (row_path_only()) return false;
  // A MATCH clause (a runner with a clause's plan) answers all its rows before the next clause
  // writes. A runner without one (EXISTS, the fused count) may be asked again after a write of
  // the same query, which may have changed the connections: in a query that writes it walks
  // each row.
  if (pushed == nullptr && ex_.copy_edge_properties) return false;
  for (const auto& element : pattern_.elements) {
    const auto* edge = std::get_if<pattern_matching::EdgePattern>(&element);
    if (edge != nullptr && edge->var_length) return false;
  }
  if (pushed == nullptr) return true;
  // Each pushed condition must read only names the walk writes into its scratch row: the
  // table's run has no input row to read the others from.
  std::vector<std::string> names;
  for (const PushedConjunct& c : *pushed) {
    names.clear();
    if (!names_read(*c.predicate, ex_.params, names)) return false;
    for (const std::string& n : names) {
      bool own = false;
      for (const PushedName& placed : c.names) own = own || placed.name == n;
      if (!own) return false;
    }
  }
  return true;
}

const PatternRunner::RunEstimate& PatternRunner::standalone_estimate() {
  if (estimate_) return *estimate_;
  // The first node's candidates (with compiled conditions on it, a narrowed run tests each
  // and walks on from those that pass), each extended hop after hop by the average number of
  // connections a node has (twice that for a hop that goes either way).
  const auto& first = std::get<pattern_matching::NodePattern>(pattern_.elements.front());
  pattern_matching::internal::CompiledNode head;
  head.filter = pattern_matching::internal::compile_node_filter(first, ex_.params);
  const uint64_t candidates =
      pattern_matching::internal::candidate_bound(ex_.graph, first, head, ex_.params);
  double level = static_cast<double>(candidates);
  double total = 0;
  if (first_condition_ != nullptr && head.filter.type) {
    total += static_cast<double>(candidates / kTestsPerStep);
    level *= first_passing_share(*head.filter.type, ex_.graph.type_node_count(*head.filter.type));
  }
  const double degree = static_cast<double>(ex_.graph.edge_count()) /
                        static_cast<double>(std::max<uint32_t>(ex_.graph.node_count(), 1));
  total += level;
  for (size_t pos = 1; pos < pattern_.elements.size(); pos += 2) {
    const auto& edge = std::get<pattern_matching::EdgePattern>(pattern_.elements[pos]);
    level *= edge.direction == pattern_matching::EdgeDirection::Both ? 2 * degree : degree;
    total += level;
  }
  constexpr double kMost = 1e18;
  estimate_ = RunEstimate{static_cast<uint64_t>(std::min(total, kMost)) + 1,
                          static_cast<uint64_t>(std::min(level, kMost))};
  return *estimate_;
}

double PatternRunner::first_passing_share(interner::Symbol type, uint64_t live) {
  if (live == 0) return 0;
  first_condition_->reset();
  if (std::optional<uint64_t> n = first_condition_->count_by_rows(type, live)) {
    return static_cast<double>(*n) / static_cast<double>(live);
  }
  const std::vector<uint32_t>* list = ex_.graph.nodes_of_type(type);
  if (list == nullptr || list->empty()) return 1;
  const size_t stride = std::max<size_t>(1, list->size() / kShareSample);
  uint32_t nodes[kShareSample];
  uint8_t pass[kShareSample];
  size_t n = 0;
  for (size_t i = 0; i < list->size() && n < kShareSample; i += stride) {
    if (ex_.graph.is_live_node_of_type((*list)[i], type)) nodes[n++] = (*list)[i];
  }
  if (n == 0) return 1;
  first_condition_->holds_many(nodes, n, pass);
  size_t passing = 0;
  for (size_t k = 0; k < n; ++k) passing += pass[k];
  // None of the sample passing says fewer than one in its size: taken as half of one.
  return (passing == 0 ? 0.5 : static_cast<double>(passing)) / static_cast<double>(n);
}

void PatternRunner::expect_rows_of(PatternRunner& upstream, uint64_t inputs,
                                   const ResultRow& sample) {
  for (const auto& [name, pos] : upstream.names_->entries) {
    if (sample.node(name) != nullptr || sample.edge(name) != nullptr ||
        sample.path(name) != nullptr || sample.value(name) != nullptr) {
      return;
    }
  }
  rows_from_ = &upstream;
  rows_from_inputs_ = inputs;
}

void PatternRunner::weigh_join() {
  if (join_estimate_ == 0) {
    join_estimate_ = standalone_estimate().steps;
    if (rows_from_ != nullptr) {
      const double rows = static_cast<double>(rows_from_inputs_) *
                          static_cast<double>(rows_from_->standalone_estimate().matches);
      join_expected_ += static_cast<uint64_t>(std::min(rows, 1e18));
      rows_from_ = nullptr;
    }
  }
  // The rows still expected, each walking as many steps as those so far did on average.
  double ahead = 0;
  if (join_rows_ > 0 && join_expected_ > join_rows_) {
    ahead = static_cast<double>(join_walked_) / static_cast<double>(join_rows_) *
            static_cast<double>(join_expected_ - join_rows_);
  }
  if (join_walked_ > join_estimate_ || ahead > static_cast<double>(join_estimate_)) {
    // A run given up for walking far more than thought (the estimate is an average, and hubs
    // defeat it) cost at least what it walked: weighed again against that, the table is tried
    // again once the rows would cost more, each try allowed eight times the one before, but
    // never more than the rows expected would walk.
    const uint64_t most = ahead > 0 ? static_cast<uint64_t>(std::min(ahead, 1e18)) : UINT64_MAX;
    if (const std::optional<uint64_t> spent = build_join(most)) {
      join_off_ = false;
      join_estimate_ = std::max(join_estimate_, *spent);
    }
  }
}

std::optional<uint64_t> PatternRunner::build_join(uint64_t most) {
  join_off_ = true;  // unless the table is made
  const size_t width = pattern_.elements.size();
  auto table = std::make_unique<JoinTable>(width, join_key_, ex_.memory_figure, join_counts_only_);
  // One run with nothing bound, every match wanted, not through the kept runs (they hold the
  // fields of the per-row runs).
  matcher_.bound_nodes.clear();
  const std::optional<uint64_t> stops_after = std::exchange(matcher_.stops_after, std::nullopt);
  const bool any_one = std::exchange(matcher_.any_one_match, false);
  matcher_.keep_runs = nullptr;
  if (check_) check_->begin(ResultRow());
  // A run that walks far more than the rows have so far, and than it was thought to, is not
  // worth finishing.
  const uint64_t start = ex_.pattern_steps;
  const uint64_t thought = std::max(join_walked_, join_estimate_);
  const uint64_t cap =
      std::min(thought > UINT64_MAX / 8 ? UINT64_MAX : 8 * thought, std::max(thought, most));
  bool kept = true;
  bool too_long = false;
  std::vector<uint32_t> slots(width);
  auto keep = [&](const MatchView& view) {
    for (size_t pos = 0; pos < width; ++pos) slots[pos] = view.node(pos);
    too_long = ex_.pattern_steps - start > cap;
    kept = !too_long && table->add(slots);
    return kept;
  };
  util::Status status = narrowed() ? run_narrowed(keep) : matcher_.for_each_match(pattern_, keep);
  matcher_.stops_after = stops_after;
  matcher_.any_one_match = any_one;
  if (check_) {
    util::Status failed = check_->take_error();
    if (!failed.ok()) status = std::move(failed);
  }
  // On an error (a stop request) the rows are walked one by one, and meet it again there.
  if (status.ok() && too_long) return ex_.pattern_steps - start;
  if (!status.ok() || !kept || !table->finish()) return std::nullopt;
  join_ = std::move(table);
  join_off_ = false;
  note_plan("hash-join");
  return std::nullopt;
}

util::Result<uint64_t> PatternRunner::count(const ResultRow& row) {
  uint64_t n = 0;
  MG_RETURN_IF_ERROR(walk(
      row,
      [&n](const MatchView&) {
        ++n;
        return true;
      },
      &n));
  return n;
}

util::Status PatternRunner::walk(const ResultRow& row,
                                 absl::FunctionRef<bool(const MatchView&)> sink,
                                 uint64_t* counted) {
  matcher_.bound_nodes.clear();
  // The matcher holds every node element of a name the row binds to that node; a match needs
  // testing against the row only where such a name stands for a connection or a path.
  bool any_bound = false;
  // The positions and nodes of the node names the row binds, while they can key the table.
  bool keyed = join_allowed_ && !join_off_;
  uint32_t key_at[JoinTable::kMaxKeyNodes];
  uint32_t key_nodes[JoinTable::kMaxKeyNodes];
  size_t n_key = 0;
  for (const auto& [name, pos] : names_->entries) {
    const uint32_t* idx = row.node(name);
    if (idx == nullptr) {
      if (row.holds_null(name)) return util::Status::Ok();
      continue;
    }
    if (pos % 2 == 0) {
      matcher_.bound_nodes.insert_or_assign(name, *idx);
      any_bound |= row_path_only();
      if (n_key < JoinTable::kMaxKeyNodes) {
        key_at[n_key] = pos;
        key_nodes[n_key] = *idx;
      }
      ++n_key;
    } else {
      any_bound = true;
      keyed = false;
    }
  }
  for (const ast::Predicate* p : before_) {
    MG_ASSIGN_OR_RETURN(bool keep, ex_.evaluate_predicate(*p, row));
    if (!keep) return util::Status::Ok();
  }
  if (keyed) {
    if (!join_key_set_ && n_key <= JoinTable::kMaxKeyNodes) {
      join_key_.assign(key_at, key_at + n_key);
      join_key_set_ = true;
    }
    keyed = join_key_set_ && n_key == join_key_.size() &&
            std::equal(key_at, key_at + n_key, join_key_.begin());
    if (!keyed) join_off_ = true;  // the rows bind other names: walked one by one from here
  }
  // Rows that bind none of the pattern's names each walk the whole pattern: from the second
  // one on, one run kept in the table answers them all.
  if (keyed && join_ == nullptr && join_key_.empty() && join_rows_ > 0) {
    build_join();
    keyed = join_ != nullptr;
  }
  // A table that keeps only counts answers only count() (so is never met by run() while the
  // caller keeps to counts_only()).
  if (keyed && join_ != nullptr && (counted != nullptr || !join_->counts_only())) {
    const uint64_t key = JoinTable::key_of(key_nodes, n_key);
    if (counted != nullptr) {
      *counted += join_->count(key);
      return util::Status::Ok();
    }
    const size_t width = pattern_.elements.size();
    std::span<const uint32_t> found = join_->find(key);
    if (found.empty()) return util::Status::Ok();
    std::vector<uint32_t> at(width);
    const MatchView view(pattern_, *names_, at, ex_.graph);
    for (uint32_t m : found) {
      // A row may be answered by many matches (every match, where the rows bind none of its
      // names): the loop polls for a stop request as a walk does.
      if (ex_.cancel.tick()) return util::cancelled_error();
      const uint32_t* slots = join_->slots(m);
      std::copy(slots, slots + width, at.begin());
      if (!sink(view)) break;
    }
    return util::Status::Ok();
  }
  const uint64_t start = ex_.pattern_steps;
  const Pattern* pattern = &pattern_;
  if (seek_pattern_) {
    if (set_seeks(row)) pattern = seek_pattern_.get();
  }
  if (check_) {
    if (pattern == &pattern_ && matcher_.bound_nodes.empty()) {
      MG_RETURN_IF_ERROR(check_->mark_nodes(pattern_, matcher_));
    }
    check_->begin(row);
  }
  matcher_.keep_runs = pattern == &pattern_ ? kept_.get() : kept_seek_.get();
  auto compatible = [&](const MatchView& view) {
    for (const auto& [name, pos] : view.names().entries) {
      const uint32_t* idx = row.node(name);
      if (idx == nullptr) continue;
      if (!view.is_node(pos) || view.node(pos) != *idx) return true;  // skip
    }
    return sink(view);
  };
  const absl::FunctionRef<bool(const MatchView&)> to_sink =
      any_bound ? absl::FunctionRef<bool(const MatchView&)>(compatible) : sink;
  util::Status status = pattern == &pattern_ && narrowed()
                            ? run_narrowed(to_sink)
                            : matcher_.for_each_match(*pattern, to_sink);
  if (check_) {
    util::Status failed = check_->take_error();
    if (!failed.ok()) return failed;
  }
  if (!keyed || !status.ok()) return status;
  join_walked_ += ex_.pattern_steps - start;
  ++join_rows_;
  // Rows that walked little so far are not worth weighing (a runner may serve one row). Rows
  // binding none of the pattern's names make the table at the second row (see above).
  if (join_walked_ >= kJoinFewSteps && !join_key_.empty()) weigh_join();
  return util::Status::Ok();
}

// A pattern whose first node element has a type and no map, with compiled conditions on it,
// no bound name, on a type long enough for it to pay: the first node's candidates narrowed by
// those conditions a block at a time (PushedCheck::begin_narrowing), walked in list order.
// The matcher walks a pattern from its last end only when that end is fixed (a bound node or
// a map there, see PatternExecutor::for_each_match_from_last): such a pattern keeps the
// matcher's choice, so every narrowed pattern is one the matcher walks as written, from the
// first node's candidates in list order, and its matches come in the same order.
bool PatternRunner::narrowed() {
  std::optional<interner::Symbol> type = narrowable();
  if (!type) return false;
  std::optional<pattern_matching::EdgeDirection> first_hop;
  if (pattern_.elements.size() > 1) {
    first_hop = std::get<pattern_matching::EdgePattern>(pattern_.elements[1]).direction;
  }
  return check_->begin_narrowing(*type, first_hop);
}

std::optional<interner::Symbol> PatternRunner::narrowable() const {
  constexpr size_t kFewest = 64;
  if (check_ == nullptr || row_path_only()) return std::nullopt;
  if (!matcher_.bound_nodes.empty()) return std::nullopt;
  const auto& node = std::get<pattern_matching::NodePattern>(pattern_.elements[0]);
  if (!node.node_type || node.properties) return std::nullopt;
  const auto* last = std::get_if<pattern_matching::NodePattern>(&pattern_.elements.back());
  if (pattern_.elements.size() > 1 && last != nullptr && last->properties &&
      !last->properties->empty()) {
    return std::nullopt;
  }
  const std::optional<interner::Symbol> type = interner::Symbol::find(*node.node_type);
  if (!type || ex_.graph.type_node_count(*type) < kFewest) return std::nullopt;
  return type;
}

util::Status PatternRunner::run_narrowed(absl::FunctionRef<bool(const MatchView&)> sink) {
  util::Status status = matcher_.for_each_match_in_blocks(
      pattern_, check_->starts(), [&] { return check_->next_block(); }, sink);
  check_->release();
  util::Status failed = check_->take_error();
  if (!failed.ok()) return failed;
  if (status.ok() && ex_.cancel.cancelled()) return util::cancelled_error();
  return status;
}

util::Result<std::optional<uint64_t>> PatternRunner::count_alone(const ResultRow& row) {
  using Count = std::optional<uint64_t>;
  if (check_ == nullptr || row_path_only() || seek_pattern_ != nullptr ||
      pattern_.elements.size() != 1 || !check_->counts_alone()) {
    return Count();
  }
  for (const auto& [name, pos] : names_->entries) {
    if (row.node(name) != nullptr) return Count();
  }
  matcher_.bound_nodes.clear();
  for (const auto& [name, pos] : names_->entries) {
    if (row.holds_null(name)) return Count(0);
  }
  // The count reads nothing of the row (no name bound, only compiled conditions): the first
  // row's count answers the later rows that pass the conditions read before matching.
  if (alone_count_) {
    for (const ast::Predicate* p : before_) {
      MG_ASSIGN_OR_RETURN(bool keep, ex_.evaluate_predicate(*p, row));
      if (!keep) return Count(0);
    }
    return alone_count_;
  }
  check_->begin(row);
  if (!narrowed()) return Count();
  // The conditions read before matching, as run() tests them.
  for (const ast::Predicate* p : before_) {
    util::Result<bool> keep = ex_.evaluate_predicate(*p, row);
    if (!keep.ok() || !*keep) check_->release();
    if (!keep.ok()) return std::move(keep).error();
    if (!*keep) return Count(0);
  }
  const std::optional<uint64_t> n = check_->count_narrowed();
  check_->release();
  if (!n) return util::cancelled_error();
  ex_.pattern_steps += *n;
  alone_count_ = n;
  return Count(*n);
}

void PatternRunner::merge(ResultRow& row, const MatchView& view,
                          std::string_view path_variable) const {
  std::vector<pattern_matching::PathStep> steps;
  row.node_bindings.reserve(row.node_bindings.size() + node_names_);
  for (const auto& [name, pos] : view.names().entries) {
    if (view.is_node(pos)) {
      row.node_bindings.insert_or_assign(name, view.node(pos));
    } else if (view.is_path(pos)) {
      PathBinding p;
      p.source = view.node(pos - 1);
      p.target = view.node(pos + 1);
      p.hops = view.hops(pos);
      steps.clear();
      view.path_steps(pos, steps);
      p.path.reserve(steps.size());
      for (const auto& s : steps) p.path.push_back({s.node_index, s.edge_index, s.connection_type});
      row.path_bindings.insert_or_assign(name, std::move(p));
    } else {
      row.edge_bindings.insert_or_assign(
          name, make_edge_binding(ex_.graph, view.edge(pos),
                                  ex_.copy_edge_properties || row_path_only()));
    }
  }
  if (path_variable.empty()) return;
  PathBinding whole;
  whole.source = view.node(0);
  whole.target = view.node(view.size() - 1);
  for (size_t pos = 1; pos < view.size(); pos += 2) {
    if (view.is_path(pos)) {
      steps.clear();
      view.path_steps(pos, steps);
      for (const auto& s : steps) {
        whole.path.push_back({s.node_index, s.edge_index, s.connection_type});
      }
    } else {
      const schema::EdgeData* data = ex_.graph.edge(view.edge(pos));
      whole.path.push_back({view.node(pos + 1), view.edge(pos),
                            data == nullptr ? interner::Symbol() : data->connection_type});
    }
  }
  whole.hops = whole.path.size();
  row.path_bindings.insert_or_assign(std::string(path_variable), std::move(whole));
}

bool holds_null_variable(const ResultRow& row, const Pattern& pattern) {
  if (row.projected.empty()) return false;
  for (const auto& element : pattern.elements) {
    const auto* node = std::get_if<pattern_matching::NodePattern>(&element);
    const std::optional<std::string>& name =
        node != nullptr ? node->variable
                        : std::get<pattern_matching::EdgePattern>(element).variable;
    if (name && row.holds_null(*name)) return true;
  }
  return false;
}

void bind_unmatched_to_null(const ast::MatchClause& clause, ResultRow& row) {
  auto bind = [&row](const std::string& name) {
    if (row.node(name) == nullptr && row.edge(name) == nullptr && row.path(name) == nullptr &&
        row.value(name) == nullptr) {
      row.projected.insert_or_assign(name, Value::null());
    }
  };
  for (const Pattern& pattern : clause.patterns) {
    for (const auto& element : pattern.elements) {
      const auto* node = std::get_if<pattern_matching::NodePattern>(&element);
      const std::optional<std::string>& name =
          node != nullptr ? node->variable
                          : std::get<pattern_matching::EdgePattern>(element).variable;
      if (name) bind(*name);
    }
  }
  for (const ast::PathAssignment& a : clause.path_assignments) bind(a.variable);
}

util::Result<bool> CypherExecutor::has_compatible_match(const Pattern& pattern,
                                                        const ResultRow& row) const {
  if (!row_path_only()) {
    std::shared_ptr<void>& planned = exists_sets[&pattern];
    if (planned == nullptr) planned = HopSemiJoin::plan(*this, pattern);
    MG_ASSIGN_OR_RETURN(std::optional<bool> known,
                        static_cast<HopSemiJoin*>(planned.get())->answer(*this, row));
    if (known) return *known;
  }
  // The matcher is made once per pattern and query (in the reference mode, once per test).
  std::shared_ptr<void> fresh;
  std::shared_ptr<void>& kept = row_path_only() ? fresh : exists_runners[&pattern];
  if (kept == nullptr) {
    auto made = std::make_shared<PatternRunner>(*this, pattern);
    if (!row_path_only()) made->take_any_one();
    kept = std::move(made);
  }
  PatternRunner& runner = *static_cast<PatternRunner*>(kept.get());
  bool found = false;
  MG_RETURN_IF_ERROR(runner.run(row, [&](const MatchView&) {
    found = true;
    return false;
  }));
  return found;
}

util::Status push_counted(std::vector<ResultRow>& rows, ResultRow row,
                          io_operations::GrowthBudget& budget, uint64_t* counted) {
  uint64_t bytes = row.approx_bytes();
  if (rows.size() == rows.capacity()) {
    // The list moves into a block twice its size; the old one goes after the move.
    bytes += 2 * std::max<uint64_t>(rows.capacity(), 1) * sizeof(ResultRow);
  }
  if (!budget.add(bytes))
    return util::memory_error("Cypher rows need more than " + budget.describe());
  if (counted != nullptr) *counted += bytes;
  rows.push_back(std::move(row));
  return util::Status::Ok();
}

util::Result<ResultSet> CypherExecutor::execute_match(const ast::MatchClause& clause, ResultSet rs,
                                                      const ast::Predicate* filter,
                                                      size_t row_limit) const {
  if (has_shortest_path(clause)) {
    MG_ASSIGN_OR_RETURN(rs, execute_shortest_path(clause, std::move(rs), false));
    return filter == nullptr ? std::move(rs) : execute_where(*filter, std::move(rs));
  }
  const FilterPlan plan(clause, filter);
  std::vector<PatternRunner> runners;
  runners.reserve(clause.patterns.size());
  for (size_t i = 0; i < clause.patterns.size(); ++i) {
    runners.emplace_back(*this, clause.patterns[i], plan, i);
  }
  std::vector<ResultRow> out;
  io_operations::GrowthBudget budget(memory_figure);
  if (row_limit != SIZE_MAX && runners.size() <= kMaxDepthFirstPatterns) {
    for (PatternRunner& runner : runners) runner.stop_after(row_limit);
    FirstRows first{*this, clause, runners, plan.rest(), out, row_limit, budget};
    for (const ResultRow& row : rs.rows) {
      if (out.size() >= row_limit) break;
      MG_RETURN_IF_ERROR(first.join(0, row));
    }
  } else {
    // The first pattern is asked about every input row.
    if (!runners.empty()) runners[0].expect_rows(rs.rows.size());
    for (const ResultRow& row : rs.rows) {
      MG_RETURN_IF_ERROR(join_patterns(*this, clause, runners, row, plan.rest(), out, budget));
    }
  }
  rs.rows = std::move(out);
  return rs;
}

util::Result<uint64_t> CypherExecutor::count_match_rows(const ast::MatchClause& clause,
                                                        const ResultSet& rs,
                                                        const ast::Predicate* filter) const {
  MG_DCHECK(clause.patterns.size() == 1 && !has_shortest_path(clause));
  const FilterPlan plan(clause, filter);
  PatternRunner runner(*this, clause.patterns[0], plan, 0);
  const std::string_view path_var = path_variable_of(clause, 0);
  // Every row is asked; with nothing left to test on the complete rows, only to count.
  runner.expect_rows(rs.rows.size());
  if (plan.rest().empty()) runner.counts_only();
  uint64_t n = 0;
  for (const ResultRow& row : rs.rows) {
    if (plan.rest().empty()) {
      MG_ASSIGN_OR_RETURN(std::optional<uint64_t> counted, runner.count_alone(row));
      if (!counted) {
        MG_ASSIGN_OR_RETURN(counted, runner.count(row));
      }
      n += *counted;
      continue;
    }
    MG_RETURN_IF_ERROR(for_each_kept_match(*this, runner, row, plan.rest(), path_var,
                                           [&](const MatchView&, const ResultRow&) {
                                             ++n;
                                             return true;
                                           }));
  }
  return n;
}

util::Result<std::optional<ResultSet>> CypherExecutor::count_one_node(
    const ast::MatchClause& clause, const ResultSet& rs, const ast::Predicate* filter,
    std::span<const ast::ReturnItem> items) const {
  using Out = std::optional<ResultSet>;
  if (row_path_only() || rs.rows.size() != 1 || clause.patterns.size() != 1 ||
      !clause.path_assignments.empty() || items.empty()) {
    return Out();
  }
  const Pattern& pattern = clause.patterns[0];
  if (pattern.elements.size() != 1 ||
      !std::holds_alternative<pattern_matching::NodePattern>(pattern.elements[0]) ||
      !counts_every_match(items, clause)) {
    return Out();
  }
  const FilterPlan plan(clause, filter);
  if (!plan.rest().empty()) return Out();
  PatternRunner runner(*this, pattern, plan, 0);
  MG_ASSIGN_OR_RETURN(std::optional<uint64_t> n, runner.count_alone(rs.rows[0]));
  if (!n) return Out();
  return Out(counted_rows(items, *n));
}

util::Result<uint64_t> CypherExecutor::count_join_rows(const ast::MatchClause& clause,
                                                       const ResultSet& rs,
                                                       const ast::Predicate* filter) const {
  MG_DCHECK(!has_shortest_path(clause));
  const FilterPlan plan(clause, filter);
  std::vector<PatternRunner> runners;
  runners.reserve(clause.patterns.size());
  for (size_t i = 0; i < clause.patterns.size(); ++i) {
    runners.emplace_back(*this, clause.patterns[i], plan, i);
  }
  if (runners.size() > kMaxDepthFirstPatterns) {  // made as execute_match makes them
    std::vector<ResultRow> out;
    io_operations::GrowthBudget budget(memory_figure);
    for (const ResultRow& row : rs.rows) {
      MG_RETURN_IF_ERROR(join_patterns(*this, clause, runners, row, plan.rest(), out, budget));
    }
    return out.size();
  }
  note_plan("counted-join");
  // The second pattern is asked about each match of the first from each input row; the last
  // is only asked to count.
  if (runners.size() > 1 && !rs.rows.empty()) {
    runners[1].expect_rows_of(runners[0], rs.rows.size(), rs.rows[0]);
  }
  if (plan.rest().empty()) runners.back().counts_only();
  CountedRows counted{*this, clause, runners, plan.rest()};
  for (const ResultRow& row : rs.rows) MG_RETURN_IF_ERROR(counted.join(0, row));
  return counted.n;
}

util::Result<std::optional<std::vector<uint32_t>>> CypherExecutor::match_node_list(
    const ast::MatchClause& clause, const ResultSet& rs, const ast::Predicate* filter) const {
  using NodeList = std::optional<std::vector<uint32_t>>;
  if (rs.rows.size() != 1 || clause.patterns.size() != 1 || !clause.path_assignments.empty()) {
    return NodeList();
  }
  const Pattern& pattern = clause.patterns[0];
  const auto* node = pattern.elements.size() == 1
                         ? std::get_if<pattern_matching::NodePattern>(&pattern.elements[0])
                         : nullptr;
  if (node == nullptr || !node->variable) return NodeList();
  const FilterPlan plan(clause, filter);
  PatternRunner runner(*this, pattern, plan, 0);
  std::vector<uint32_t> nodes;
  MG_RETURN_IF_ERROR(for_each_kept_match(*this, runner, rs.rows[0], plan.rest(), {},
                                         [&](const MatchView& view, const ResultRow&) {
                                           nodes.push_back(view.node(0));
                                           return true;
                                         }));
  return NodeList(std::move(nodes));
}

util::Result<ResultSet> CypherExecutor::execute_optional_match(const ast::MatchClause& clause,
                                                               ResultSet rs) const {
  if (has_shortest_path(clause)) return execute_shortest_path(clause, std::move(rs), true);
  if (clause.patterns.empty()) return rs;
  std::vector<PatternRunner> runners;
  runners.reserve(clause.patterns.size());
  for (const Pattern& p : clause.patterns) runners.emplace_back(*this, p);
  std::vector<ResultRow> out;
  io_operations::GrowthBudget budget(memory_figure);
  for (ResultRow& row : rs.rows) {
    const size_t before = out.size();
    MG_RETURN_IF_ERROR(join_patterns(*this, clause, runners, row, RowFilter(), out, budget));
    if (out.size() == before) {
      bind_unmatched_to_null(clause, row);
      out.push_back(std::move(row));
    }
  }
  rs.rows = std::move(out);
  return rs;
}

}  // namespace mavel::cypher::executor
