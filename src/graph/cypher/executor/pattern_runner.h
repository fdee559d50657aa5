#pragma once
// Runs one pattern of a MATCH, OPTIONAL MATCH, EXISTS or fused count for row after row:
// the matcher is built once per clause, and each row pre-binds only the node variables the
// pattern names.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/pushed_filter.h"

namespace mavel::cypher::executor {

class PushedCheck;
class SlotCondition;
class JoinTable;

class PatternRunner {
 public:
  PatternRunner(const CypherExecutor& ex, const pattern_matching::Pattern& pattern);
  // The runner of pattern `index` of a MATCH whose WHERE `plan` took apart: it tests the
  // conditions the plan gives this pattern while matching, and seeks the nodes it names
  // (pushed_filter.h); the first pattern's runner also tests those read before matching.
  PatternRunner(const CypherExecutor& ex, const pattern_matching::Pattern& pattern,
                const FilterPlan& plan, size_t index);
  PatternRunner(PatternRunner&&) noexcept;
  ~PatternRunner();

  // Streams the matches compatible with `row` (every name the row binds as a node is the same
  // node in the match) in the matcher's order; `sink` returns false to stop early. A row that
  // holds one of the pattern's names as null has no match.
  //
  // Rows that bind the same one or two of the pattern's node names are walked one by one
  // until the steps walked for them pass what one run of the pattern with nothing bound is
  // thought to cost, or, where the caller said how many rows to expect (expect_rows), until
  // the rows still to come would walk more than that at the rate of those so far; the pattern
  // is then run once, its matches kept by those nodes (hash_join.h), and the later rows are
  // answered from there, in the same order. Rows that bind none of the pattern's names each
  // walk the whole pattern: from the second such row on, they are answered from one run kept
  // whole. Only where nothing the pattern tests reads the input row, the pattern has no
  // variable-length hop and the query writes nothing; a table that would outgrow the memory is
  // given up.
  util::Status run(const ResultRow& row,
                   absl::FunctionRef<bool(const pattern_matching::MatchView&)> sink) {
    return walk(row, sink, nullptr);
  }
  // The number of matches run() streams for `row`; a row answered from the table adds the
  // number of matches kept for its key, without reading them.
  util::Result<uint64_t> count(const ResultRow& row);

  // The caller will ask about `n` more rows (a figure known or estimated): the table of
  // matches is weighed against the walks those rows are thought to take.
  void expect_rows(uint64_t n) { join_expected_ += n; }
  // The caller will ask about a row for each match of `upstream` run from each of `inputs`
  // rows like `sample` (the estimate is read from `upstream` when first needed; none when
  // `sample` binds a name of its pattern). `upstream` must outlive this runner's runs.
  void expect_rows_of(PatternRunner& upstream, uint64_t inputs, const ResultRow& sample);
  // Every later row is asked through count(): a table keeps the number of matches per key.
  void counts_only() { join_counts_only_ = true; }

  // The number of matches run(row) would stream, counted without making them where the
  // pattern is one node element whose candidates are narrowed by its compiled conditions and
  // the walk tests nothing else (those candidates are then its matches); nullopt where the
  // matches must be made. The count reads nothing of the row but its conditions read before
  // matching: made for the first row counted, it is kept for the later ones.
  util::Result<std::optional<uint64_t>> count_alone(const ResultRow& row);

  // Writes the match's named bindings into `row`; when `path_variable` is not empty, the
  // whole match is also bound as a path under that name.
  void merge(ResultRow& row, const pattern_matching::MatchView& view,
             std::string_view path_variable) const;

  const pattern_matching::PatternExecutor& matcher() const { return matcher_; }
  // The caller stops once it holds `n` rows (a LIMIT; see PatternExecutor::stops_after).
  void stop_after(uint64_t n) { matcher_.stops_after = n; }
  // The caller's sink takes the first match it is given and stops: any match will do, so the
  // matcher may report one found in another order (PatternExecutor::any_one_match).
  void take_any_one() { matcher_.any_one_match = true; }

 private:
  // Sets the seeks' values read from `row` into seek_pattern_: false when one cannot be
  // sought (a null or NaN value, or reading it fails), the row then walks the pattern as
  // written.
  bool set_seeks(const ResultRow& row);
  // run(), or with `counted`, count(): the rows answered from the table add their number of
  // matches there instead of streaming them.
  util::Status walk(const ResultRow& row,
                    absl::FunctionRef<bool(const pattern_matching::MatchView&)> sink,
                    uint64_t* counted);
  // The type whose list a narrowed walk reads (see narrowed), or nothing.
  std::optional<interner::Symbol> narrowable() const;
  bool narrowed();
  util::Status run_narrowed(absl::FunctionRef<bool(const pattern_matching::MatchView&)> sink);
  // Whether the matches may be kept in a table (see run), given the pushed conditions of the
  // MATCH clause the runner serves (null for a runner that serves no clause).
  bool joinable(const std::vector<PushedConjunct>* pushed) const;
  // What one run of the pattern with nothing bound is thought to walk, and the matches it is
  // thought to find (found once, the store staying as it is while the runner serves).
  struct RunEstimate {
    uint64_t steps = 0;
    uint64_t matches = 0;
  };
  const RunEstimate& standalone_estimate();
  // The share of the `live` nodes of `type` that pass first_condition_: counted from the
  // type's table where the condition allows it, else tested on a sample spread over the
  // type's list.
  double first_passing_share(interner::Symbol type, uint64_t live);
  // Candidates a run tests in the time it walks one connection (the candidates are read in
  // order and tested a block at a time, the connections lie anywhere: on a graph larger than
  // the cache a step costs some twenty tests).
  static constexpr uint64_t kTestsPerStep = 16;
  // Nodes tested for first_passing_share where their table cannot count them.
  static constexpr size_t kShareSample = 1024;
  // Steps the rows walk before a table is weighed at all.
  static constexpr uint64_t kJoinFewSteps = 1000;
  // Weighs the steps the rows walked, and those the expected rows still to come would walk
  // at the same rate, against the table's run, and makes the table once either costs more.
  void weigh_join();
  // Runs the pattern with nothing bound into join_; leaves it empty when the table is given up,
  // and returns the steps walked when it was given up for walking too far (eight times what
  // the rows walked or the run was thought to walk, and more than `most`).
  std::optional<uint64_t> build_join(uint64_t most = UINT64_MAX);

  const CypherExecutor& ex_;
  const pattern_matching::Pattern& pattern_;
  // The conditions tested before matching, the pushed ones, and the seeks (with the pattern
  // carrying their conditions); empty without a plan.
  std::vector<const ast::Predicate*> before_;
  std::unique_ptr<PushedCheck> check_;
  const std::vector<Seek>* seeks_ = nullptr;
  std::unique_ptr<pattern_matching::Pattern> seek_pattern_;
  pattern_matching::PatternExecutor matcher_;
  // The compiled runs of pattern_ and of seek_pattern_, kept from row to row (not in the
  // reference mode).
  std::unique_ptr<pattern_matching::KeptRuns> kept_, kept_seek_;
  std::shared_ptr<const pattern_matching::BindingNames> names_;
  size_t node_names_ = 0;  // names bound to node elements
  // The table of matches (see run): allowed at all, given up, the positions of the node names
  // the rows bind (set by the first row), the steps their walks took and the estimate they are
  // weighed against (0 until the first row is walked).
  bool join_allowed_ = false;
  bool join_off_ = false;
  bool join_key_set_ = false;
  std::vector<uint32_t> join_key_;
  uint64_t join_walked_ = 0;
  uint64_t join_estimate_ = 0;
  // The rows walked one by one for the table (those whose steps join_walked_ sums), the rows
  // the caller said to expect (expect_rows), or the runner whose matches they are
  // (expect_rows_of) and the inputs those are run from.
  uint64_t join_rows_ = 0;
  uint64_t join_expected_ = 0;
  PatternRunner* rows_from_ = nullptr;
  uint64_t rows_from_inputs_ = 0;
  bool join_counts_only_ = false;
  // The compiled conditions on the first node.
  std::unique_ptr<SlotCondition> first_condition_;
  std::optional<RunEstimate> estimate_;
  // What count_alone counted for the first row it counted (the same for every row).
  std::optional<uint64_t> alone_count_;
  std::unique_ptr<JoinTable> join_;
};

// True when `row` holds a variable of `pattern` as null (ResultRow::holds_null).
bool holds_null_variable(const ResultRow& row, const pattern_matching::Pattern& pattern);

// Records every variable of `clause` that `row` does not hold as null: an OPTIONAL MATCH that
// found nothing for the row leaves them bound to null, so later clauses cannot match them.
void bind_unmatched_to_null(const ast::MatchClause& clause, ResultRow& row);

// The binding of a single connection slot, with its stored ends; with `copy_properties`, a
// copy of its properties too (see EdgeBinding).
EdgeBinding make_edge_binding(const schema::DirGraph& graph, uint32_t edge_index,
                              bool copy_properties);

}  // namespace mavel::cypher::executor
